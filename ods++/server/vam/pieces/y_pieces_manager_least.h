// The pieces managers as far as an object context needs them: made empty
// with the context, told the end of data or cancelled when it ends, and
// the lock of their store queue for the performance dump, and what the
// data commands hand them.
#pragma once

#include <deque>
#include <memory>

#include "ods++/client/vam_commands.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/thread/y_mutex.h"

class YPiecesManager : public TQ::YBase {
 public:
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

  // The data commands' side (y_pieces_commands_least.cpp). GetPieces
  // answers the bare header; SendPieces leaves the packet unread.
  virtual void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& view);
  virtual void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view);

  static constexpr const char* kStoreQueueLockName = "Vam: Pieces store queue lock";
  TQ::YMutex& GetStoreQueueLock() { return m_storeQueueLock; }
  bool IsEndOfData() const { return m_endOfData; }
  uint32_t GetEndStatus() const { return m_endStatus; }
  bool IsCancelled() const { return m_cancelled; }

 private:
  TQ::YMutex m_storeQueueLock;
  bool m_endOfData = false;
  uint32_t m_endStatus = 0;
  bool m_cancelled = false;
};

class YPiecesBackupManager : public YPiecesManager {
 public:
  YPiecesBackupManager() : YPiecesManager("YPiecesBackupManager") {}

  // The data commands' side (y_pieces_commands_least.cpp): Commit records
  // its arguments; the file records are accepted unread; GetPieces answers
  // the bare header until the data has ended, then 5118 (VAM_EXC), or the
  // status that ended it.
  void Commit(const TQ::YGuid& guid, uint64_t sequenceId);
  void AddFilesByHash(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>& view) {}
  void AddFilesByMetadata(TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>& view) {}
  void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& view) override;
  uint32_t GetCommitCount() const { return m_commitCount; }
  TQ::YGuid m_commitGuid;
  uint64_t m_commitSequenceId = 0;

 private:
  uint32_t m_commitCount = 0;
};

class YPiecesRestoreManager : public YPiecesManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;

  YPiecesRestoreManager() : YPiecesManager("YPiecesRestoreManager") {}

  // The data commands' side (y_pieces_commands_least.cpp): each piece of
  // the request, walked by its size word and wholly inside the packet, is
  // copied to the restore queue; the reply is the bare header. A piece
  // that runs past the packet, or is shorter than its header, gives 36
  // (CRITICAL) and leaves the queue as the pieces before it made it.
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view) override;
  // The next queued piece; none when the queue is empty.
  Piece TakeIncomingPiece();

 private:
  TQ::YMutex m_incomingLock{"Vam: Pieces incoming queue lock"};
  std::deque<Piece> m_incoming;
};
