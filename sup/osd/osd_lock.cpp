/*
 * Puts one interface over two kinds of lock, with the record's kind choosing the platform object
 * in each call. The initialised flag guards the record: allocation sets it last, release clears
 * it, and the other calls refuse a record without it.
 */
#include "sup/osd/osd_lock.h"

#include "platform/sync.h"
#include "sup/core/status.h"

namespace {
const uint32_t kSemaphoreMaximum = 0x8000;
const uint32_t kSemaphoreNotCreated = 34;
}  // namespace

uint32_t OsdAllocateSemaphore(_tagSYSSEM* sem) {
  if (sem->kind == SYSSEM_LOCK) {
    if (!platform::InitCriticalSection(&sem->section)) return SVC_OUT_OF_MEMORY;
  } else {
    // The count starts at 0, so the first wait blocks until some thread calls OsdUnlockSemaphore.
    sem->semaphore = platform::CreateSemaphore(0, kSemaphoreMaximum);
    if (!sem->semaphore) return kSemaphoreNotCreated;
  }
  sem->owner = 0;
  sem->recursion = 0;
  sem->initialised = 1;
  return SVC_OK;
}

uint32_t OsdReleaseSemaphore(_tagSYSSEM* sem) {
  if (!sem->initialised) return SVC_BAD_ARGUMENT;
  if (sem->kind == SYSSEM_LOCK) {
    platform::DeleteCriticalSection(&sem->section);
  } else {
    platform::CloseSemaphore(sem->semaphore);
    sem->semaphore = nullptr;
  }
  sem->initialised = 0;
  return SVC_OK;
}

uint32_t OsdLockSemaphore(_tagSYSSEM* sem, uint32_t timeoutMs) {
  if (!sem->initialised) return SVC_BAD_ARGUMENT;
  if (sem->kind == SYSSEM_LOCK) {
    platform::EnterCriticalSection(&sem->section);
    return SVC_OK;
  }
  return platform::WaitSemaphore(sem->semaphore, timeoutMs) ? SVC_OK : SVC_TIMEOUT;
}

uint32_t OsdUnlockSemaphore(_tagSYSSEM* sem) {
  if (!sem->initialised) return SVC_BAD_ARGUMENT;
  // A critical section must be left by the thread that entered it, whereas a semaphore may be
  // released by another thread.
  if (sem->kind == SYSSEM_LOCK)
    platform::LeaveCriticalSection(&sem->section);
  else
    platform::ReleaseSemaphore(sem->semaphore);
  return SVC_OK;
}

uint32_t OsdInitializeSemaphore() { return SVC_OK; }
uint32_t OsdDeinitializeSemaphore() { return SVC_OK; }
uint32_t OsdInitializeMemory() { return SVC_OK; }
uint32_t OsdDeinitializeMemory() { return SVC_OK; }
