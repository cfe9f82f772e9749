// The backup file manager as far as the object roads need it until its
// streams exist: it makes no entry, starts no stream and counts the files
// submitted to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ods++/server/vam/file/y_file_manager.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YFileBackupManager : public YFileManager {
 public:
  YFileBackupManager() : YFileManager("YFileBackupManager") {}
  // Abort with a cancellation (66) first; its error is dropped.
  ~YFileBackupManager() override;

  // Counts the submission, then the context's cancel check, and the
  // queue's error (66 without one) once the queue is aborted. Safe from
  // several threads.
  void SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root, uint32_t kind, bool flag,
                  uint32_t number);
  void Deinitialize() override;
  void InitializeQueues() override {}
  void StartStreams() override {}
  uint64_t GetSubmittedCount() const { return m_submittedCount; }

 private:
  std::atomic<uint64_t> m_submittedCount{0};  // files handed to the streams
};
