/*
 * Exercises the handle table from allocation to shutdown. A handle is allocated not ready, made
 * ready, pinned and unpinned through SvcGetPointer and SvcPutPointer, set not ready again and then
 * released; the tests check both this order and the refusals outside it. The fixture swaps the
 * clock used for waiting with a fake one, so minutes of waiting pass at once. It shares its state
 * through globals, and its tear-down fails a test that leaves handles behind.
 */
#include "sup/core/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/osd/osd_memory.h"
#include "sup/trace/trace.h"
#include "support/trace_capture.h"

namespace {

// Instance (0x10001) and timer (0x10002) belong to the same group and share one table; connection
// (0x40001) is in another group with its own. Many tests below rest on this choice.
const uint32_t kInstance = HANDLE_TYPE_INSTANCE;
const uint32_t kTimer = HANDLE_TYPE_TIMER;
const uint32_t kConnection = HANDLE_TYPE_CONNECTION;

// A handle has its type in the upper half. The lower half packs the bucket from bit 23, the slot
// in bits 13 to 22 and a sequence number in bits 0 to 12.
uint32_t Low(uint64_t handle) { return static_cast<uint32_t>(handle); }
uint32_t High(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }

// A clock that only moves when the code under test pauses; an optional
// action runs at each pause (a test's stand-in for another thread).
uint64_t g_now = 0;
// Counts the waiting steps, so tests can check the step length as well as the total time.
uint32_t g_pauses = 0;
std::function<void()> g_onPause;

uint64_t FakeClock() { return g_now; }
// Time moves before the action runs, so the action sees the clock as it stands after the pause.
void FakePause(uint32_t ms) {
  g_now += ms;
  ++g_pauses;
  if (g_onPause) g_onPause();
}

// The memory list must exist before the handle tables, which allocate their buckets from it, and
// is taken down after them.
class HandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    g_now = 0;
    g_pauses = 0;
    g_onPause = nullptr;
    // A leaked not-ready handle must not stall the shutdown for real.
    PrvSetHandleWaitClock(FakeClock, FakePause);
  }
  void TearDown() override {
    // Starts at 1 so that a call which leaves it unwritten fails the check below.
    uint32_t count = 1;
    EXPECT_EQ(SvcGetTotalAllocatedResourceCount(&count), 0u);
    EXPECT_EQ(count, 0u) << "test leaked handles";
    PrvDeinitHandleTables();
    // Restored only after the tables are gone, because their shutdown may still wait on the clock.
    PrvSetHandleWaitClock(nullptr, nullptr);
    g_onPause = nullptr;
    PrvDeinitMemoryList();
  }

  // A handle with caller data, made ready.
  uint64_t Ready(uint32_t type, void* data) {
    uint64_t handle = 0;
    // With size 0 nothing is allocated for the caller: the pointer passed in through data becomes
    // the handle's data.
    EXPECT_EQ(SvcAllocateResource(type, 0, nullptr, &handle, &data), 0u);
    EXPECT_EQ(SvcSetResourceReady(type, handle), 0u);
    return handle;
  }

  void Free(uint32_t type, uint64_t handle) {
    // The result is ignored so that a handle which is already not ready can be freed here too. A
    // handle that is still pinned would make this call wait.
    SvcSetResourceNotReady(type, handle, nullptr);
    EXPECT_EQ(SvcReleaseResource(type, handle), 0u);
  }
};

TEST_F(HandleTableTest, FirstHandleIsBucketOneSlotOneAndReuseBumpsSequence) {
  uint64_t first = 0;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &first, nullptr), 0u);
  // 0x00802001 is bucket 1 (0x00800000), slot 1 (0x2000) and sequence 1. Bucket 0 and slot 0 are
  // not used, so the lower half of a valid handle is not zero.
  EXPECT_EQ(Low(first), 0x00802001u);
  EXPECT_EQ(High(first), kInstance);
  ASSERT_EQ(SvcReleaseResource(kInstance, first), 0u);

  uint64_t again = 0;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &again, nullptr), 0u);
  // Same bucket and slot with the sequence raised to 2, which is how the table tells the old
  // handle from the new one.
  EXPECT_EQ(Low(again), 0x00802002u);
  // The old value is stale now.
  EXPECT_EQ(SvcSetResourceReady(kInstance, first), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcReleaseResource(kInstance, again), 0u);
}

TEST_F(HandleTableTest, BucketsFillInOrderAndFreedSlotsComeBackLastInFirstOut) {
  // One more than the 1023 slots of a bucket, so that the last handle has to open bucket 2.
  std::vector<uint64_t> handles(1024);
  for (uint64_t& handle : handles)
    ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &handle, nullptr), 0u);
  EXPECT_EQ(Low(handles[1022]), 1u << 23 | 1023u << 13 | 1u);
  // Bucket 2 gives 0x01000000, slot 1 gives 0x2000, and the sequence is 1.
  EXPECT_EQ(Low(handles[1023]), 0x01002001u);

  EXPECT_EQ(SvcReleaseResource(kInstance, handles[5]), 0u);
  EXPECT_EQ(SvcReleaseResource(kInstance, handles[7]), 0u);
  uint64_t reused = 0;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &reused, nullptr), 0u);
  // Slot 7 was freed last, so it comes back first, one sequence number higher.
  EXPECT_EQ(Low(reused), Low(handles[7]) + 1);
  handles[7] = reused;
  // Releasing handle 0 succeeds, so the loop at the end needs no special case for this entry.
  handles[5] = 0;

  uint32_t count = 0;
  EXPECT_EQ(SvcGetResourceCountOfType(kInstance, &count), 0u);
  // 1024 allocated, two released and one taken again.
  EXPECT_EQ(count, 1023u);
  for (uint64_t handle : handles) EXPECT_EQ(SvcReleaseResource(kInstance, handle), 0u);
}

// Follows one handle through its states and tries the forbidden step in each: pinning before it is
// ready, releasing while ready, and setting it not ready while pinned.
TEST_F(HandleTableTest, LifecycleGuardsPinsReadinessAndRelease) {
  int object = 0;
  uint64_t handle = 0;
  void* data = &object;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &handle, &data), 0u);

  void* pinned = nullptr;
  EXPECT_EQ(SvcGetPointer(kInstance, handle, &pinned), SVC_HANDLE_NOT_READY);
  EXPECT_EQ(SvcSetResourceReady(kInstance, handle), 0u);
  EXPECT_EQ(SvcSetResourceReady(kInstance, handle), SVC_HANDLE_READY);

  // A ready handle cannot be released and stays usable.
  EXPECT_EQ(SvcReleaseResource(kInstance, handle), SVC_HANDLE_READY);
  ASSERT_EQ(SvcGetPointer(kInstance, handle, &pinned), 0u);
  EXPECT_EQ(pinned, &object);

  // Unpinning with some other pointer changes nothing.
  int other = 0;
  void* wrong = &other;
  // The pointer serves as proof of the pin. A mismatch leaves both the reference count and the
  // caller's pointer as they were.
  EXPECT_EQ(SvcPutPointer(kInstance, handle, &wrong), SVC_NOT_HANDLE_DATA);
  EXPECT_EQ(wrong, &other);
  uint32_t refs = 0;
  EXPECT_EQ(SvcGetResourceReferenceCount(kInstance, handle, &refs), 0u);
  EXPECT_EQ(refs, 1u);

  // The non-waiting form refuses while pinned and leaves the handle ready.
  void* out = nullptr;
  // The data pointer is handed out even though the call refuses.
  EXPECT_EQ(SvcSetResourceNotReadyEx(kInstance, handle, &out), SVC_HANDLE_IN_USE);
  EXPECT_EQ(out, &object);
  void* second = nullptr;
  EXPECT_EQ(SvcGetPointer(kInstance, handle, &second), 0u);
  EXPECT_EQ(SvcPutPointer(kInstance, handle, &second), 0u);

  EXPECT_EQ(SvcPutPointer(kInstance, handle, &pinned), 0u);
  // A successful unpin clears the caller's pointer, so it cannot be used by mistake afterwards.
  EXPECT_EQ(pinned, nullptr);
  EXPECT_EQ(SvcSetResourceNotReadyEx(kInstance, handle, nullptr), 0u);
  // Only one caller can move the handle from ready to not ready; a second one learns here that it
  // came too late.
  EXPECT_EQ(SvcSetResourceNotReady(kInstance, handle, nullptr), SVC_HANDLE_NOT_READY);
  EXPECT_EQ(SvcGetPointer(kInstance, handle, &pinned), SVC_HANDLE_NOT_READY);
  EXPECT_EQ(SvcReleaseResource(kInstance, handle), 0u);

  EXPECT_EQ(SvcGetPointer(kInstance, handle, &pinned), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcReleaseResource(kInstance, handle), SVC_BAD_HANDLE);
  // The null handle is accepted, unlike the stale one above.
  EXPECT_EQ(SvcReleaseResource(kInstance, 0), 0u);
}

TEST_F(HandleTableTest, TypeAndValueChecks) {
  int object = 0;
  uint64_t instance = Ready(kInstance, &object);
  // Without the upper half the handle no longer says its type, so the type argument alone picks
  // the table.
  uint64_t lowOnly = Low(instance);
  // The literal handles differ from the good one in one part each: 0x00002001 has bucket 0,
  // 0x00800001 has slot 0, 0x01802001 names bucket 3, and 0x00804001 names slot 2 of bucket 1,
  // which was not handed out. The type is judged before the slot is used: a timer type with an
  // instance's index is a type error, not a bad handle.
  struct Row {
    const char* what;
    uint32_t type;
    uint64_t handle;
    uint32_t expected;
  } rows[] = {
      {"type 0 takes the handle's own", 0, instance, 0},
      {"given type, bare packed index", kInstance, lowOnly, 0},
      {"other type of the same group", kTimer, instance, SVC_WRONG_HANDLE_TYPE},
      {"handle of another type's slot", kTimer, lowOnly, SVC_WRONG_HANDLE_TYPE},
      {"type below the groups", 0x5, lowOnly, SVC_WRONG_HANDLE_TYPE},
      {"type above the groups", 0x100001, lowOnly, SVC_WRONG_HANDLE_TYPE},
      {"no type at all", 0, lowOnly, SVC_WRONG_HANDLE_TYPE},
      {"bucket 0", kInstance, 0x00002001u, SVC_BAD_HANDLE},
      {"slot 0", kInstance, 0x00800001u, SVC_BAD_HANDLE},
      {"bucket not made", kInstance, 0x01802001u, SVC_BAD_HANDLE},
      {"free slot", kInstance, 0x00804001u, SVC_BAD_HANDLE},
      {"wrong sequence", kInstance, lowOnly + 1, SVC_BAD_HANDLE},
  };
  for (const Row& row : rows) {
    void* pinned = nullptr;
    uint32_t rc = SvcGetPointer(row.type, row.handle, &pinned);
    EXPECT_EQ(rc, row.expected) << row.what;
    if (rc == 0) {
      EXPECT_EQ(pinned, &object) << row.what;
      // The pin is returned with the same type and handle form that obtained it, so both calls
      // must resolve them alike. A pin left over would make Free wait.
      EXPECT_EQ(SvcPutPointer(row.type, row.handle, &pinned), 0u) << row.what;
    }
  }
  uint64_t none = 0;
  EXPECT_EQ(SvcAllocateResource(0x1234, 0, nullptr, &none, nullptr), SVC_WRONG_HANDLE_TYPE);
  EXPECT_EQ(none, 0u);
  Free(kInstance, instance);
}

TEST_F(HandleTableTest, OwnedDataBlockIsZeroedDescribedAndFreedWithTheHandle) {
  // Taken before the first allocation of the test, which also makes the table's first bucket. That
  // bucket outlives the handle and accounts for the one extra block at the end.
  uint32_t blocksBefore = SvcGetGlobalDataEx()->memoryLiveCount;
  uint64_t handle = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(kInstance, 10, "Sup: Test Object", &handle, &data), 0u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0\0\0\0\0\0", 10), 0);

  _tagSYSHINFO info;
  ASSERT_EQ(SvcGetResourceInfo(0, handle, &info), 0u);
  EXPECT_EQ(info.type, kInstance);
  // The ready flag is absent because the handle was never made ready; information can be read all
  // the same.
  EXPECT_EQ(info.flags, HANDLE_FLAG_ALLOCATED | HANDLE_FLAG_OWNS_DATA);
  EXPECT_EQ(info.dataSize, 10u);
  EXPECT_STREQ(info.description, "Sup: Test Object");

  uint32_t count = 0;
  uint64_t bytes = 0;
  EXPECT_EQ(SvcGetResourceCountOfTypeEx(kInstance, &count, &bytes), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bytes, 10u);

  EXPECT_EQ(SvcReleaseResource(kInstance, handle), 0u);
  // Only the bucket stays.
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, blocksBefore + 1);

  // Caller data is neither described nor counted.
  int object = 0;
  uint64_t plain = Ready(kInstance, &object);
  ASSERT_EQ(SvcGetResourceInfo(kInstance, plain, &info), 0u);
  // The table did not allocate this data, so it has no size to report.
  EXPECT_EQ(info.dataSize, 0u);
  EXPECT_STREQ(info.description, "");
  Free(kInstance, plain);
}

// A hook that answers true makes the allocation fail.
bool FailEveryAllocation(size_t, uint32_t) { return true; }

TEST_F(HandleTableTest, FailedDataAllocationLeavesNothingAllocated) {
  // Makes the bucket and returns the slot beforehand, so that under the hook the data block is the
  // allocation that fails. It also records which slot should be reused.
  uint64_t probe = 0;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &probe, nullptr), 0u);
  ASSERT_EQ(SvcReleaseResource(kInstance, probe), 0u);

  OsdAllocationFailureHook previous = OsdSetAllocationFailureHook(FailEveryAllocation);
  // A non-zero start value shows that the failing call clears the handle.
  uint64_t handle = 0x1234;
  void* data = &handle;
  uint32_t rc = SvcAllocateResource(kInstance, 64, "Sup: Test Object", &handle, &data);
  OsdSetAllocationFailureHook(previous);
  EXPECT_EQ(rc, SVC_OUT_OF_MEMORY);
  EXPECT_EQ(handle, 0u);
  uint32_t count = 1;
  EXPECT_EQ(SvcGetTotalAllocatedResourceCount(&count), 0u);
  EXPECT_EQ(count, 0u);

  // The slot went back to the free list.
  uint64_t next = 0;
  ASSERT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &next, nullptr), 0u);
  // The mask drops the 13 sequence bits. Bucket and slot must agree, while the sequence may have
  // moved on.
  EXPECT_EQ(Low(next) & ~0x1FFFu, Low(probe) & ~0x1FFFu);
  EXPECT_EQ(SvcReleaseResource(kInstance, next), 0u);
}

TEST_F(HandleTableTest, FullTableGives6) {
  // 511 buckets of 1023 slots, 522753 handles in all: nine bits for the bucket and ten for the
  // slot, each without the value 0.
  const uint32_t capacity = 511 * 1023;
  std::vector<uint64_t> handles(capacity);
  for (uint64_t& handle : handles)
    ASSERT_EQ(SvcAllocateResource(kTimer, 0, nullptr, &handle, nullptr), 0u);
  EXPECT_EQ(Low(handles.back()), 511u << 23 | 1023u << 13 | 1u);
  uint64_t extra = 0;
  // The table was filled with timers, yet an instance is refused too, since both types draw on the
  // same table.
  EXPECT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &extra, nullptr), SVC_HANDLE_TABLE_FULL);
  EXPECT_EQ(extra, 0u);
  // Other groups have tables of their own.
  EXPECT_EQ(SvcAllocateResource(kConnection, 0, nullptr, &extra, nullptr), 0u);
  EXPECT_EQ(SvcReleaseResource(kConnection, extra), 0u);
  for (uint64_t handle : handles) ASSERT_EQ(SvcReleaseResource(kTimer, handle), 0u);
}

TEST_F(HandleTableTest, FlagsAreOredAndTheNullHandleIsIgnored) {
  int object = 0;
  uint64_t handle = Ready(kInstance, &object);
  EXPECT_EQ(SvcSetResourceFlags(kInstance, handle, 0x100), 0u);
  // Adds to the earlier flag instead of replacing it: 0x100 and 0x400 read back as 0x500.
  EXPECT_EQ(SvcSetResourceFlags(kInstance, handle, 0x400), 0u);
  uint32_t flags = 0;
  EXPECT_EQ(SvcGetResourceFlags(kInstance, handle, &flags), 0u);
  EXPECT_EQ(flags, HANDLE_FLAG_ALLOCATED | HANDLE_FLAG_READY | 0x500u);

  EXPECT_EQ(SvcSetResourceFlags(kInstance, 0, 0x100), 0u);
  // Filled with ones so that the zero below must come from the call.
  flags = 0xFFFF;
  EXPECT_EQ(SvcGetResourceFlags(kInstance, 0, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  Free(kInstance, handle);
}

TEST_F(HandleTableTest, OwnerIsNormalisedBeforeItIsRecordedOrChecked) {
  int object = 0;
  uint64_t handle = Ready(kInstance, &object);
  // No such connection is allocated in this test. An owner is recorded as a value and need not be
  // a live handle.
  const uint64_t conn = static_cast<uint64_t>(kConnection) << 32 | 0x00802001u;
  // Expected and stored values per case. A missing type is taken from the handle's upper half; a
  // bare index with a type is stored bare; a bare index without a type cannot name an owner, so
  // none is recorded and the call still succeeds.
  struct Row {
    const char* what;
    uint32_t ownerType;
    uint64_t ownerHandle;
    uint32_t expected;
    uint32_t storedType;
    uint64_t storedHandle;
  } rows[] = {
      {"type from the handle", 0, conn, 0, kConnection, conn},
      {"type and handle agree", kConnection, conn, 0, kConnection, conn},
      {"type with a bare index", kConnection, Low(conn), 0, kConnection, Low(conn)},
      {"bare index, no type: no owner", 0, Low(conn), 0, 0, 0},
      {"type and handle differ", kTimer, conn, SVC_WRONG_HANDLE_TYPE, 0, 0},
  };
  for (const Row& row : rows) {
    // Clears the owner first, so the refused case must read back as no owner and not as the row
    // before it.
    SvcSetOwner(kInstance, handle, 0, 0);
    EXPECT_EQ(SvcSetOwner(kInstance, handle, row.ownerType, row.ownerHandle), row.expected)
        << row.what;
    uint32_t type = 1;
    uint64_t owner = 1;
    EXPECT_EQ(SvcGetOwner(kInstance, handle, &type, &owner), 0u) << row.what;
    EXPECT_EQ(type, row.storedType) << row.what;
    EXPECT_EQ(owner, row.storedHandle) << row.what;
    if (row.expected == 0) {
      // The check gets the arguments as they were given, not as stored, so it has to normalise
      // them in the same way.
      EXPECT_EQ(SvcCheckOwner(kInstance, handle, row.ownerType, row.ownerHandle), 0u) << row.what;
    }
  }
  SvcSetOwner(kInstance, handle, 0, conn);
  // One more in the lower half is another sequence number, hence another owner.
  EXPECT_EQ(SvcCheckOwner(kInstance, handle, kConnection, conn + 1), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcCheckOwner(kInstance, handle, 0, 0), SVC_BAD_ARGUMENT);
  Free(kInstance, handle);
}

TEST_F(HandleTableTest, GetNextWalksOneTypeOrTheWholeGroup) {
  uint64_t handle = 0;
  // On an empty table the walk ends at once and leaves the position at 0.
  EXPECT_EQ(SvcGetNextResource(kInstance, &handle), SVC_END_OF_ENUM);
  EXPECT_EQ(handle, 0u);

  int object = 0;
  uint64_t a = Ready(kInstance, &object);
  uint64_t b = 0;
  ASSERT_EQ(SvcAllocateResource(kTimer, 0, nullptr, &b, nullptr), 0u);  // not ready
  uint64_t c = Ready(kInstance, &object);

  std::vector<uint64_t> seen;
  // The handle is both position and result: 0 starts the walk, and reaching the end sets it back
  // to 0.
  for (handle = 0; SvcGetNextResource(kInstance, &handle) == 0;) seen.push_back(handle);
  EXPECT_EQ(seen, (std::vector<uint64_t>{a, c}));
  EXPECT_EQ(handle, 0u);

  seen.clear();
  // The timer type only names the group here; instances of the same group are returned as well,
  // and so is the handle that is not ready.
  for (handle = 0; SvcGetNextResourceInGroup(kTimer, &handle) == 0;) seen.push_back(handle);
  EXPECT_EQ(seen, (std::vector<uint64_t>{a, b, c}));

  // Stepping on from a released handle still finds the rest.
  Free(kInstance, a);
  // The walk needs just the position packed in the handle, so a stale value still works as a
  // starting point.
  handle = a;
  EXPECT_EQ(SvcGetNextResource(kInstance, &handle), 0u);
  EXPECT_EQ(handle, c);
  EXPECT_EQ(SvcReleaseResource(kTimer, b), 0u);
  Free(kInstance, c);
}

// Enumeration callbacks record what they see; the test sets what they do.
std::vector<uint64_t> g_visited;
// The number of the visit that answers g_result. 0 never matches, because the count is at least 1
// when it is compared.
uint32_t g_stopAt = 0;
uint32_t g_result = 0;

uint32_t Visit(uint32_t type, uint64_t handle) {
  g_visited.push_back(handle);
  return g_visited.size() == g_stopAt ? g_result : 0;
}

// A ready handle cannot be released, so it is set not ready first. Nothing else pins it in this
// test, so the call does not wait.
uint32_t VisitAndRelease(uint32_t type, uint64_t handle) {
  g_visited.push_back(handle);
  SvcSetResourceNotReady(type, handle, nullptr);
  return SvcReleaseResource(type, handle);
}

TEST_F(HandleTableTest, EnumerationFiltersByTypeAndOwnerAndStopsOnResult) {
  int object = 0;
  // Equal to the first handle a connection gets, so c1 ends up as its own owner. The filter looks
  // only at the recorded value.
  const uint64_t conn = static_cast<uint64_t>(kConnection) << 32 | 0x00802001u;
  uint64_t i1 = Ready(kInstance, &object);
  uint64_t t1 = Ready(kTimer, &object);
  uint64_t i2 = Ready(kInstance, &object);
  uint64_t c1 = Ready(kConnection, &object);
  SvcSetOwner(0, i2, 0, conn);
  SvcSetOwner(0, c1, 0, conn);

  g_visited.clear();
  g_stopAt = 0;
  EXPECT_EQ(SvcEnumResources(kInstance, Visit), 0u);
  EXPECT_EQ(g_visited, (std::vector<uint64_t>{i1, i2}));

  g_visited.clear();
  // Type 0 walks all tables, and the owner's type is taken from the handle, so results come from
  // both groups.
  EXPECT_EQ(SvcEnumResourcesEx(0, 0, conn, Visit), 0u);
  EXPECT_EQ(g_visited, (std::vector<uint64_t>{i2, c1}));

  // A result stops the walk and is returned...
  g_visited.clear();
  g_stopAt = 1;
  g_result = 99;
  EXPECT_EQ(SvcEnumResources(0, Visit), 99u);
  EXPECT_EQ(g_visited.size(), 1u);
  // ... except that 2 over all tables ends only the current one.
  g_visited.clear();
  g_result = SVC_END_OF_ENUM;
  // The first visit, i1, answers 2 and skips the rest of its table; the walk then goes on to the
  // connection table, where c1 answers 0.
  EXPECT_EQ(SvcEnumResources(0, Visit), 0u);
  EXPECT_EQ(g_visited, (std::vector<uint64_t>{i1, c1}));
  g_visited.clear();
  // With a single type there is no next table, so the 2 is returned to the caller.
  EXPECT_EQ(SvcEnumResources(kInstance, Visit), SVC_END_OF_ENUM);

  // The callback may release what it is given; the walk goes on.
  g_visited.clear();
  EXPECT_EQ(SvcEnumResources(0, VisitAndRelease), 0u);
  EXPECT_EQ(g_visited, (std::vector<uint64_t>{i1, t1, i2, c1}));
  uint32_t count = 1;
  SvcGetTotalAllocatedResourceCount(&count);
  EXPECT_EQ(count, 0u);
}

TEST_F(HandleTableTest, TypeNames) {
  // Besides known names this covers gaps inside a group, such as 0x10007, and type 0; the answer
  // is a fixed text and not null, so it can go straight into a message.
  struct Row {
    uint32_t type;
    const char* name;
  } rows[] = {
      {0x10001, "INSTANCE"},
      {0x10019, "MD5"},
      {0x20001, "SEM"},
      {0x50001, "WORK"},
      {0xE0002, "DR6_RECOVERY_CONTEXT"},
      {0xF001E, "Y_VAMOBJECTRESERVATION"},
      {0x10007, "UNKNOWN"},
      {0xF000F, "UNKNOWN"},
      {0, "UNKNOWN"},
  };
  for (const Row& row : rows) EXPECT_STREQ(SvcGetResourceTypeName(row.type), row.name) << row.type;
}

TEST_F(HandleTableTest, NotReadyReportsUnreturnedPinsThenTimesOutAfterSixMinutes) {
  TraceCapture trace({CRITICAL});
  uint64_t handle = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(kInstance, 8, "Sup: Test Object", &handle, &data), 0u);
  ASSERT_EQ(SvcSetResourceReady(kInstance, handle), 0u);
  void* pinned = nullptr;
  ASSERT_EQ(SvcGetPointer(kInstance, handle, &pinned), 0u);

  // Nobody returns the pin: the wait runs out on the test clock.
  void* out = nullptr;
  // Setting not ready waits for pins to come back. The test holds one throughout, so the fake
  // clock runs to the limit.
  EXPECT_EQ(SvcSetResourceNotReady(kInstance, handle, &out), SVC_TIMEOUT);
  EXPECT_EQ(out, data);
  EXPECT_EQ(g_now, 360000u);
  // 360000 ms in steps of 25 ms makes 14400 pauses.
  EXPECT_EQ(g_pauses, 360000u / 25);
  std::vector<std::string> texts = trace.Texts();
  // Two messages in total, not one per pause. The handle is printed whole, type half first.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "Sup: Resource not put INSTANCE:0x0001000100802001 Desc: Sup: Test Object Ref: 1");
  EXPECT_EQ(texts[1], "Sup: Resource not put INSTANCE:0x0001000100802001 Desc:  Ref: 1");

  // The pin is not taken from its holder: the handle stays not ready and
  // pinned, and the late holder can still return it.
  uint32_t refs = 0;
  EXPECT_EQ(SvcGetResourceReferenceCount(kInstance, handle, &refs), 0u);
  EXPECT_EQ(refs, 1u);
  void* again = nullptr;
  EXPECT_EQ(SvcGetPointer(kInstance, handle, &again), SVC_HANDLE_NOT_READY);
  // Unpinning still works on a handle that is not ready. Without that the release below could not
  // follow a timeout.
  EXPECT_EQ(SvcPutPointer(kInstance, handle, &pinned), 0u);
  EXPECT_EQ(SvcReleaseResource(kInstance, handle), 0u);
}

TEST_F(HandleTableTest, ShutdownWaitsForStuckHandlesWithOneBudget) {
  TraceCapture trace({RESOURCE});
  // Three handles that nobody will ever release, all not ready.
  uint64_t stuck[3] = {};
  for (uint64_t& handle : stuck)
    ASSERT_EQ(SvcAllocateResource(kTimer, 0, nullptr, &handle, nullptr), 0u);

  // Called by the test itself so that the waiting can be measured; the handles are given up with
  // the tables.
  EXPECT_EQ(PrvDeinitHandleTables(), 0u);
  // 15 s in 250 ms steps for all of them together, not per handle.
  EXPECT_EQ(g_pauses, 15000u / 250);
  EXPECT_EQ(trace.Texts().size(), 3u);
  // The fixture's tear-down counts handles and shuts the tables down once more, so they must exist
  // again.
  ASSERT_EQ(PrvInitHandleTables(), 0u);
}

TEST_F(HandleTableTest, NotReadyWaitsForAnotherThreadsPin) {
  // Back to the real clock, because here a real second thread does the waiting.
  PrvSetHandleWaitClock(nullptr, nullptr);
  int object = 0;
  uint64_t handle = Ready(kInstance, &object);
  void* pinned = nullptr;
  ASSERT_EQ(SvcGetPointer(kInstance, handle, &pinned), 0u);

  std::future<uint32_t> teardown = std::async(
      std::launch::async, [handle] { return SvcSetResourceNotReady(kInstance, handle, nullptr); });
  // Once new pins are refused the other thread is waiting for ours.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t flags = HANDLE_FLAG_READY;
  // Polls the ready flag, which the other thread clears before it starts to wait for pins. The
  // deadline keeps a failure from hanging the test.
  while ((flags & HANDLE_FLAG_READY) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    SvcGetResourceFlags(kInstance, handle, &flags);
  }
  ASSERT_FALSE(flags & HANDLE_FLAG_READY);
  void* late = nullptr;
  EXPECT_EQ(SvcGetPointer(kInstance, handle, &late), SVC_HANDLE_NOT_READY);
  // Asks without waiting: the call must still be blocked while this thread holds its pin.
  EXPECT_NE(teardown.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

  EXPECT_EQ(SvcPutPointer(kInstance, handle, &pinned), 0u);
  ASSERT_EQ(teardown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(teardown.get(), 0u);
  EXPECT_EQ(SvcReleaseResource(kInstance, handle), 0u);
}

TEST_F(HandleTableTest, ShutdownReportsLeaksAndLetsATeardownInProgressFinish) {
  TraceCapture trace({RESOURCE});
  uint64_t leaked = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(kConnection, 16, "Sup: Test Leak", &leaked, &data), 0u);
  ASSERT_EQ(SvcSetResourceReady(kConnection, leaked), 0u);
  void* pinned = nullptr;
  // Left pinned and ready on purpose. The shutdown must report it with its reference count and not
  // wait for it.
  ASSERT_EQ(SvcGetPointer(kConnection, leaked, &pinned), 0u);

  // Being torn down: not ready any more; its owner releases it meanwhile.
  uint64_t dying = 0;
  ASSERT_EQ(SvcAllocateResource(kTimer, 0, nullptr, &dying, nullptr), 0u);
  // 99 marks that the release has not run yet, so the action releases the handle at the first
  // pause and does nothing later.
  uint32_t releasedWith = 99;
  g_onPause = [&] {
    if (releasedWith == 99) releasedWith = SvcReleaseResource(kTimer, dying);
  };

  EXPECT_EQ(PrvDeinitHandleTables(), 0u);
  EXPECT_EQ(releasedWith, 0u);
  // One pause is enough: the handle being torn down was released during it, and the ready one is
  // not waited for.
  EXPECT_EQ(g_pauses, 1u);
  std::vector<std::string> texts = trace.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The handle being torn down is reported too. It was allocated without a description, and the
  // message shows 'Sup: Unknown' in its place.
  EXPECT_EQ(texts[0],
            "Sup: The handle 'Sup: Unknown' (Type 00010002) was not released "
            "(referenced 0 times)");
  EXPECT_EQ(texts[1],
            "Sup: The handle 'Sup: Test Leak' (Type 00040001) was not released "
            "(referenced 1 times)");

  uint64_t after = 0;
  // After the shutdown, calls return a status instead of touching tables that are gone, even for a
  // handle that was valid before.
  EXPECT_EQ(SvcAllocateResource(kInstance, 0, nullptr, &after, nullptr), SVC_NOT_INITIALISED);
  EXPECT_EQ(SvcGetPointer(kConnection, leaked, &pinned), SVC_NOT_INITIALISED);

  // The leaked data block is left to the memory shutdown.
  EXPECT_EQ(Rel_SvcReleaseMemory(data), 0u);
  ASSERT_EQ(PrvInitHandleTables(), 0u);
}

}  // namespace
