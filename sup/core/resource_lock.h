// Resource locks (recursive, owned by one thread) and signal events
// (counting semaphores, initial 0, maximum 0x8000) behind handles of type
// SEM (0x20001). The record is a _tagSYSSEM; the Ex forms take the record
// pointer the caller holds pinned and skip the handle table (a null record
// pointer falls back to the handle). Which object an operation uses follows
// the record's kind: locking an event waits for it, unlocking an event
// raises it; a time-out given for a resource lock is ignored.
//
// Status codes: 0; handle-table codes (3, 4, 5, 8) unchanged; 3 leave or
// rewind by a thread that does not own the lock; 34 semaphore not made;
// 36 the record's object does not exist; 216 a wait timed out.
#pragma once

#include "sup/core/lock_record.h"

// Create a lock or event; *handle is 0 on failure. The Ex forms also return
// the record pinned in *record (a null record behaves as the plain form).
SVCAPI uint32_t SvcAllocateResourceLock(const char* description, uint64_t* handle);
SVCAPI uint32_t SvcAllocateSignalEvent(const char* description, uint64_t* handle);
SVCAPI uint32_t SvcAllocateResourceLockEx(const char* description, uint64_t* handle,
                                          _tagSYSSEM** record);
SVCAPI uint32_t SvcAllocateSignalEventEx(const char* description, uint64_t* handle,
                                         _tagSYSSEM** record);

// Free the object after every other pin is returned. Handle 0 returns 0. The
// Ex forms first return the caller's pin (clearing *record); when that fails
// its code is returned and nothing else happens.
SVCAPI uint32_t SvcReleaseResourceLock(uint64_t handle);
SVCAPI uint32_t SvcReleaseSignalEvent(uint64_t handle);
SVCAPI uint32_t SvcReleaseResourceLockEx(uint64_t handle, _tagSYSSEM** record);
SVCAPI uint32_t SvcReleaseSignalEventEx(uint64_t handle, _tagSYSSEM** record);

// Enter a lock / wait for a signal (INFINITE: no limit).
SVCAPI uint32_t SvcLockResource(uint64_t handle);
SVCAPI uint32_t SvcLockResourceEx(uint64_t handle, _tagSYSSEM* record);
SVCAPI uint32_t SvcWaitForEvent(uint64_t handle);
SVCAPI uint32_t SvcWaitForEventEx(uint64_t handle, _tagSYSSEM* record);
SVCAPI uint32_t SvcWaitForEventWithTimeout(uint64_t handle, uint32_t timeoutMs);
SVCAPI uint32_t SvcWaitForEventWithTimeoutEx(uint64_t handle, _tagSYSSEM* record,
                                             uint32_t timeoutMs);

// Leave a lock (3 when the caller is not its owner) / raise a signal once.
SVCAPI uint32_t SvcUnlockResource(uint64_t handle);
SVCAPI uint32_t SvcUnlockResourceEx(uint64_t handle, _tagSYSSEM* record);
SVCAPI uint32_t SvcUnlockResourceExEx(uint64_t handle, _tagSYSSEM* record);
SVCAPI uint32_t SvcSignalEvent(uint64_t handle);
SVCAPI uint32_t SvcSignalEventEx(uint64_t handle, _tagSYSSEM* record);

// Give up every level the calling thread holds, storing how many in *count
// (3 when it is not the owner), and enter the lock count times again.
SVCAPI uint32_t SvcReWindResourceLockEx(uint64_t handle, _tagSYSSEM* record, uint32_t* count);
SVCAPI uint32_t SvcFastForwardResourceLockEx(uint64_t handle, _tagSYSSEM* record, uint32_t count);

// The owning thread's id (0 when free, always 0 for an event), or
// 0xFFFFFFFF when the handle cannot be pinned.
SVCAPI uint32_t DbgGetLockingThreadId(uint64_t handle);
// Non-zero when the calling thread owns the lock.
SVCAPI uint32_t DbgIsSemLockedByMe(uint64_t handle);

// Static lock records: clear, set the kind, create the object (initialised
// on success); delete it and mark the record uninitialised.
SVCAPI uint32_t PrvInitializeSemaphore(uint32_t kind, _tagSYSSEM* sem);
SVCAPI uint32_t PrvDeleteSemaphore(_tagSYSSEM* sem);

// Shutdown of the lock layer: reports ("Sup: The semaphore %s was not
// released", level RESOURCE) and frees every SEM handle still allocated.
SVCAPI uint32_t PrvDeinitResourceLocks();
