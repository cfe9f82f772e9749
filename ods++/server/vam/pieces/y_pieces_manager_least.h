// The backup pieces manager as far as the object roads and the data
// commands need it so far. It sizes its store from the object's options,
// applies the server's content-hash answers and ends the stream with the
// final statistics piece; it records its flush and commit, takes every
// file for new and keeps no file index state but the paths it took in this
// session.
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_timer.h"

class YHeaderGroupContext;
class YObjectContextBase;
class YVamHeader;

class YPiecesBackupManager : public YPiecesManager {
 public:
  YPiecesBackupManager()
      : YPiecesManager("YPiecesBackupManager"), m_timer(30000, "Vam: Pieces timer", true) {}

  // Keeps the context and sizes the store from the options "Pieces"
  // "EntryCount" (50) and "MaxMemory" (157286400); the commit state needs
  // no preparation yet, so the result is the null GUID. The options' bad
  // numbers throw.
  void Initialize(TQ::YGuid& result, YObjectContextBase* context, const TQ::YGuid& serverGuid);
  // The commit state is at once established: one cancellation check.
  void WaitForCommit();
  void Flush() { ++m_flushCount; }
  // The end of the data, at the final sequence id: the final statistics
  // piece is queued (this may wait for a free entry) and the store marked
  // complete, so GET_PIECES drains it and then answers 5118.
  void Finalize(uint64_t sequenceId);
  void Commit(const TQ::YGuid& commitGuid, uint64_t sequenceId) {
    ++m_commitCount;
    m_commitGuid = commitGuid;
    m_commitSequenceId = sequenceId;
  }
  // The 30-second timer, stopped when the manager goes.
  void StartTimer() { m_timer.Start(); }

  // The file decision without a file index: every file is new (1) and
  // counted so by the header's size, unless its first path was taken in
  // this session already (3). Virtual for the tests' decisions.
  virtual uint32_t ProcessFile(const std::shared_ptr<YHeaderGroupContext>& context,
                               const YVamHeader& header, uint64_t sequenceId);
  // 3 when ProcessFile took the path in this session, else 4.
  uint32_t CheckFileInSession(const TQ::YString& path);
  // The object XML is kept by the file index; there is none yet.
  void AddXmlRecord(const std::shared_ptr<YHeaderGroupContext>& context, const TQ::YString& xml,
                    uint64_t sequenceId) {}

  // The data commands' side (y_pieces_commands_least.cpp): the file records
  // are accepted unread. SendPieces walks the whole piece list first (a
  // size word of 0, one that leaves the packet or one shorter than a piece
  // header gives 36, CRITICAL, and nothing is applied), lets the store
  // apply the content-hash answers and answers the bare header.
  void AddFilesByHash(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>& view) {}
  void AddFilesByMetadata(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>& view) {}
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) override;
  bool ParseObjectXml(TiXmlDocument& document) override { return false; }

  const TQ::YGuid& GetServerGuid() const { return m_serverGuid; }
  uint32_t GetFlushCount() const { return m_flushCount; }
  bool IsFinalized() const { return m_finalized; }
  uint64_t GetFinalSequenceId() const { return m_finalSequenceId; }
  uint32_t GetCommitCount() const { return m_commitCount; }
  const TQ::YGuid& GetCommitGuid() const { return m_commitGuid; }
  uint64_t GetCommitSequenceId() const { return m_commitSequenceId; }
  bool IsTimerStarted() const { return m_timer.IsThreadActive(); }

 private:
  TQ::YGuid m_serverGuid;
  uint32_t m_flushCount = 0;
  std::atomic<bool> m_finalized{false};
  uint64_t m_finalSequenceId = 0;
  uint32_t m_commitCount = 0;
  TQ::YGuid m_commitGuid;
  uint64_t m_commitSequenceId = 0;
  TQ::YTimer m_timer;
  std::set<TQ::YString> m_sessionPaths;  // under m_lock
};
