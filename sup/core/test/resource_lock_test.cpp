/*
 * Checks the semaphore record behind two kinds of object: recursive locks with an owning thread,
 * and events that count signals. Tests allocate a handle, use it alone or together with its record
 * pointer, and release it at the end. Ownership rules need a second thread, which OnOtherThread or
 * a std::async waiter supplies. Other tests use a record without a handle, stale handles, and a
 * shutdown with objects still allocated.
 */
#include "sup/core/resource_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/trace/trace.h"
#include "support/handle_runtime.h"
#include "support/trace_capture.h"

namespace {

// Upper limit for waits that should end quickly; reaching it means a hang, not a slow machine.
const auto kBound = std::chrono::seconds(10);

class ResourceLockTest : public HandleRuntimeTest {
 protected:
  ResourceLockTest() : HandleRuntimeTest(HANDLE_TYPE_SEM) {}

  // Returns the reference before the caller reads the record, so the result may be used only while
  // the handle stays allocated. The pointer is copied first because SvcPutPointer gets the address
  // of data.
  _tagSYSSEM* Record(uint64_t handle) {
    void* data = nullptr;
    EXPECT_EQ(SvcGetPointer(HANDLE_TYPE_SEM, handle, &data), 0u);
    _tagSYSSEM* sem = static_cast<_tagSYSSEM*>(data);
    EXPECT_EQ(SvcPutPointer(HANDLE_TYPE_SEM, handle, &data), 0u);
    return sem;
  }
};

// Runs fn on another thread and gives its result, within the bound.
template <typename Fn>
uint32_t OnOtherThread(Fn fn) {
  auto result = std::async(std::launch::async, fn);
  // The failure is recorded before returning, because destroying a std::async future waits for its
  // thread to end.
  if (result.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "other thread did not finish";
    return 0xDEAD;
  }
  return result.get();
}

TEST_F(ResourceLockTest, RecursiveLockRewindsAndFastForwardsExactly) {
  uint64_t lock = 0;
  _tagSYSSEM* sem = nullptr;
  ASSERT_EQ(SvcAllocateResourceLockEx("Sup: Test Lock", &lock, &sem), 0u);
  ASSERT_NE(sem, nullptr);
  const uint32_t me = platform::CurrentThreadId();

  for (int i = 0; i < 3; ++i) ASSERT_EQ(SvcLockResourceEx(lock, sem), 0u);
  EXPECT_EQ(sem->recursion, 3);
  EXPECT_EQ(DbgGetLockingThreadId(lock), me);
  EXPECT_EQ(DbgIsSemLockedByMe(lock), 1u);

  uint32_t count = 0;
  // Gives up all three levels at once and reports how many there were, the number needed later to
  // restore them.
  ASSERT_EQ(SvcReWindResourceLockEx(lock, sem, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DbgGetLockingThreadId(lock), 0u);
  // Free for others now; they give up no level they do not hold.
  EXPECT_EQ(OnOtherThread([lock] {
              uint32_t rc = SvcLockResource(lock);
              uint32_t none = 0;
              if (rc == 0) rc = SvcUnlockResource(lock);
              // This thread has already left the lock, so it has no level to rewind; any other
              // answer turns rc into 1 and fails the outer check.
              if (rc == 0 && SvcReWindResourceLockEx(lock, nullptr, &none) != SVC_NOT_INITIALISED)
                rc = 1;
              return rc;
            }),
            0u);
  ASSERT_EQ(SvcReWindResourceLockEx(lock, sem, &count), SVC_NOT_INITIALISED);

  // Takes the lock again at depth 3, so exactly three unlocks succeed below and the fourth is
  // refused.
  ASSERT_EQ(SvcFastForwardResourceLockEx(lock, sem, 3), 0u);
  EXPECT_EQ(sem->recursion, 3);
  EXPECT_EQ(DbgGetLockingThreadId(lock), me);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SvcUnlockResourceExEx(lock, sem), 0u);
  EXPECT_EQ(SvcUnlockResourceEx(lock, sem), SVC_NOT_INITIALISED);

  EXPECT_EQ(SvcReleaseResourceLockEx(lock, &sem), 0u);
  EXPECT_EQ(sem, nullptr);
}

TEST_F(ResourceLockTest, LeaveByAnotherThreadIsRefusedAndTheHolderKeepsTheLock) {
  uint64_t lock = 0;
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Test Lock", &lock), 0u);
  ASSERT_EQ(SvcLockResource(lock), 0u);
  // The lock is recursive and tied to its thread, so only a second thread can show the refusal.
  EXPECT_EQ(OnOtherThread([lock] { return SvcUnlockResource(lock); }), SVC_NOT_INITIALISED);
  EXPECT_EQ(OnOtherThread([lock] { return DbgIsSemLockedByMe(lock); }), 0u);
  EXPECT_EQ(DbgGetLockingThreadId(lock), platform::CurrentThreadId());
  // The refused unlock must not have used up a level either.
  EXPECT_EQ(Record(lock)->recursion, 1);
  EXPECT_EQ(SvcUnlockResource(lock), 0u);
  EXPECT_EQ(SvcReleaseResourceLock(lock), 0u);
}

TEST_F(ResourceLockTest, TimeOutOfALockIsIgnored) {
  uint64_t lock = 0;
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Test Lock", &lock), 0u);
  ASSERT_EQ(SvcLockResource(lock), 0u);
  // The waiter unlocks on its own thread, since a lock can be left only by the thread that holds
  // it.
  auto waiter = std::async(std::launch::async, [lock] {
    uint32_t rc = SvcWaitForEventWithTimeout(lock, 1);
    if (rc == 0) rc = SvcUnlockResource(lock);
    return rc;
  });
  // Far beyond the 1 ms asked for, the other thread is still waiting.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Only this unlock lets the waiter through; it then returns 0, not SVC_TIMEOUT.
  EXPECT_EQ(SvcUnlockResource(lock), 0u);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0u);
  EXPECT_EQ(SvcReleaseResourceLock(lock), 0u);
}

TEST_F(ResourceLockTest, SignalsAreCountedAndAWaitTimesOut) {
  uint64_t event = 0;
  _tagSYSSEM* sem = nullptr;
  ASSERT_EQ(SvcAllocateSignalEventEx("Sup: Test Event", &event, &sem), 0u);
  // Two signals, one by handle and one with the record pointer, add up on the same event: two
  // waits succeed at once and the third finds none left.
  EXPECT_EQ(SvcSignalEvent(event), 0u);
  EXPECT_EQ(SvcSignalEventEx(event, sem), 0u);
  EXPECT_EQ(SvcWaitForEventWithTimeout(event, 0), 0u);
  EXPECT_EQ(SvcWaitForEventWithTimeoutEx(event, sem, 0), 0u);
  EXPECT_EQ(SvcWaitForEventWithTimeout(event, 0), SVC_TIMEOUT);
  // A successful wait on an event makes nobody its holder.
  EXPECT_EQ(DbgGetLockingThreadId(event), 0u);
  EXPECT_EQ(SvcReleaseSignalEventEx(event, &sem), 0u);
}

TEST_F(ResourceLockTest, SignalFromOneThreadWakesAWaiterOnAnother) {
  uint64_t event = 0;
  uint64_t done = 0;
  ASSERT_EQ(SvcAllocateSignalEvent("Sup: Test Event", &event), 0u);
  ASSERT_EQ(SvcAllocateSignalEvent("Sup: Test Done", &done), 0u);
  auto waiter = std::async(std::launch::async, [event, done] {
    uint32_t rc = SvcWaitForEvent(event);
    SvcSignalEvent(done);
    return rc;
  });
  // May run before the waiter has begun to wait; the signal is counted, so it is not lost.
  EXPECT_EQ(SvcSignalEvent(event), 0u);
  EXPECT_EQ(SvcWaitForEventWithTimeout(done, 10000), 0u);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0u);
  // Released only after the waiter's result is in, when it no longer touches either event.
  EXPECT_EQ(SvcReleaseSignalEvent(event), 0u);
  EXPECT_EQ(SvcReleaseSignalEvent(done), 0u);
}

TEST_F(ResourceLockTest, TheRecordsKindDecidesWhatAnOperationDoes) {
  uint64_t lock = 0;
  uint64_t event = 0;
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Test Lock", &lock), 0u);
  ASSERT_EQ(SvcAllocateSignalEvent("Sup: Test Event", &event), 0u);
  // Raising a lock leaves it.
  ASSERT_EQ(SvcWaitForEvent(lock), 0u);
  EXPECT_EQ(DbgIsSemLockedByMe(lock), 1u);
  EXPECT_EQ(SvcSignalEvent(lock), 0u);
  EXPECT_EQ(DbgGetLockingThreadId(lock), 0u);
  // Unlocking an event raises it; locking it takes the signal.
  EXPECT_EQ(SvcUnlockResource(event), 0u);
  EXPECT_EQ(SvcLockResource(event), 0u);
  // The lock call used up the one signal that the unlock call raised.
  EXPECT_EQ(SvcWaitForEventWithTimeout(event, 0), SVC_TIMEOUT);
  EXPECT_EQ(SvcReleaseResourceLock(lock), 0u);
  EXPECT_EQ(SvcReleaseSignalEvent(event), 0u);
}

TEST_F(ResourceLockTest, ReleaseFormsAndBadHandles) {
  // Handle 0 counts as nothing to release and succeeds, unlike a stale handle below.
  EXPECT_EQ(SvcReleaseResourceLock(0), 0u);
  EXPECT_EQ(SvcReleaseSignalEvent(0), 0u);
  _tagSYSSEM* none = nullptr;
  EXPECT_EQ(SvcReleaseResourceLockEx(0, &none), 0u);
  EXPECT_EQ(SvcReleaseSignalEventEx(0, &none), 0u);

  uint64_t lock = 0;
  _tagSYSSEM* sem = nullptr;
  ASSERT_EQ(SvcAllocateResourceLockEx("Sup: Test Lock", &lock, &sem), 0u);
  uint32_t refs = 0;
  // Handing out the record pointer besides the handle takes no extra reference, so the count is 1.
  SvcGetResourceReferenceCount(HANDLE_TYPE_SEM, lock, &refs);
  EXPECT_EQ(refs, 1u);
  // A pointer that is not the record: nothing else happens.
  _tagSYSSEM other{};
  _tagSYSSEM* wrong = &other;
  EXPECT_EQ(SvcReleaseResourceLockEx(lock, &wrong), SVC_NOT_HANDLE_DATA);
  // The refused release left the lock usable and still allocated.
  EXPECT_EQ(SvcLockResourceEx(lock, sem), 0u);
  EXPECT_EQ(SvcUnlockResourceEx(lock, sem), 0u);
  EXPECT_EQ(SvcReleaseResourceLockEx(lock, &sem), 0u);

  // Gone: every form reports the stale handle.
  EXPECT_EQ(SvcLockResource(lock), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcSignalEvent(lock), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcReleaseResourceLock(lock), SVC_BAD_HANDLE);
  // An unknown handle gives 0xFFFFFFFF, which keeps it apart from 0, a lock that nobody holds.
  EXPECT_EQ(DbgGetLockingThreadId(lock), 0xFFFFFFFFu);
  EXPECT_EQ(DbgIsSemLockedByMe(lock), 0u);
  // The type sits in the upper 32 bits of a handle, so this one is rejected for its type; the cast
  // widens the value before the shift.
  EXPECT_EQ(SvcLockResource(static_cast<uint64_t>(HANDLE_TYPE_TIMER) << 32 | 0x00802001u),
            SVC_WRONG_HANDLE_TYPE);
}

TEST_F(ResourceLockTest, StaticRecordLivesFromInitialiseToDelete) {
  _tagSYSSEM sem;
  // Filled with junk so that the zeros checked below must come from PrvInitializeSemaphore, which
  // may not rely on a cleared record.
  std::memset(&sem, 0xAB, sizeof sem);
  ASSERT_EQ(PrvInitializeSemaphore(SYSSEM_LOCK, &sem), 0u);
  EXPECT_EQ(sem.initialised, 1u);
  EXPECT_EQ(sem.owner, 0u);
  EXPECT_EQ(sem.recursion, 0);
  EXPECT_EQ(OsdLockSemaphore(&sem, INFINITE), 0u);
  EXPECT_EQ(OsdUnlockSemaphore(&sem), 0u);
  EXPECT_EQ(PrvDeleteSemaphore(&sem), 0u);
  EXPECT_EQ(sem.initialised, 0u);
  // The first delete cleared initialised, so a second one is refused.
  EXPECT_EQ(PrvDeleteSemaphore(&sem), SVC_BAD_ARGUMENT);

  // After a delete the same storage can be set up again, even as the other kind.
  ASSERT_EQ(PrvInitializeSemaphore(SYSSEM_EVENT, &sem), 0u);
  EXPECT_EQ(OsdUnlockSemaphore(&sem), 0u);
  EXPECT_EQ(OsdLockSemaphore(&sem, 0), 0u);
  EXPECT_EQ(OsdLockSemaphore(&sem, 0), SVC_TIMEOUT);
  EXPECT_EQ(PrvDeleteSemaphore(&sem), 0u);
}

TEST_F(ResourceLockTest, ShutdownReportsAndFreesEveryRemainingLock) {
  TraceCapture trace({RESOURCE});
  uint64_t lock = 0;
  uint64_t event = 0;
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Forgotten Lock", &lock), 0u);
  ASSERT_EQ(SvcAllocateSignalEvent("Sup: Forgotten Event", &event), 0u);
  // Leftover objects are reported in the order they were allocated, yet the call still returns 0.
  EXPECT_EQ(PrvDeinitResourceLocks(), 0u);
  EXPECT_EQ(trace.Texts(),
            (std::vector<std::string>{"Sup: The semaphore Sup: Forgotten Lock was not released",
                                      "Sup: The semaphore Sup: Forgotten Event was not released"}));
  // Starts at 1 so that the 0 below must have been written by the call.
  uint32_t count = 1;
  EXPECT_EQ(SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SvcLockResource(lock), SVC_BAD_HANDLE);
}

}  // namespace
