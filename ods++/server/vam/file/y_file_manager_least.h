// The file managers as far as an object context needs them: made empty
// with the context, told the end of data or cancelled when it ends, and
// the lock of their dispatch queue for the performance dump.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_mutex.h"

class YFileManager : public TQ::YBase {
 public:
  explicit YFileManager(const char* tag)
      : TQ::YBase(tag, true), m_dispatchQueueLock(kDispatchQueueLockName) {}
  ~YFileManager() override {}

  // Passes the status to the file streams' dispatch queue.
  virtual void EndOfData(TQ::YError& status) {
    m_endOfData = true;
    m_endStatus = status.GetOriginalCcode();
  }
  // Cancels the file queues.
  virtual void Cancel() { m_cancelled = true; }

  static constexpr const char* kDispatchQueueLockName = "Vam: File dispatch queue lock";
  TQ::YMutex& GetDispatchQueueLock() { return m_dispatchQueueLock; }
  bool IsEndOfData() const { return m_endOfData; }
  uint32_t GetEndStatus() const { return m_endStatus; }
  bool IsCancelled() const { return m_cancelled; }

 private:
  TQ::YMutex m_dispatchQueueLock;
  bool m_endOfData = false;
  uint32_t m_endStatus = 0;
  bool m_cancelled = false;
};

class YFileBackupManager : public YFileManager {
 public:
  YFileBackupManager() : YFileManager("YFileBackupManager") {}
};

class YFileRestoreManager : public YFileManager {
 public:
  YFileRestoreManager() : YFileManager("YFileRestoreManager") {}
};
