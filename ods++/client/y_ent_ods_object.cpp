/*
 * Streams an object's data between the caller and the service through a fixed set of buffers that
 * circulate between a free and a used queue. In a backup the thread fills free buffers from the
 * service and Read takes the used ones; in a restore Write queues them and the thread sends them.
 * Open must come first: it allocates and opens the object, stocks the queue and starts the thread.
 * A thread failure aborts the queue, which wakes the caller to collect the thread's own error, and
 * Close ends the transfer before it releases the object.
 */
#include "ods++/client/y_ent_ods_object.h"

#include <algorithm>
#include <cstring>

#include "dtb++/client/y_ent_job.h"
#include "ods/client/buffer_calls.h"
#include "ods/client/object_calls.h"
#include "ods/client/ods_commands.h"
#include "sup++/core/y_raise.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsObject";

}  // namespace

YEntOdsObject::YEntOdsObject()
    : TQ::YThread("Ods object thread"),
      m_currentData("Current ods object buffer"),
      m_offset(0),
      m_queue(&m_queueLock),
      m_timer(TIMER_INTERVAL_MS, "Ods object throughput timer"),
      m_mode(0),
      m_objectHandle(0),
      m_taskHandle(0),
      m_open(false) {}

YEntOdsObject::YEntOdsObject(const DTB::YEntJob* job, uint32_t mode, uint32_t openFlags,
                             uint32_t compression, uint32_t option, const DTB::YEntPath& path,
                             uint32_t bufferCount)
    : YEntOdsObject() {
  // The delegated constructor has finished by now, so if Open throws, the destructor still runs
  // and releases what was allocated.
  Open(job, mode, openFlags, compression, option, path, bufferCount);
}

YEntOdsObject::~YEntOdsObject() {
  try {
    Close(0);
  } catch (const TQ::YError&) {
  }
  try {
    // Close may have failed before its own release. If it did not, the handle is already 0 and
    // this does nothing.
    Release();
  } catch (const TQ::YError&) {
  }
  // The thread's body uses the members: it ends before they go.
  TQ::YThread::Stop(true);
}

void YEntOdsObject::Start() { TQ::YThread::Start(); }
void YEntOdsObject::Stop() { TQ::YThread::Stop(); }
void YEntOdsObject::Stop(bool wait) { TQ::YThread::Stop(wait); }

void YEntOdsObject::Allocate(const TQ::YConnection& connection, const DTB::YObjId& hostId,
                             uint64_t taskHandle) {
  // The handle is about to be overwritten, so an object still held has to be given back first.
  Release();
  m_connection = connection;
  m_taskHandle = taskHandle;
  m_hostObjectId = hostId;
  const uint32_t status = EntOdsAllocateObject(m_connection, m_taskHandle, &m_objectHandle);
  if (status != 0)
    TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Allocate");
}

void YEntOdsObject::Allocate(const DTB::YEntJob* job, const DTB::YEntPath& path) {
  Release();
  DTB::YEntJob* owner = const_cast<DTB::YEntJob*>(job);
  m_connection = owner->GetConnection(path);
  m_taskHandle = owner->GetOdsTask(path)->GetHandle();
  m_hostObjectId = owner->GetHostObjectId(path);
  const uint32_t status = EntOdsAllocateObject(m_connection, m_taskHandle, &m_objectHandle);
  if (status != 0)
    TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Allocate");
}

void YEntOdsObject::Release() {
  if (m_objectHandle == 0) return;
  EntOdsReleaseObject(m_connection, m_objectHandle);
  // Zero marks that nothing is held, which makes repeated calls harmless.
  m_objectHandle = 0;
}

void YEntOdsObject::Open(const DTB::YEntJob* job, uint32_t mode, uint32_t openFlags,
                         uint32_t compression, uint32_t option, const DTB::YEntPath& path,
                         uint32_t bufferCount) {
  // A thread waiting on its queue would never see the terminate flag.
  if (IsActive()) m_queue.SetAborted(true);
  // Must precede Allocate, which replaces the connection and object handle that the thread works
  // with.
  Stop();
  m_timer.Stop();
  Allocate(job, path);
  try {
    m_path = job->GetNormalizedPath(path);
  } catch (const TQ::YError&) {
    // Normalizing is not essential: when it fails, the path is used as given and the open call
    // decides whether it will do.
    m_path = path;
  }
  const uint32_t status =
      EntOdsOpenObject(m_connection, m_objectHandle, mode, openFlags, compression, option, m_path);
  if (status != 0) TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Open");
  m_open = true;
  m_mode = mode;
  m_offset = 0;
  // With no current data and offset 0, the first counted Read fetches a buffer instead of using
  // bytes left from an earlier object.
  m_currentData.Resize(0, false);
  // Without buffers the object is open on the service, but no thread or timer runs.
  if (bufferCount == 0) return;
  m_queue.Reset();
  // Only these entries circulate, so they bound the memory in use, and the faster side has to wait
  // for the other.
  for (uint32_t i = 0; i < bufferCount; ++i)
    m_queue.PutFreeEntry(std::make_shared<TQ::YIoBuffer>(), true);
  // Comes after the mode and the queue are set, since Run uses both at once.
  Start();
  m_timer.Start();
}

void YEntOdsObject::Run() {
  try {
    if (m_mode == ODS_OBJECT_MODE_BACKUP) {
      Run_Backup();
    } else if (m_mode == ODS_OBJECT_MODE_RESTORE) {
      Run_Restore();
    } else {
      TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, "ODS::YEntOdsObject::Run");
    }
  } catch (const TQ::YError& error) {
    // Waiters wake and ask the thread for its error.
    m_queue.SetAborted(true);
    // 66 is the queue's abort: Close ending the transfer.
    if (error.GetCcode() != TQ::YQUEUE_ABORTED) throw;
  }
}

// The loop has no test for the end of the data. The end comes as a nonzero status, is raised like
// an error, and CloseSteps later accepts END_OF_OBJECT as a normal finish.
void YEntOdsObject::Run_Backup() {
  while (!IsTerminated()) {
    Entry entry = m_queue.GetFreeEntry(true);
    const uint32_t status = EntOdsReadBuffer(m_connection, m_objectHandle, *entry);
    if (status != 0) {
      // The stream keeps all its buffers, also past its end.
      m_queue.PutFreeEntry(entry, true);
      TQ::YRaise(SUP_EXC, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Run_Backup");
    }
    m_queue.PutUsedEntry(entry, false);
  }
}

void YEntOdsObject::Run_Restore() {
  while (!IsTerminated()) {
    Entry entry = m_queue.GetUsedEntry(true);
    const uint32_t status = EntOdsWriteBuffer(m_connection, m_objectHandle, *entry);
    if (status != 0) {
      // Returned before raising, so that the failed send does not cost the queue a buffer.
      m_queue.PutFreeEntry(entry, true);
      TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Run_Restore");
    }
    m_queue.PutFreeEntry(entry, true);
  }
}

// The queue's error says only that it was aborted. CheckRunError throws the thread's error, the
// actual cause, if there is one; otherwise the queue's error goes to the caller.
void YEntOdsObject::RethrowTransferError(const TQ::YError& queueError) {
  Stop();
  CheckRunError();
  throw queueError;
}

void YEntOdsObject::Read(TQ::YIoBuffer& buffer) {
  // Stands outside the try block, so NOT_OPEN is not taken for a transfer error.
  if (!m_open) TQ::YRaise(CRITICAL, NOT_OPEN, 0, __LINE__, kSource, "ODS::YEntOdsObject::Read");
  try {
    Entry entry = m_queue.GetUsedEntry(true);
    // The caller gets the filled buffer and the entry takes the caller's old one, which goes back
    // to be filled again.
    entry->Swap(buffer);
    m_queue.PutFreeEntry(entry, true);
  } catch (const TQ::YError& error) {
    RethrowTransferError(error);
  }
}

void YEntOdsObject::Write(TQ::YIoBuffer& buffer) {
  if (!m_open) TQ::YRaise(CRITICAL, NOT_OPEN, 0, __LINE__, kSource, "ODS::YEntOdsObject::Write");
  try {
    // Measured before the swap, after which buffer holds what was in the free entry.
    m_timer.ReportData(buffer.GetCmpSize());
    Entry entry = m_queue.GetFreeEntry(true);
    entry->Swap(buffer);
    m_queue.PutUsedEntry(entry, false);
  } catch (const TQ::YError& error) {
    RethrowTransferError(error);
  }
}

// Returns exactly count bytes or throws; there is no short result at the end of the object. With
// payloads of 60 bytes and a count of 100, it takes 60 from the first and 40 from the second, and
// m_offset stays at 40 for the next call.
TQ::YHeapPtr<unsigned char> YEntOdsObject::Read(uint32_t count, bool) {
  TQ::YHeapPtr<unsigned char> out(count, "Ods object read buffer");
  uint32_t gathered = 0;
  while (gathered < count) {
    if (m_offset >= m_currentData.Size()) {
      Read(m_currentBuffer);
      m_offset = 0;
      // The whole payload, so that each buffer is used up before the next.
      m_currentData.CopyAndResize(m_currentBuffer.GetDataPtr(), m_currentBuffer.GetCmpSize());
      // Checks again before copying, so a buffer with an empty payload is skipped.
      continue;
    }
    const uint32_t n = std::min(count - gathered, m_currentData.Size() - m_offset);
    std::memcpy(static_cast<unsigned char*>(out.GetVoidPtr()) + gathered,
                static_cast<const unsigned char*>(m_currentData.GetVoidPtr()) + m_offset, n);
    gathered += n;
    m_offset += n;
    m_timer.ReportData(n);
  }
  return out;
}

void YEntOdsObject::CloseSteps(uint32_t closeFlags) {
  // A stream that is not open has nothing to close on the service: only
  // its object is released.
  if (m_open) {
    // A restore thread still sends what is queued before it sees the abort.
    m_queue.SetAborted(true);
    while (IsActive()) SvcPollingDispatch();
    Stop();
    m_timer.Stop();
    // Cleared before the service call, so if that fails, a later Close does not close the object
    // twice but goes on to release it.
    m_open = false;
    const uint32_t status = EntOdsCloseObject(m_connection, m_objectHandle, closeFlags);
    if (status != 0)
      TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "ODS::YEntOdsObject::Close");
  }
  try {
    CheckRunError();
  } catch (const TQ::YError& error) {
    // Any other thread error leaves before the Release below, so the handle stays held until the
    // destructor or the next Allocate.
    if (error.GetCcode() != END_OF_OBJECT) throw;
  }
  Release();
}

void YEntOdsObject::Close(uint32_t closeFlags) {
  try {
    CloseSteps(closeFlags);
  } catch (const TQ::YError&) {
    // With flags 0, as the destructor passes, failures are dropped. A caller that must know
    // whether the transfer succeeded has to pass a nonzero value.
    if (closeFlags != 0) throw;
  }
}

uint32_t YEntOdsObject::GetBufferUsedCount() { return m_queue.GetUsedCount(); }

uint32_t YEntOdsObject::GetBufferTotalCount() { return m_queue.GetTotalCount(); }

uint32_t YEntOdsObject::GetBufferUsedPercent() {
  uint32_t percent = 0, used = 0, total = 0;
  m_queue.GetUsedPercent(percent, used, total);
  return percent;
}

TQ::YString YEntOdsObject::GetThroughput() const {
  return m_timer.GetThroughputSizeDisplayString(false);
}

// Counts what Write and the counted Read report to the timer; the Read that hands over whole
// buffers reports nothing itself.
uint64_t YEntOdsObject::GetSizeProcessed() const { return m_timer.GetCurrentDataProcessed(); }

}  // namespace ODS
