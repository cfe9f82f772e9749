// The file managers as far as the object roads need them: made empty with
// the context, initialised by the open steps with the stream count and the
// allowance of file failures, told the end of data or cancelled when it
// ends, and their dispatch queue (always empty) with its lock for the
// performance dump and the statistics. No stream threads run yet: the
// backup manager counts the files submitted to it and the restore manager
// records what it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

class YObjectContextBase;

// What the dispatch queue will carry to the stream threads.
struct YFileDispatchEntry {};

class YFileManager : public TQ::YBase {
 public:
  using DispatchQueue = TQ::YQueue<std::shared_ptr<YFileDispatchEntry>>;

  explicit YFileManager(const char* tag)
      : TQ::YBase(tag, true),
        m_dispatchQueueLock(kDispatchQueueLockName),
        m_dispatchQueue(&m_dispatchQueueLock) {}
  ~YFileManager() override {}

  virtual void Initialize(YObjectContextBase* context, uint32_t streamCount,
                          bool allowFileFailures) {
    if (TQ::ClassTraceOn(VAM))
      Msg(VAM, "Initializing file manager with stream count %s allowance of file failures %s",
          TQ::YUtil::NumberToString(streamCount).c_str(), allowFileFailures ? "true" : "false");
    m_context = context;
    m_streamCount = streamCount;
    m_allowFileFailures = allowFileFailures;
  }
  // The end of submission: waits for the streams (none run yet).
  virtual void Deinitialize() { m_deinitialized = true; }
  // Passes the status to the file streams' dispatch queue.
  virtual void EndOfData(TQ::YError& status) {
    m_endOfData = true;
    m_endStatus = status.GetOriginalCcode();
  }
  // Cancels the file queues.
  virtual void Cancel() { m_cancelled = true; }

  static constexpr const char* kDispatchQueueLockName = "Vam: File dispatch queue lock";
  TQ::YMutex& GetDispatchQueueLock() { return m_dispatchQueueLock; }
  DispatchQueue& GetDispatchQueue() { return m_dispatchQueue; }
  bool IsEndOfData() const { return m_endOfData; }
  uint32_t GetEndStatus() const { return m_endStatus; }
  bool IsCancelled() const { return m_cancelled; }
  bool IsDeinitialized() const { return m_deinitialized; }
  YObjectContextBase* GetContext() const { return m_context; }
  uint32_t GetStreamCount() const { return m_streamCount; }
  bool GetAllowFileFailures() const { return m_allowFileFailures; }

 protected:
  YObjectContextBase* m_context = nullptr;  // not owned: the context owns the manager

 private:
  TQ::YMutex m_dispatchQueueLock;
  DispatchQueue m_dispatchQueue;
  uint32_t m_streamCount = 0;
  bool m_allowFileFailures = false;
  bool m_endOfData = false;
  uint32_t m_endStatus = 0;
  std::atomic<bool> m_cancelled{false};
  bool m_deinitialized = false;
};

class YFileBackupManager : public YFileManager {
 public:
  YFileBackupManager() : YFileManager("YFileBackupManager") {}

  // Counts the submission, then the context's cancel check and TQ::YError
  // 66 (VAM_EXC) once the manager is cancelled. Safe from several threads.
  void SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root, uint32_t kind, bool flag,
                  uint32_t number);
  void Deinitialize() override {
    if (TQ::ClassTraceOn(VAM))
      Msg(VAM, "Deinitializing file backup manager, total submitted %s",
          TQ::YUtil::NumberToString(GetSubmittedCount()).c_str());
    YFileManager::Deinitialize();
  }
  uint64_t GetSubmittedCount() const { return m_submittedCount; }

 private:
  std::atomic<uint64_t> m_submittedCount{0};  // files handed to the streams
};

class YFileRestoreManager : public YFileManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;
  struct Rename {
    TQ::YString source;
    TQ::YString target;
    bool isFolder;
  };

  YFileRestoreManager() : YFileManager("YFileRestoreManager") {}

  void QueueRestorePiece(const Piece& piece) { m_pieces.push_back(piece); }
  void AddPathRename(const TQ::YString& source, const TQ::YString& target, bool isFolder) {
    m_renames.push_back(Rename{source, target, isFolder});
  }

  const std::list<Piece>& GetQueuedPieces() const { return m_pieces; }
  const std::list<Rename>& GetRenames() const { return m_renames; }

 private:
  std::list<Piece> m_pieces;
  std::list<Rename> m_renames;
};
