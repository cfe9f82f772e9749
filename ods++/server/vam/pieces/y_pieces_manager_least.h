// The pieces managers as far as an object context needs them: made empty
// with the context, told the end of data or cancelled when it ends, and
// the lock of their store queue for the performance dump.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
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
};

class YPiecesRestoreManager : public YPiecesManager {
 public:
  YPiecesRestoreManager() : YPiecesManager("YPiecesRestoreManager") {}
};
