// The work pool: one queue of work items served by a pool of threads that
// grows on demand and shrinks after idle time-outs.
#include "sup/thread/work_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

const char kThreadName[] = "Sup: Work to Do";
constexpr uint32_t kThreadStack = 128 * 1024;  // clamped by the thread start
constexpr uint32_t kDefaultIdleMs = 30000;
constexpr uint32_t kDefaultPauseMs = 1;

uint32_t g_idleMs = kDefaultIdleMs;
uint32_t g_pauseMs = kDefaultPauseMs;

enum : uint32_t { kStopped = 0, kRunning = 1, kStopping = 2 };

_tagSYSGLB* Glb() { return SvcGetGlobalDataEx(); }

uint32_t LoadState() { return __atomic_load_n(&Glb()->workState, __ATOMIC_ACQUIRE); }

uint32_t LoadFlags(const _tagSYSWORK* work) {
  return __atomic_load_n(&work->flags, __ATOMIC_ACQUIRE);
}

// Item flags are written under the pool lock; waiters read them without it.
void StoreFlags(_tagSYSWORK* work, uint32_t flags) {
  __atomic_store_n(&work->flags, flags, __ATOMIC_RELEASE);
}

void Lock() { OsdLockSemaphore(&Glb()->workLock, INFINITE); }
void Unlock() { OsdUnlockSemaphore(&Glb()->workLock); }

// Told whenever an item completes or a pool thread ends, so that a waiter's
// pause ends then rather than after a whole sleep: an event raise waits for
// its handlers' items, several times per restored file.
std::mutex g_changeLock;
std::condition_variable g_changed;

// After the change has been stored: taking the lock orders the store before
// a waiter's next test, so the notification cannot fall between its test
// and its wait.
void AnnounceChange() {
  { std::lock_guard<std::mutex> guard(g_changeLock); }
  g_changed.notify_all();
}

// The polling pause (a yield, then at most 1 ms), cut short by a change that
// makes done() true.
template <typename Done>
void PauseUntil(Done done) {
  SvcDispatch();
  const std::chrono::milliseconds pause(__atomic_load_n(&g_pauseMs, __ATOMIC_ACQUIRE));
  std::unique_lock<std::mutex> guard(g_changeLock);
  g_changed.wait_for(guard, pause, done);
}

// Pool lock held. A record goes to the free list once, whoever gets there
// first: the worker of a detached item, its waiter, or a detach.
void PutOnFreeList(_tagSYSWORK* work) {
  if (work->flags & WORK_FLAG_FREE) return;
  StoreFlags(work, work->flags | WORK_FLAG_FREE);
  SvcAddItemToEndOfLockedList(&Glb()->workFreeList, &work->link);
}

// Pool lock held. A record from the free list, or a new WORK handle with
// its record, pinned for the record's life.
uint32_t TakeRecord(_tagSYSWORK** out) {
  _tagSYSITEM* item = nullptr;
  if (SvcGetItemFromLockedList(&Glb()->workFreeList, &item) == SVC_OK) {
    *out = reinterpret_cast<_tagSYSWORK*>(item);
    return SVC_OK;
  }
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t rc =
      SvcAllocateResource(HANDLE_TYPE_WORK, sizeof(_tagSYSWORK), "Sup: Work Item", &handle, &data);
  if (rc != SVC_OK) return rc;
  rc = SvcSetResourceReady(HANDLE_TYPE_WORK, handle);
  void* pinned = nullptr;
  if (rc == SVC_OK) rc = SvcGetPointer(HANDLE_TYPE_WORK, handle, &pinned);
  if (rc != SVC_OK) {
    SvcSetResourceNotReady(HANDLE_TYPE_WORK, handle, nullptr);
    SvcReleaseResource(HANDLE_TYPE_WORK, handle);
    return rc;
  }
  _tagSYSWORK* work = static_cast<_tagSYSWORK*>(pinned);
  work->handle = handle;
  *out = work;
  return SVC_OK;
}

// Unpins, makes not ready and frees one record (shutdown).
void FreeRecord(_tagSYSWORK* work) {
  uint64_t handle = work->handle;
  void* data = work;
  SvcPutPointer(HANDLE_TYPE_WORK, handle, &data);
  SvcSetResourceNotReady(HANDLE_TYPE_WORK, handle, nullptr);
  SvcReleaseResource(HANDLE_TYPE_WORK, handle);
}

void RaiseThreadEnded(uint32_t threadId) {
  _tagVariant data;
  memset(&data, 0, sizeof(data));
  data.type = VARIANT_ULONG;
  data.value.u32 = threadId;
  SvcRaiseEvent(SVC_EVENT_THREAD_ENDED, &data);
}

// Entered and left with the pool lock held; the function runs without it.
void RunItem(_tagSYSWORK* work) {
  StoreFlags(work, (work->flags & ~WORK_FLAG_QUEUED) | WORK_FLAG_RUNNING);
  Unlock();

  SvcSetThreadName(work->name, 0, nullptr);
  const uint32_t threadId = SvcGetCurrentThreadIdEx();
  work->thread = threadId;

  uint32_t result = SVC_OK;
  void* pinnedData = nullptr;
  const uint64_t pinned = work->pinnedHandle;
  if (pinned != 0) result = SvcGetPointer(0, pinned, &pinnedData);
  if (result == SVC_OK) result = work->function(work->handle, work->argumentCount, work->arguments);

  SvcSetThreadName(kThreadName, 0, nullptr);
  _tagSYSTHR* env = SvcGetThreadEnvironment();
  if (env && env->cleanup) {
    env->cleanup = 0;
    RaiseThreadEnded(threadId);
  }
  if (pinnedData) SvcPutPointer(0, pinned, &pinnedData);

  Lock();
  work->thread = 0;
  work->pinnedHandle = 0;
  work->result = result;
  StoreFlags(work, (work->flags & ~WORK_FLAG_RUNNING) | WORK_FLAG_COMPLETED);
  AnnounceChange();
}

void WorkThroughQueue() {
  _tagSYSGLB* glb = Glb();
  Lock();
  ++glb->workBusyCount;
  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(&glb->workQueue, &item) == SVC_OK) {
    _tagSYSWORK* work = reinterpret_cast<_tagSYSWORK*>(item);
    RunItem(work);
    if (work->flags & WORK_FLAG_DETACHED) PutOnFreeList(work);
  }
  --glb->workBusyCount;
  Unlock();
}

uint32_t PoolThread(uint32_t, _tagVariant*) {
  _tagSYSGLB* glb = Glb();
  // Counted now; the submitter that started this thread counted it as
  // starting until here, so that a shutdown waits for it too.
  SvcAtomicInc(&glb->workThreadCount);
  SvcAtomicDec(&glb->workStartingCount);
  while (LoadState() == kRunning) {
    const uint32_t rc =
        OsdLockSemaphore(&glb->workSignal, __atomic_load_n(&g_idleMs, __ATOMIC_ACQUIRE));
    if (rc == SVC_TIMEOUT) {
      // Decide under the pool lock: an item queued just now, whose
      // submitter saw this thread as idle, must not be left without one.
      Lock();
      uint32_t queued = 0;
      SvcGetNumberOfItemsInLockedList(&glb->workQueue, &queued);
      if (queued == 0) {
        Msg(WORK, "Work: Work thread timed out, terminating %lu",
            __atomic_load_n(&glb->workThreadCount, __ATOMIC_RELAXED));
        SvcAtomicDec(&glb->workThreadCount);
        Unlock();
        AnnounceChange();
        return SVC_OK;
      }
      Unlock();
    }
    WorkThroughQueue();
  }
  WorkThroughQueue();
  SvcAtomicDec(&glb->workThreadCount);
  AnnounceChange();
  return SVC_OK;
}

// Pool lock held, the new item queued: one more thread when every live
// thread is busy. An idle thread already owed to an item queued before
// counts as busy, or a run of submissions would line up behind one thread
// (and behind an item that waits long).
void GrowIfAllBusy() {
  _tagSYSGLB* glb = Glb();
  const uint32_t threads = __atomic_load_n(&glb->workThreadCount, __ATOMIC_ACQUIRE);
  const uint32_t idle =
      threads + __atomic_load_n(&glb->workStartingCount, __ATOMIC_ACQUIRE) - glb->workBusyCount;
  uint32_t queued = 0;
  SvcGetNumberOfItemsInLockedList(&glb->workQueue, &queued);
  if (queued <= idle) return;
  Msg(WORK, "Work: All threads busy, allocating new work thread %lu", threads);
  SvcAtomicInc(&glb->workStartingCount);
  if (SvcAllocateThread(PoolThread, kThreadName, kThreadStack, 0, nullptr) != SVC_OK)
    SvcAtomicDec(&glb->workStartingCount);  // the item waits for a free thread
}

// Pins a WORK handle for the caller's operation.
uint32_t PinWork(uint64_t item, _tagSYSWORK** out) {
  void* data = nullptr;
  uint32_t rc = SvcGetPointer(HANDLE_TYPE_WORK, item, &data);
  *out = static_cast<_tagSYSWORK*>(data);
  return rc;
}

void UnpinWork(uint64_t item, _tagSYSWORK* work) {
  void* data = work;
  SvcPutPointer(HANDLE_TYPE_WORK, item, &data);
}

}  // namespace

uint32_t SvcSubmitWork(SVC_WORK_FUNCTION function, const char* name, uint64_t pinned,
                       uint32_t argumentCount, const _tagVariant* arguments, uint64_t* out) {
  if (out) *out = 0;
  if (!function) return SVC_BAD_ARGUMENT;
  _tagSYSGLB* glb = Glb();
  if (LoadState() != kRunning) return SVC_POOL_NOT_RUNNING;
  Lock();
  if (glb->workState != kRunning) {  // stopped while we waited for the lock
    Unlock();
    return SVC_POOL_NOT_RUNNING;
  }
  _tagSYSWORK* work = nullptr;
  uint32_t rc = TakeRecord(&work);
  if (rc != SVC_OK) {
    Unlock();
    return rc;
  }
  work->function = function;
  work->result = SVC_OK;
  work->thread = 0;
  work->pinnedHandle = pinned;
  Utf8ncpy(work->name, name ? name : "", sizeof(work->name));
  if (argumentCount > WORK_MAX_ARGUMENTS) argumentCount = WORK_MAX_ARGUMENTS;
  if (!arguments) argumentCount = 0;
  memset(work->arguments, 0, sizeof(work->arguments));
  if (argumentCount) memcpy(work->arguments, arguments, argumentCount * sizeof(_tagVariant));
  work->argumentCount = argumentCount;
  StoreFlags(work, out ? WORK_FLAG_QUEUED : WORK_FLAG_QUEUED | WORK_FLAG_DETACHED);

  SvcAddItemToEndOfLockedList(&glb->workQueue, &work->link);
  if (out) *out = work->handle;
  GrowIfAllBusy();
  OsdUnlockSemaphore(&glb->workSignal);
  SvcDispatch();
  Unlock();
  return SVC_OK;
}

uint32_t SvcHasWorkCompleted(uint64_t item) {
  _tagSYSWORK* work = nullptr;
  if (PinWork(item, &work) != SVC_OK) return 1;
  const uint32_t done = (LoadFlags(work) & WORK_FLAG_COMPLETED) ? 1 : 0;
  UnpinWork(item, work);
  return done;
}

uint32_t SvcHasWorkBeenCancelled(uint64_t item) {
  _tagSYSWORK* work = nullptr;
  uint32_t rc = PinWork(item, &work);
  if (rc != SVC_OK) return rc;
  rc = (LoadFlags(work) & WORK_FLAG_CANCEL) ? SVC_WORK_CANCELLED : SVC_OK;
  UnpinWork(item, work);
  return rc;
}

uint32_t SvcWaitForWorkToCompleteEx(uint64_t* item, uint32_t yield) {
  if (!item) return SVC_OK;
  // The variable is read and cleared under the lock once the pool exists;
  // before start-up nothing else can be using it.
  const bool locked = Glb()->workLock.initialised != 0;
  if (locked) Lock();
  const uint64_t handle = *item;
  *item = 0;
  if (locked) Unlock();
  if (handle == 0) return SVC_OK;

  _tagSYSWORK* work = nullptr;
  uint32_t rc = PinWork(handle, &work);
  if (rc != SVC_OK) return rc;
  const auto completed = [work] { return (LoadFlags(work) & WORK_FLAG_COMPLETED) != 0; };
  while (!completed()) {
    if (yield)
      SvcDispatch();
    else
      PauseUntil(completed);
  }
  Lock();
  PutOnFreeList(work);
  const uint32_t result = work->result;
  Unlock();
  UnpinWork(handle, work);
  return result;
}

uint32_t SvcWaitForWorkToComplete(uint64_t* item) { return SvcWaitForWorkToCompleteEx(item, 0); }

uint32_t SvcCancelWork(uint64_t item) {
  _tagSYSWORK* work = nullptr;
  uint32_t rc = PinWork(item, &work);
  if (rc != SVC_OK) return rc;
  Lock();
  if (work->flags & WORK_FLAG_QUEUED) {
    SvcRemoveItemFromLockedList(&Glb()->workQueue, &work->link);
    work->result = SVC_WORK_CANCELLED;
    StoreFlags(work, (work->flags & ~WORK_FLAG_QUEUED) | WORK_FLAG_CANCEL | WORK_FLAG_COMPLETED);
    if (work->flags & WORK_FLAG_DETACHED) PutOnFreeList(work);
    AnnounceChange();
  } else {
    StoreFlags(work, work->flags | WORK_FLAG_CANCEL);
  }
  Unlock();
  UnpinWork(item, work);
  return SVC_OK;
}

uint32_t SvcDetachWork(uint64_t item) {
  _tagSYSWORK* work = nullptr;
  uint32_t rc = PinWork(item, &work);
  if (rc != SVC_OK) return rc;
  Lock();
  if (work->flags & WORK_FLAG_COMPLETED)
    PutOnFreeList(work);
  else
    StoreFlags(work, work->flags | WORK_FLAG_DETACHED);
  Unlock();
  UnpinWork(item, work);
  return SVC_OK;
}

uint32_t PrvInitWorkPool() {
  _tagSYSGLB* glb = Glb();
  uint32_t rc = PrvInitializeSemaphore(SYSSEM_LOCK, &glb->workLock);
  if (rc != SVC_OK) return rc;
  rc = PrvInitializeSemaphore(SYSSEM_EVENT, &glb->workSignal);
  if (rc != SVC_OK) {
    PrvDeleteSemaphore(&glb->workLock);
    return rc;
  }
  SvcInitializeList(SVC_LIST_UNLOCKED, &glb->workQueue);
  SvcInitializeList(SVC_LIST_UNLOCKED, &glb->workFreeList);
  glb->workThreadCount = 0;
  glb->workStartingCount = 0;
  glb->workBusyCount = 0;
  __atomic_store_n(&glb->workState, kRunning, __ATOMIC_RELEASE);
  return SVC_OK;
}

uint32_t PrvDeinitWorkPool() {
  _tagSYSGLB* glb = Glb();
  if (!glb->workLock.initialised) return SVC_OK;
  Lock();
  __atomic_store_n(&glb->workState, kStopping, __ATOMIC_RELEASE);
  const uint32_t threads = __atomic_load_n(&glb->workThreadCount, __ATOMIC_ACQUIRE) +
                           __atomic_load_n(&glb->workStartingCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < threads; ++i) OsdUnlockSemaphore(&glb->workSignal);
  Unlock();
  // Each thread finishes its item, works through what is still queued and
  // ends; a thread still starting sees the state at once.
  const auto ended = [glb] {
    return __atomic_load_n(&glb->workThreadCount, __ATOMIC_ACQUIRE) == 0 &&
           __atomic_load_n(&glb->workStartingCount, __ATOMIC_ACQUIRE) == 0;
  };
  while (!ended()) PauseUntil(ended);

  PrvDeleteSemaphore(&glb->workSignal);
  PrvDeleteSemaphore(&glb->workLock);
  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(&glb->workQueue, &item) == SVC_OK)
    FreeRecord(reinterpret_cast<_tagSYSWORK*>(item));
  while (SvcGetItemFromLockedList(&glb->workFreeList, &item) == SVC_OK)
    FreeRecord(reinterpret_cast<_tagSYSWORK*>(item));
  SvcDeinitializeList(&glb->workQueue);
  SvcDeinitializeList(&glb->workFreeList);
  return SVC_OK;
}

void PrvSetWorkIdleTimeout(uint32_t ms) {
  __atomic_store_n(&g_idleMs, ms ? ms : kDefaultIdleMs, __ATOMIC_RELEASE);
}

void PrvSetWorkPause(uint32_t ms) {
  __atomic_store_n(&g_pauseMs, ms ? ms : kDefaultPauseMs, __ATOMIC_RELEASE);
}
