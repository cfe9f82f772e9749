// The pieces managers as far as the object roads and the data commands
// need them: made empty with the context, initialised by the open steps,
// told the end of data or cancelled when it ends, and the lock of their
// store queue for the performance dump. The backup manager records its
// flush, finalisation and commit and answers GET_PIECES with the bare
// header until the data has ended; the restore manager keeps a queue of
// whole incoming pieces, which SEND_PIECES fills.
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "ods++/client/vam_commands.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_timer.h"

class YObjectContextBase;

class YPiecesManager : public TQ::YBase {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;

  explicit YPiecesManager(const char* tag)
      : TQ::YBase(tag, true), m_storeQueueLock(kStoreQueueLockName) {}
  ~YPiecesManager() override {}

  // Ends the piece queues with the status.
  virtual void EndOfData(TQ::YError& status) {
    m_endOfData = true;
    m_endStatus = status.GetOriginalCcode();
  }
  // Cancels the piece queues.
  virtual void Cancel() { m_cancelled = true; }
  // Takes the object XML that came with the data into document; false when
  // none came (no pieces arrive from a server yet).
  virtual bool ParseObjectXml(TiXmlDocument& document) { return false; }
  // The piece store is complete.
  void SignalEndOfPieces() { m_endOfPieces = true; }

  // The data commands' side (y_pieces_commands_least.cpp). GetPieces
  // answers the bare header; SendPieces leaves the packet unread.
  virtual void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& view);
  virtual void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view);

  static constexpr const char* kStoreQueueLockName = "Vam: Pieces store queue lock";
  TQ::YMutex& GetStoreQueueLock() { return m_storeQueueLock; }
  bool IsEndOfData() const { return m_endOfData; }
  uint32_t GetEndStatus() const { return m_endStatus; }
  bool IsCancelled() const { return m_cancelled; }
  bool IsEndOfPieces() const { return m_endOfPieces; }

 protected:
  YObjectContextBase* m_context = nullptr;  // not owned: the context owns the manager

 private:
  TQ::YMutex m_storeQueueLock;
  // Set by the object thread, read by the data commands' threads.
  std::atomic<bool> m_endOfData{false};
  std::atomic<uint32_t> m_endStatus{0};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_endOfPieces{false};
};

class YPiecesBackupManager : public YPiecesManager {
 public:
  YPiecesBackupManager()
      : YPiecesManager("YPiecesBackupManager"), m_timer(30000, "Vam: Pieces timer", true) {}

  // Keeps the context; the commit state needs no preparation yet, so the
  // result is the null GUID.
  void Initialize(TQ::YGuid& result, YObjectContextBase* context, const TQ::YGuid& serverGuid) {
    m_context = context;
    m_serverGuid = serverGuid;
    result = TQ::YGuid();
  }
  // The commit state is at once established: one cancellation check.
  void WaitForCommit();
  void Flush() { ++m_flushCount; }
  // The end of the data, at the final sequence id.
  void Finalize(uint64_t sequenceId) {
    m_finalized = true;
    m_finalSequenceId = sequenceId;
  }
  void Commit(const TQ::YGuid& commitGuid, uint64_t sequenceId) {
    ++m_commitCount;
    m_commitGuid = commitGuid;
    m_commitSequenceId = sequenceId;
  }
  // The 30-second timer, stopped when the manager goes.
  void StartTimer() { m_timer.Start(); }

  // The data commands' side (y_pieces_commands_least.cpp): the file records
  // are accepted unread; GetPieces answers the bare header until the data
  // has ended, then 5118 (VAM_EXC), or the status that ended it.
  void AddFilesByHash(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>& view) {}
  void AddFilesByMetadata(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>& view) {}
  void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& view) override;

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
};

class YPiecesRestoreManager : public YPiecesManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;

  YPiecesRestoreManager() : YPiecesManager("YPiecesRestoreManager") {}

  void Initialize(YObjectContextBase* context) { m_context = context; }
  // Where the server's pieces arrive, in order.
  void QueueIncomingPiece(const Piece& piece) { m_incoming.PutUsedEntry(piece, false); }
  // Waits for the next piece; none once the data has ended. After EndOfData
  // it throws that status, after Cancel the queue's 66.
  Piece GetIncomingPiece() {
    try {
      return m_incoming.GetUsedEntry(true);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() == TQ::YQUEUE_END_OF_DATA) return Piece();
      throw;
    }
  }
  // The next queued piece without waiting; none when the queue is empty.
  Piece TakeIncomingPiece() { return m_incoming.PopUsedEntry(true); }
  // The piece is not kept.
  void PutIncomingPiece(const Piece& piece) { ++m_freedCount; }
  // No more pieces will come.
  void SignalEndOfData() { m_incoming.SetComplete(true, false); }
  void EndOfData(TQ::YError& status) override {
    YPiecesManager::EndOfData(status);
    m_incoming.Abort(status);
  }
  void Cancel() override {
    YPiecesManager::Cancel();
    m_incoming.SetAborted(true);
  }
  // The data commands' side (y_pieces_commands_least.cpp): each piece of
  // the request, walked by its size word and wholly inside the packet, is
  // queued; the reply is the bare header. A piece that runs past the
  // packet, or is shorter than its header, gives 36 (CRITICAL) and leaves
  // the queue as the pieces before it made it.
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view) override;

  uint32_t GetFreedCount() const { return m_freedCount; }
  uint32_t GetQueuedCount() { return m_incoming.GetUsedCount(); }

 private:
  TQ::YQueue<Piece> m_incoming;
  uint32_t m_freedCount = 0;
};
