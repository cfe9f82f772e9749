/*
 * Implements recursive locks and counting events on one record type, so both share one path and
 * the record's kind decides what differs. The exported functions are thin fronts for a few
 * helpers, which first get at the record, either the caller's pinned one or one pinned through the
 * handle table, and then call the OSD layer. Owner and recursion are kept for locks only and
 * change only while the calling thread holds the lock. Allocation makes the object before the
 * handle becomes ready, and release goes the opposite way: not ready first, then the object, then
 * the handle.
 */
#include "sup/core/resource_lock.h"

#include <cstring>

#include "platform/sync.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/trace/trace.h"

namespace {

uint32_t CurrentThread() { return platform::CurrentThreadId(); }

// The owner is written only inside the lock but read by other threads for
// the leave check and the debugging queries.
uint32_t OwnerOf(const _tagSYSSEM* sem) { return __atomic_load_n(&sem->owner, __ATOMIC_RELAXED); }
void SetOwner(_tagSYSSEM* sem, uint32_t owner) {
  __atomic_store_n(&sem->owner, owner, __ATOMIC_RELAXED);
}

// The record of a call: the caller's pinned one, or pinned here for the
// duration of the call.
class PinnedRecord {
 public:
  // A copy would return the same pin a second time on destruction.
  PinnedRecord(const PinnedRecord&) = delete;
  PinnedRecord& operator=(const PinnedRecord&) = delete;
  PinnedRecord() = default;
  ~PinnedRecord() {
    if (pinned_) SvcPutPointer(HANDLE_TYPE_SEM, handle_, &sem_);
  }
  // A record given by the caller is used as it is: the handle is not looked up and the destructor
  // leaves the caller's pin alone. Only a pin taken here sets pinned_, so a failed lookup returns
  // nothing either.
  uint32_t Acquire(uint64_t handle, _tagSYSSEM* record) {
    if (record) {
      sem_ = record;
      return SVC_OK;
    }
    uint32_t rc = SvcGetPointer(HANDLE_TYPE_SEM, handle, &sem_);
    if (rc != SVC_OK) return rc;
    handle_ = handle;
    pinned_ = true;
    return SVC_OK;
  }
  _tagSYSSEM* get() const { return sem_; }

 private:
  uint64_t handle_ = 0;
  _tagSYSSEM* sem_ = nullptr;
  bool pinned_ = false;
};

// Recursion is touched only after the OSD lock is held, so it needs no atomics. Two nested enters
// take it to 1 and 2, and only the first stores the owner.
uint32_t EnterRecord(_tagSYSSEM* sem, uint32_t timeoutMs) {
  uint32_t rc = OsdLockSemaphore(sem, timeoutMs);
  if (rc != SVC_OK) return rc;
  if (sem->kind == SYSSEM_LOCK && ++sem->recursion == 1) SetOwner(sem, CurrentThread());
  return SVC_OK;
}

uint32_t LeaveRecord(_tagSYSSEM* sem) {
  if (!sem->initialised) return SVC_BAD_ARGUMENT;
  if (sem->kind == SYSSEM_LOCK) {
    // A relaxed read is enough: only the calling thread stores its own id, so a stale value from
    // another thread cannot match it.
    if (OwnerOf(sem) != CurrentThread()) return SVC_NOT_INITIALISED;
    // The owner is cleared while the lock is still held. After the unlock another thread may
    // already have entered and stored its id, which a late clear would wipe out.
    if (--sem->recursion == 0) SetOwner(sem, 0);
  }
  return OsdUnlockSemaphore(sem);
}

// A pin taken here lasts through the whole wait, so a release from another thread cannot free the
// record under a blocked caller.
uint32_t Enter(uint64_t handle, _tagSYSSEM* record, uint32_t timeoutMs) {
  PinnedRecord pin;
  uint32_t rc = pin.Acquire(handle, record);
  if (rc != SVC_OK) return rc;
  return EnterRecord(pin.get(), timeoutMs);
}

uint32_t Leave(uint64_t handle, _tagSYSSEM* record) {
  PinnedRecord pin;
  uint32_t rc = pin.Acquire(handle, record);
  if (rc != SVC_OK) return rc;
  return LeaveRecord(pin.get());
}

uint32_t Allocate(uint32_t kind, const char* description, uint64_t* handle, _tagSYSSEM** record) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  if (record) *record = nullptr;
  uint64_t value = 0;
  void* data = nullptr;
  uint32_t rc =
      SvcAllocateResource(HANDLE_TYPE_SEM, sizeof(_tagSYSSEM), description, &value, &data);
  if (rc != SVC_OK) return rc;
  _tagSYSSEM* sem = static_cast<_tagSYSSEM*>(data);
  // The kind must be in the record before the object is made, because the record is all that
  // OsdAllocateSemaphore gets.
  sem->kind = kind;
  rc = OsdAllocateSemaphore(sem);
  if (rc == SVC_OK) {
    // Ready comes after the object exists, so no other thread can pin a record without one. The
    // caller's pin in turn needs a ready handle.
    rc = SvcSetResourceReady(HANDLE_TYPE_SEM, value);
    if (rc == SVC_OK && record) {
      rc = SvcGetPointer(HANDLE_TYPE_SEM, value, record);
      // The handle is already visible to others here, so it is made not ready again before its
      // object goes.
      if (rc != SVC_OK) SvcSetResourceNotReady(HANDLE_TYPE_SEM, value, nullptr);
    }
    if (rc != SVC_OK) OsdReleaseSemaphore(sem);
  }
  if (rc != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_SEM, value);
    return rc;
  }
  *handle = value;
  return SVC_OK;
}

// The last step of a release: the handle is not ready and nobody pins it.
uint32_t Free(uint64_t handle, _tagSYSSEM* sem) {
  // The record is the handle's own resource data, so its object has to go before the resource
  // does.
  if (sem && sem->initialised) OsdReleaseSemaphore(sem);
  return SvcReleaseResource(HANDLE_TYPE_SEM, handle);
}

uint32_t Release(uint64_t handle, _tagSYSSEM** record) {
  if (handle == 0) return SVC_OK;
  // The caller's pin goes back first, because the next step waits for outstanding pins and would
  // otherwise wait for this one.
  if (record) {
    uint32_t rc = SvcPutPointer(HANDLE_TYPE_SEM, handle, record);
    if (rc != SVC_OK) return rc;
  }
  void* data = nullptr;
  uint32_t rc = SvcSetResourceNotReady(HANDLE_TYPE_SEM, handle, &data);
  if (rc != SVC_OK) return rc;
  return Free(handle, static_cast<_tagSYSSEM*>(data));
}

}  // namespace

uint32_t SvcAllocateResourceLock(const char* description, uint64_t* handle) {
  return Allocate(SYSSEM_LOCK, description, handle, nullptr);
}

uint32_t SvcAllocateSignalEvent(const char* description, uint64_t* handle) {
  return Allocate(SYSSEM_EVENT, description, handle, nullptr);
}

uint32_t SvcAllocateResourceLockEx(const char* description, uint64_t* handle, _tagSYSSEM** record) {
  return Allocate(SYSSEM_LOCK, description, handle, record);
}

uint32_t SvcAllocateSignalEventEx(const char* description, uint64_t* handle, _tagSYSSEM** record) {
  return Allocate(SYSSEM_EVENT, description, handle, record);
}

uint32_t SvcReleaseResourceLock(uint64_t handle) { return Release(handle, nullptr); }
uint32_t SvcReleaseSignalEvent(uint64_t handle) { return Release(handle, nullptr); }
uint32_t SvcReleaseResourceLockEx(uint64_t handle, _tagSYSSEM** record) {
  return Release(handle, record);
}
uint32_t SvcReleaseSignalEventEx(uint64_t handle, _tagSYSSEM** record) {
  return Release(handle, record);
}

uint32_t SvcLockResource(uint64_t handle) { return Enter(handle, nullptr, INFINITE); }
uint32_t SvcLockResourceEx(uint64_t handle, _tagSYSSEM* record) {
  return Enter(handle, record, INFINITE);
}
uint32_t SvcWaitForEvent(uint64_t handle) { return Enter(handle, nullptr, INFINITE); }
uint32_t SvcWaitForEventEx(uint64_t handle, _tagSYSSEM* record) {
  return Enter(handle, record, INFINITE);
}
uint32_t SvcWaitForEventWithTimeout(uint64_t handle, uint32_t timeoutMs) {
  return Enter(handle, nullptr, timeoutMs);
}
uint32_t SvcWaitForEventWithTimeoutEx(uint64_t handle, _tagSYSSEM* record, uint32_t timeoutMs) {
  return Enter(handle, record, timeoutMs);
}

uint32_t SvcUnlockResource(uint64_t handle) { return Leave(handle, nullptr); }
uint32_t SvcUnlockResourceEx(uint64_t handle, _tagSYSSEM* record) { return Leave(handle, record); }
uint32_t SvcUnlockResourceExEx(uint64_t handle, _tagSYSSEM* record) {
  return Leave(handle, record);
}
uint32_t SvcSignalEvent(uint64_t handle) { return Leave(handle, nullptr); }
uint32_t SvcSignalEventEx(uint64_t handle, _tagSYSSEM* record) { return Leave(handle, record); }

// Holding three levels gives a count of 3 and three leaves, the last of which clears the owner. An
// event never gets an owner, so it is turned away by the owner check. Recursion is read only after
// that check, since other threads may be changing it until then.
uint32_t SvcReWindResourceLockEx(uint64_t handle, _tagSYSSEM* record, uint32_t* count) {
  if (!count) return SVC_BAD_ARGUMENT;
  PinnedRecord pin;
  uint32_t rc = pin.Acquire(handle, record);
  if (rc != SVC_OK) return rc;
  _tagSYSSEM* sem = pin.get();
  if (OwnerOf(sem) != CurrentThread()) return SVC_NOT_INITIALISED;
  *count = static_cast<uint32_t>(sem->recursion);
  for (uint32_t i = *count; i > 0; --i) {
    rc = LeaveRecord(sem);
    if (rc != SVC_OK) return rc;
  }
  return SVC_OK;
}

// Counterpart of the rewind, fed with its count. Only the first round can block on another thread;
// the rest nest in a lock already held. A count of 0 enters nothing.
uint32_t SvcFastForwardResourceLockEx(uint64_t handle, _tagSYSSEM* record, uint32_t count) {
  PinnedRecord pin;
  uint32_t rc = pin.Acquire(handle, record);
  if (rc != SVC_OK) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    rc = EnterRecord(pin.get(), INFINITE);
    if (rc != SVC_OK) return rc;
  }
  return SVC_OK;
}

// The answer about another thread is a snapshot and may be out of date on return.
uint32_t DbgGetLockingThreadId(uint64_t handle) {
  PinnedRecord pin;
  if (pin.Acquire(handle, nullptr) != SVC_OK) return 0xFFFFFFFFu;
  return pin.get()->kind == SYSSEM_LOCK ? OwnerOf(pin.get()) : 0;
}

uint32_t DbgIsSemLockedByMe(uint64_t handle) {
  PinnedRecord pin;
  if (pin.Acquire(handle, nullptr) != SVC_OK) return 0;
  const _tagSYSSEM* sem = pin.get();
  return sem->kind == SYSSEM_LOCK && OwnerOf(sem) == CurrentThread() ? 1 : 0;
}

// For records without a handle, used through the Ex forms. The clearing leaves the lock free with
// recursion 0, but it would also lose the object of a record already in use.
uint32_t PrvInitializeSemaphore(uint32_t kind, _tagSYSSEM* sem) {
  if (!sem) return SVC_BAD_ARGUMENT;
  std::memset(sem, 0, sizeof *sem);
  sem->kind = kind;
  return OsdAllocateSemaphore(sem);
}

uint32_t PrvDeleteSemaphore(_tagSYSSEM* sem) {
  if (!sem) return SVC_BAD_ARGUMENT;
  uint32_t rc = OsdReleaseSemaphore(sem);
  // Cleared whatever the result, so a later leave on this record returns SVC_BAD_ARGUMENT.
  sem->initialised = 0;
  return rc;
}

uint32_t PrvDeinitResourceLocks() {
  uint64_t handle = 0;
  // The walk goes on from the handle just handled, even when the body has released it. Events are
  // reported too, as they share the handle type.
  while (SvcGetNextResource(HANDLE_TYPE_SEM, &handle) == SVC_OK) {
    _tagSYSHINFO info;
    SvcGetResourceInfo(HANDLE_TYPE_SEM, handle, &info);
    Msg(RESOURCE, "Sup: The semaphore %s was not released", info.description);
    // A lock pinned now is pinned for its owner's life (a TQ::YMutex pins
    // its lock while it lives), so no wait would end: it stays with its
    // owner, for the handle table's shutdown report. One being made or
    // released on another thread right now is left to that thread.
    void* data = nullptr;
    const uint32_t rc = SvcSetResourceNotReadyEx(HANDLE_TYPE_SEM, handle, &data);
    if (rc == SVC_HANDLE_IN_USE)
      Msg(CRITICAL,
          "Sup: The semaphore %s is still in use (referenced %ld times), left to its owner",
          info.description, info.referenceCount);
    else if (rc == SVC_OK)
      Free(handle, static_cast<_tagSYSSEM*>(data));
  }
  return SVC_OK;
}
