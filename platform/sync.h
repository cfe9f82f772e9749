// Host synchronisation objects behind the lock records: a recursive lock
// (the critical section) and a counting semaphore with a maximum count.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// Critical sections. Init makes the host lock; Delete frees it.
bool InitCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Counting semaphores: initial count, maximum count. Null when it cannot
// be made.
HANDLE CreateSemaphore(uint32_t initial, uint32_t maximum);
void CloseSemaphore(HANDLE sem);
// Waits at most timeoutMs (INFINITE: no limit); false on time-out.
bool WaitSemaphore(HANDLE sem, uint32_t timeoutMs);
// Adds one to the count; a release beyond the maximum is dropped.
void ReleaseSemaphore(HANDLE sem);

// The calling thread's id as the agent sees it (never 0).
uint32_t CurrentThreadId();

}  // namespace platform
