// Operating-system layer of the lock records: create, enter, leave and
// delete a critical section (kind 1) or a counting semaphore (kind 2).
// The caller sets the record's kind before OsdAllocateSemaphore.
#pragma once

#include "sup/core/lock_record.h"

// Kind 1 makes a critical section; any other kind a semaphore with count 0
// and maximum 0x8000. 34 when the semaphore cannot be made.
SVCAPI uint32_t OsdAllocateSemaphore(_tagSYSSEM* sem);
// Deletes the object; 36 when the record was never created.
SVCAPI uint32_t OsdReleaseSemaphore(_tagSYSSEM* sem);
// Enters the critical section (no time-out applies), or waits on the
// semaphore at most timeoutMs (INFINITE: no limit): 216 on time-out.
// 36 when not created.
SVCAPI uint32_t OsdLockSemaphore(_tagSYSSEM* sem, uint32_t timeoutMs);
// Leaves the critical section or releases the semaphore by one. 36 when not
// created.
SVCAPI uint32_t OsdUnlockSemaphore(_tagSYSSEM* sem);

// Basic Services hooks of the lock and memory layers; no work.
SVCAPI uint32_t OsdInitializeSemaphore();
SVCAPI uint32_t OsdDeinitializeSemaphore();
SVCAPI uint32_t OsdInitializeMemory();
SVCAPI uint32_t OsdDeinitializeMemory();
