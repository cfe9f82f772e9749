/*
 * Builds Windows-style locks on the C++ standard library. A critical section keeps a
 * heap-allocated recursive mutex in impl, and its owner and recursion fields mirror the lock's
 * state for whoever reads the record. A semaphore handle is a pointer to a counter guarded by a
 * mutex and a condition variable.
 */
#include "platform/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace platform {

namespace {

struct Semaphore {
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t count;
  uint32_t maximum;
};

std::recursive_mutex* LockOf(CRITICAL_SECTION* cs) {
  return static_cast<std::recursive_mutex*>(cs->impl);
}

}  // namespace

bool InitCriticalSection(CRITICAL_SECTION* cs) {
  cs->impl = new (std::nothrow) std::recursive_mutex();
  cs->owner = 0;
  cs->recursion = 0;
  return cs->impl != nullptr;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete LockOf(cs);
  cs->impl = nullptr;
  cs->owner = 0;
  cs->recursion = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  LockOf(cs)->lock();
  // Written only after the lock is held, so two entering threads cannot mix their updates.
  cs->owner = CurrentThreadId();
  ++cs->recursion;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  // This must precede the unlock, after which another thread may already be filling in the record.
  if (--cs->recursion == 0) cs->owner = 0;
  LockOf(cs)->unlock();
}

HANDLE CreateSemaphore(uint32_t initial, uint32_t maximum) {
  Semaphore* sem = new (std::nothrow) Semaphore();
  if (!sem) return nullptr;
  sem->count = initial;
  sem->maximum = maximum;
  return sem;
}

void CloseSemaphore(HANDLE handle) { delete static_cast<Semaphore*>(handle); }

bool WaitSemaphore(HANDLE handle, uint32_t timeoutMs) {
  Semaphore* sem = static_cast<Semaphore*>(handle);
  std::unique_lock<std::mutex> lock(sem->mutex);
  auto ready = [sem] { return sem->count > 0; };
  if (timeoutMs == INFINITE) {
    // The predicate runs again after each wake-up, so a spurious wake or a count taken by another
    // waiter does not let this thread through.
    sem->cv.wait(lock, ready);
  } else if (!sem->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  --sem->count;
  return true;
}

void ReleaseSemaphore(HANDLE handle) {
  Semaphore* sem = static_cast<Semaphore*>(handle);
  {
    std::lock_guard<std::mutex> lock(sem->mutex);
    if (sem->count >= sem->maximum) return;
    ++sem->count;
  }
  sem->cv.notify_one();
}

uint32_t CurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
