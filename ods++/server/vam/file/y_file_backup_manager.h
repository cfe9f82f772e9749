// The file stream manager of an object opened for backup: the producers
// (the object's data thread and its enumerators, the change-journal
// manager) submit the object's files one by one into the dispatch queue,
// and "File backup stream" threads take them in submission order and read
// each through the object's IFileBackup operations. The queue holds a
// fixed number of reusable entries, so a producer that runs ahead waits;
// a stream that fails aborts the queue, which stops the producer and the
// other streams with its error.
//
// Threads: SubmitFile from any number of producers at once; the rest as
// YFileManager says.
//
// Throws TQ::YError: SubmitFile the queue's stored error, the queue's own
// 66 (SUP_EXC) once cancelled, and the context's cancellation (66,
// VAM_EXC); InitializeQueues a bad "DispatchCount" number; Deinitialize
// as YFileManager's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ods++/server/vam/file/y_file_manager.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YFileBackupManager : public YFileManager {
 public:
  static constexpr uint32_t kDefaultDispatchCount = 500;

  YFileBackupManager();
  // Abort with a cancellation (66) first, waiting for the streams; its
  // error is dropped.
  ~YFileBackupManager() override;

  // Traces the total submitted, then the base's end of the data.
  void Deinitialize() override;
  // One "File backup stream" per stream (a count of 0 starts one), each
  // with its own backup context, running the object's ProcessFileQueue.
  void StartStreams() override;
  // "DispatchCount" entries of the object's "File" options (500; a 0
  // counts as 1, as no file could be submitted otherwise).
  void InitializeQueues() override;

  // Waits for a free entry (the queue's error once aborted), checks the
  // context's cancellation, fills the entry and queues it behind the
  // others. kind: YFileBackupEntry::KIND_*; isFolder: kind 5 only.
  void SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool backupParentFolders,
                  uint32_t kind, bool isFolder, uint32_t openOptions);

  // Files submitted since InitializeQueues.
  uint32_t GetTotalSubmitted() const { return m_totalSubmitted; }

 private:
  void Trace(uint32_t level, const TQ::YString& text);

  std::atomic<uint32_t> m_totalSubmitted{0};
};
