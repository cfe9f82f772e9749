// The pieces manager of an object opened for backup. Besides the piece
// traffic of its base it keeps the object's file index in step with what
// the backup server has stored: the commit id agreed at the open, the
// database ids the server returns for new files, its commits, the final
// sequence id and the removed files at the end of the data. Each file
// passes its decision here before it is cut into pieces, and the server
// may fill the index from its own records after the agent dropped it.
// A watchdog timer checks every 30 seconds that the index's volume keeps
// room.
//
// Locking: m_lock (the base's pieces lock) guards the commit state, the
// file key cache and every find-then-write on the index; the data thread
// polls m_commitEstablished without it. The re-population commands take
// no pieces lock: the index's transaction holds the database's own lock.
// The header manager's lock is never taken under m_lock.
//
// Raises TQ::YError: what the file index raises (CRITICAL, 12021); the
// cancellation of the object (VAM_EXC, 66) from WaitForCommit and
// ProcessFile; SendPieces 36 (CRITICAL) for a piece list that does not
// hold whole pieces and 5141 (CRITICAL) for a cached file the index lacks;
// Flush the store's error or 66 (CRITICAL); the re-population commands 36
// (CRITICAL) for records that leave the command; (CRITICAL, 36) when the
// object context has no file index.
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_timer.h"

class YHeaderGroupContext;
class YObjectContext;
class YObjectContextBase;
class YVamHeader;

class YPiecesBackupManager : public YPiecesManager {
 public:
  enum : uint32_t {
    FILE_UNCHANGED = 0,
    FILE_NEW = 1,
    FILE_CHANGED = 2,
    FILE_IN_SESSION = 3,
    FILE_NOT_IN_SESSION = 4,
  };
  enum : uint32_t {
    WATCHDOG_INTERVAL_MS = 30000,
    COMMIT_POLL_MS = 500,
    STATUS_FILE_NOT_IN_STORE = 5141,
  };
  static constexpr uint32_t kDefaultEntryCount = 50;
  static constexpr uint32_t kDefaultMaxMemory = 157286400;
  // The group of the object XML: never a file of the cache.
  static constexpr uint32_t kXmlGroup = 0xFFFFFFFF;
  // What Find leaves in the sequence fields when the index has no commit.
  static constexpr uint64_t kNoSequenceId = 0xFFFFFFFF;

  YPiecesBackupManager();
  ~YPiecesBackupManager() override;

  using YPiecesManager::Initialize;
  // Compares the server's commit id with the index's: the accepted id
  // when they match (the index goes on, its uncommitted records dropped),
  // else the null id (the index is new or wiped, and the data thread waits
  // for the server's first commit).
  TQ::YGuid Initialize(YObjectContextBase* context, const TQ::YGuid& serverCommitId);
  // Returns once a commit is established; polls every 500 ms.
  void WaitForCommit();
  // Stores the commit; the first after a mismatch sets both sequence ids
  // to 1 and starts a new session time. Acknowledged records go to disk.
  void Commit(const TQ::YGuid& commitId, uint64_t sequenceId);
  void SetFinalServerSequenceId(uint64_t sequenceId);
  // Waits until the store is drained and every new file has its database
  // id, then syncs the index.
  void Flush();
  // Records the final sequence id, reports the removed files and queues
  // the final statistics piece; the store then ends with 5118.
  void Finalize(uint64_t sequenceId);
  void WatchdogCheck();
  void StartWatchdog() { m_watchdog.Start(); }
  bool IsWatchdogActive() const { return m_watchdog.IsThreadActive(); }

  void EndOfData(const TQ::YError& status) override;
  void RecordFinalSequenceId() override;
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) override;
  bool ParseObjectXml(TiXmlDocument& document) override { return false; }
  void UpdateStatistics(bool final) override;

  // --- file decisions (y_pieces_backup_decisions.cpp) ---
  // 0 unchanged, 1 new, 2 changed, 3 already handled in this session.
  // Virtual so that tests of the header managers choose the decision.
  virtual uint32_t ProcessFile(const std::shared_ptr<YHeaderGroupContext>& context,
                               const YVamHeader& header, uint64_t sequenceId);
  static YVamDatabase::YFileRecord BuildFileRecord(uint64_t sessionTime, uint64_t sequenceId,
                                                   const YVamHeader& header);
  // 3 when the path was recorded in this session, else 4.
  uint32_t CheckFileInSession(const TQ::YString& path);
  void SignalFileError(uint32_t groupId, const TQ::YString& path) override;
  void AddXmlRecord(const std::shared_ptr<YHeaderGroupContext>& context, const TQ::YString& xml,
                    uint64_t sequenceId);
  void AddFilesByHash(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>& request);
  void AddFilesByMetadata(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>& request);

  bool IsCommitEstablished() const { return m_commitEstablished; }
  size_t GetFileKeyCacheSize();

 private:
  YVamDatabase& FileIndex();
  const YObjectContext& Context();
  // The commit row, or the prepared record when the index has none.
  YVamDatabase::YCommitRecord ReadCommitRecord();
  // Warning 5144 with the index's folder when its path is not the default.
  void QueueMovedWarning();
  // The header manager's counter, read before m_lock is taken.
  uint64_t HeaderSequenceCounter();
  void Trace(uint32_t level, const TQ::YString& text) const;

  TQ::YTimer m_watchdog;
  std::atomic<bool> m_commitEstablished{false};
  std::map<uint64_t, TQ::YString> m_fileKeyCache;
};
