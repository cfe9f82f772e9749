// The file stream manager of one object: a dispatch queue of reusable
// entries between the thread that produces work (the object's data or
// restore thread) and the stream threads that read or write file data,
// one stream context per thread, and the group of those threads, which it
// starts, ends, aborts and cancels as one. The backup and restore managers
// fill the queue and start the streams.
//
// Threads: the producer calls Initialize, Deinitialize and the submissions;
// the streams take entries; Abort and Cancel come from the threads that
// end or cancel the object. The queue and the thread group carry their own
// locks; the other fields are written only by Initialize, before the
// producer starts.
//
// Throws TQ::YError: Initialize what InitializeQueues and StartStreams
// throw; Deinitialize the error of the first stream (in start order) that
// ended with anything but the end of data (67). Abort and Cancel never.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_entry.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_thread_group.h"

class YObjectContextBase;

class YFileManager : public TQ::YBase {
 public:
  using DispatchQueue = YFileDispatchQueue;
  using StreamThreads = TQ::YThreadGroup<std::shared_ptr<TQ::YThread>>;
  static constexpr const char* kDispatchQueueLockName = "Vam: File dispatch queue lock";

  explicit YFileManager(const char* tag);
  // The stream threads' group (stopping what still runs), then the queue.
  ~YFileManager() override;

  // Stream numbers from 0, the context and the allowance kept, then
  // InitializeQueues and StartStreams.
  virtual void Initialize(YObjectContextBase* objectContext, uint32_t streamCount,
                          bool allowFileFailures);
  // The queue aborted with the error (every waiter and later take raises
  // it), then waits for the streams, ignoring the error's code, and
  // removes them. Other errors are dropped.
  virtual void Abort(const TQ::YError& error);
  // The end of the data: the streams drain the queue and end with 67;
  // then waits and removes them. A stream's other error is raised and the
  // threads stay.
  virtual void Deinitialize();
  // The queue aborted without an error and every stream asked to stop;
  // does not wait.
  virtual void Cancel();
  virtual void StartStreams() = 0;
  virtual void InitializeQueues() = 0;

  // Aborts the queue with the error and returns: the producer and the
  // other streams stop at their next queue operation.
  void AbortDispatchQueue(const TQ::YError& error);

  DispatchQueue& GetDispatchQueue() { return m_dispatchQueue; }
  TQ::YMutex& GetDispatchQueueLock() { return m_dispatchQueueLock; }
  YObjectContextBase* GetContext() const { return m_objectContext; }
  uint32_t GetStreamCount() const { return m_streamCount; }
  bool GetAllowFileFailures() const { return m_allowFileFailures; }
  StreamThreads& GetStreamThreads() { return m_streamThreads; }

 protected:
  // The number of the next stream context: 0, 1, 2 ... in start order.
  uint32_t TakeStreamNumber() { return m_nextStreamNumber++; }
  // Stops and removes the threads; a TQ::YError is dropped.
  void RemoveStreams();
  // The derived managers' destructors: Abort (not through the virtual
  // table) with a cancellation (66, VAM_EXC), its error dropped.
  void AbortAtDestruction();

 private:
  TQ::YMutex m_dispatchQueueLock;

 protected:
  DispatchQueue m_dispatchQueue;
  YObjectContextBase* m_objectContext;  // not owned: the context owns the manager
  StreamThreads m_streamThreads;
  uint32_t m_nextStreamNumber;
  uint32_t m_streamCount;
  bool m_allowFileFailures;
};
