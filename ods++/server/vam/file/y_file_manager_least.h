// The file managers as far as an object context needs them: made empty
// with the context, told the end of data or cancelled when it ends, and
// the lock of their dispatch queue for the performance dump. The backup
// manager counts the files submitted to it and queues none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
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
  std::atomic<bool> m_cancelled{false};
};

class YFileBackupManager : public YFileManager {
 public:
  YFileBackupManager() : YFileManager("YFileBackupManager") {}

  // Counts the submission, then TQ::YError 66 (VAM_EXC) once the manager
  // is cancelled. Safe from several threads.
  void SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root, uint32_t kind, bool flag,
                  uint32_t number) {
    ++m_submitted;
    if (IsCancelled())
      TQ::YRaise(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__,
                 "ods++/server/vam/file/y_file_manager_least.h", "YFileBackupManager::SubmitFile",
                 VamDriver());
  }
  uint64_t GetSubmittedCount() const { return m_submitted; }

 private:
  std::atomic<uint64_t> m_submitted{0};
};

class YFileRestoreManager : public YFileManager {
 public:
  YFileRestoreManager() : YFileManager("YFileRestoreManager") {}
};
