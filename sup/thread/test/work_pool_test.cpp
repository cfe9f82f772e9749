// The work pool: growth, results, cancel, detach and record reuse, pinned
// handles, idle time-out and shutdown.
#include "sup/thread/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"
#include "support/trace_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each bounded wait gets this long, so a condition that never comes true shows up as a failed
// check rather than a hung test. It also limits how long an item stays at a closed gate.
const auto kBound = std::chrono::seconds(10);

// Polls cond until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& cond) {
  const auto deadline = Clock::now() + kBound;
  while (!cond()) {
    // The condition is tested before the clock, so one that already holds gives true without the
    // deadline being looked at.
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

_tagSYSGLB* Glb() { return SvcGetGlobalDataEx(); }
// An atomic load without the pool lock. The value is a snapshot, so tests that expect a change
// poll it through WaitUntil.
uint32_t Threads() { return __atomic_load_n(&Glb()->workThreadCount, __ATOMIC_ACQUIRE); }
// The busy count is a plain field, so it is read under the pool lock, unlike the thread count.
uint32_t Busy() {
  OsdLockSemaphore(&Glb()->workLock, INFINITE);
  const uint32_t busy = Glb()->workBusyCount;
  OsdUnlockSemaphore(&Glb()->workLock);
  return busy;
}

// Holds the pool lock: no pool thread can take an item meanwhile.
class PoolLockHold {
 public:
  PoolLockHold() { OsdLockSemaphore(&Glb()->workLock, INFINITE); }
  ~PoolLockHold() { Release(); }
  // The flag lets the destructor follow an explicit call without unlocking the semaphore a second
  // time.
  void Release() {
    if (held_) OsdUnlockSemaphore(&Glb()->workLock);
    held_ = false;
  }

 private:
  bool held_ = true;
};

// A gate that items wait at (bounded) until the test opens it.
std::atomic<bool> g_gateOpen{false};
std::atomic<uint32_t> g_entered{0};
std::atomic<uint32_t> g_calls{0};

// The entry is counted before the wait, so a test can tell that a thread is occupied; the call is
// counted only after it. The outcome of the wait is ignored: if the gate stays shut, the item
// still ends after the bound. The result 7 cannot be mistaken for a plain success of 0.
uint32_t GatedItem(uint64_t, uint32_t, _tagVariant*) {
  ++g_entered;
  WaitUntil([] { return g_gateOpen.load(); });
  ++g_calls;
  return 7;
}

uint32_t CountingItem(uint64_t, uint32_t, _tagVariant*) {
  ++g_calls;
  return 0;
}

// A plain TEST without the fixture, because the fixture's SetUp would start the pool. The variable
// starts at 5 to show that a refused submission clears it.
TEST(WorkPoolStopped, SubmissionBeforeStartGives23) {
  uint64_t item = 5;
  EXPECT_EQ(SvcSubmitWork(CountingItem, "early", 0, 0, nullptr, &item), 23u);
  EXPECT_EQ(item, 0u);
}

// Brings up the layers the pool stands on, in order, and takes them down in reverse. The gate and
// the counters are globals shared by all tests here, so each test starts by resetting them.
class WorkPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gateOpen = false;
    g_entered = 0;
    g_calls = 0;
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    ASSERT_EQ(PrvInitThreads(), 0u);
    ASSERT_EQ(PrvInitWorkPool(), 0u);
  }
  void TearDown() override {
    // A test that stopped at a failed ASSERT may have left items at the gate. Opening it first
    // lets them finish, so the shutdown does not have to sit out their bound.
    g_gateOpen = true;
    PrvDeinitWorkPool();
    EXPECT_EQ(Threads(), 0u);
    PrvDeinitThreads();
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
    // Both settings are changed by single tests and are put back to 0 here, so that a short
    // time-out or a day-long pause does not carry over into the next test.
    PrvSetWorkIdleTimeout(0);
    PrvSetWorkPause(0);
  }

  // Counts the threads started, by trace line. rfind with position 0 matches only at the start of
  // the text, and the thread number after the prefix is not compared.
  static uint32_t GrowLines(const TraceCapture& trace) {
    uint32_t n = 0;
    for (const std::string& text : trace.Texts())
      if (text.rfind("Work: All threads busy, allocating new work thread ", 0) == 0) ++n;
    return n;
  }
};

TEST_F(WorkPoolTest, GrowsOnlyWhenEveryThreadIsBusy) {
  TraceCapture trace({WORK});
  uint64_t a = 0, b = 0, c = 0;

  // The first submission starts the first thread.
  ASSERT_EQ(SvcSubmitWork(GatedItem, "a", 0, 0, nullptr, &a), 0u);
  EXPECT_TRUE(trace.Contains("Work: All threads busy, allocating new work thread 0"));
  // Once the item has entered, the only thread is known to be occupied. Without this wait, "b"
  // could be submitted before "a" had been picked up.
  ASSERT_TRUE(WaitUntil([] { return g_entered == 1; }));

  // Its only thread is busy: one more.
  ASSERT_EQ(SvcSubmitWork(GatedItem, "b", 0, 0, nullptr, &b), 0u);
  EXPECT_TRUE(trace.Contains("Work: All threads busy, allocating new work thread 1"));
  ASSERT_TRUE(WaitUntil([] { return g_entered == 2; }));
  g_gateOpen = true;
  EXPECT_EQ(SvcWaitForWorkToComplete(&a), 7u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&b), 7u);

  // Two idle threads waiting: no new one.
  ASSERT_TRUE(WaitUntil([] { return Threads() == 2 && Busy() == 0; }));
  // The gate is already open, so this item passes straight through; what matters is that the
  // growth count stays at 2.
  ASSERT_EQ(SvcSubmitWork(GatedItem, "c", 0, 0, nullptr, &c), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&c), 7u);
  EXPECT_EQ(GrowLines(trace), 2u);
  EXPECT_EQ(Threads(), 2u);
}

// What an item sees of itself while it runs.
struct Seen {
  uint64_t self;
  uint32_t count;
  uint32_t lastArgument;
  uint32_t recordedThread;
  uint32_t thread;
  std::string threadName;
};
// Written by the pool thread without a lock. The test reads it only after the wait for the item
// has returned.
Seen g_seen;

uint32_t InspectingItem(uint64_t self, uint32_t count, _tagVariant* arguments) {
  g_seen.self = self;
  g_seen.count = count;
  g_seen.lastArgument = count ? arguments[count - 1].value.u32 : 0;
  void* data = nullptr;
  // The item pins its own record to read the thread id stored there, and must give the pin back
  // before it returns.
  if (SvcGetPointer(HANDLE_TYPE_WORK, self, &data) == 0) {
    g_seen.recordedThread = static_cast<_tagSYSWORK*>(data)->thread;
    SvcPutPointer(HANDLE_TYPE_WORK, self, &data);
  }
  g_seen.thread = SvcGetCurrentThreadIdEx();
  char name[64] = {};
  SvcGetThreadName(sizeof(name), name);
  g_seen.threadName = name;
  return 1234;
}

TEST_F(WorkPoolTest, ItemSeesItsHandleArgumentsAndNameAndWaitReturnsResultOnce) {
  // One argument more than an item is given. Argument i holds 100 + i, so with the count cut to 16
  // the last one seen is number 15, with value 115.
  std::vector<_tagVariant> arguments(17);
  for (uint32_t i = 0; i < arguments.size(); ++i) {
    arguments[i].type = VARIANT_ULONG;
    arguments[i].value.u32 = 100 + i;
  }
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // 300 bytes of two-byte characters
  uint64_t item = 0;
  ASSERT_EQ(SvcSubmitWork(InspectingItem, name.c_str(), 0, 17, arguments.data(), &item), 0u);
  // The wait clears the variable, so the handle is copied for the later comparison with what the
  // item saw.
  const uint64_t handle = item;

  void* data = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_WORK, handle, &data), 0u);
  // 254 bytes are 127 characters of two bytes each; a 255th byte would be half of the next
  // character.
  EXPECT_EQ(strlen(static_cast<_tagSYSWORK*>(data)->name), 254u);  // whole characters only
  SvcPutPointer(HANDLE_TYPE_WORK, handle, &data);

  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 1234u);
  EXPECT_EQ(item, 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);  // the variable was cleared

  EXPECT_EQ(g_seen.self, handle);
  EXPECT_EQ(g_seen.count, 16u);
  EXPECT_EQ(g_seen.lastArgument, 115u);
  EXPECT_EQ(g_seen.recordedThread, g_seen.thread);
  // The thread name is cut much shorter than the record's name: 30 bytes are 15 whole characters,
  // and one more byte would split the sixteenth.
  EXPECT_EQ(g_seen.threadName, name.substr(0, 30));
}

// Gives 55 when it sees its own cancel flag and 99 when the bound passes first. Neither equals the
// cancel code 24, so the caller can tell the function's result from the pool's.
uint32_t PollsOwnCancel(uint64_t self, uint32_t, _tagVariant*) {
  ++g_entered;
  const bool seen = WaitUntil([self] { return SvcHasWorkBeenCancelled(self) == 24u; });
  return seen ? 55 : 99;
}

TEST_F(WorkPoolTest, CancelQueuedItemNeverRunsAndRunningItemOnlyGetsTheFlag) {
  uint64_t queued = 0;
  {
    // With the lock held, the item is certain to be still queued when the cancel arrives.
    PoolLockHold hold;
    ASSERT_EQ(SvcSubmitWork(CountingItem, "queued", 0, 0, nullptr, &queued), 0u);
    EXPECT_EQ(SvcCancelWork(queued), 0u);
    EXPECT_EQ(SvcHasWorkCompleted(queued), 1u);
  }
  EXPECT_EQ(SvcHasWorkBeenCancelled(queued), 24u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&queued), 24u);

  uint64_t running = 0;
  ASSERT_EQ(SvcSubmitWork(PollsOwnCancel, "running", 0, 0, nullptr, &running), 0u);
  // The cancel must reach an item that is already running; one still queued would give 24 instead
  // of 55.
  ASSERT_TRUE(WaitUntil([] { return g_entered == 1; }));
  EXPECT_EQ(SvcHasWorkCompleted(running), 0u);
  EXPECT_EQ(SvcCancelWork(running), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&running), 55u);  // the function's own result
  EXPECT_EQ(g_calls, 0u);
}

uint64_t g_self = 0;
// A detached item leaves its submitter no handle, so it publishes its own. The release store pairs
// with the acquire load in the test.
uint32_t RecordsSelf(uint64_t self, uint32_t, _tagVariant*) {
  __atomic_store_n(&g_self, self, __ATOMIC_RELEASE);
  return 0;
}

TEST_F(WorkPoolTest, DetachedRecordsComeBackWithTheSameHandle) {
  // Submitted without an out handle.
  g_self = 0;
  ASSERT_EQ(SvcSubmitWork(RecordsSelf, "detached", 0, 0, nullptr, nullptr), 0u);
  ASSERT_TRUE(WaitUntil([] { return __atomic_load_n(&g_self, __ATOMIC_ACQUIRE) != 0; }));
  const uint64_t first = g_self;
  // The handle is published while the item is still running. The next submission can reuse the
  // record only after the item has completed, hence this second wait.
  ASSERT_TRUE(WaitUntil([first] { return SvcHasWorkCompleted(first) == 1; }));
  uint64_t item = 0;
  ASSERT_EQ(SvcSubmitWork(GatedItem, "next", 0, 0, nullptr, &item), 0u);
  EXPECT_EQ(item, first);

  // Detached while running: back when it completes.
  ASSERT_TRUE(WaitUntil([] { return g_entered == 1; }));
  ASSERT_EQ(SvcDetachWork(item), 0u);
  g_gateOpen = true;
  ASSERT_TRUE(WaitUntil([first] { return SvcHasWorkCompleted(first) == 1; }));
  ASSERT_EQ(SvcSubmitWork(CountingItem, "again", 0, 0, nullptr, &item), 0u);
  EXPECT_EQ(item, first);

  // Detached after completing: back at once, and only once even when
  // detached twice.
  ASSERT_TRUE(WaitUntil([first] { return SvcHasWorkCompleted(first) == 1; }));
  ASSERT_EQ(SvcDetachWork(item), 0u);
  ASSERT_EQ(SvcDetachWork(item), 0u);
  uint64_t a = 0, b = 0;
  ASSERT_EQ(SvcSubmitWork(CountingItem, "a", 0, 0, nullptr, &a), 0u);
  ASSERT_EQ(SvcSubmitWork(CountingItem, "b", 0, 0, nullptr, &b), 0u);
  // Had the double detach returned the record twice, "a" and "b" would share one handle. The
  // result of "a" has not been collected when "b" is submitted, so its record is still taken.
  EXPECT_EQ(a, first);
  EXPECT_NE(b, first);
  EXPECT_EQ(SvcWaitForWorkToComplete(&a), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&b), 0u);
}

uint64_t g_pinned = 0;
uint32_t g_pinnedRefs = 0;
// Reads the reference count from inside the call, the only moment at which the item's own pin can
// be observed.
uint32_t ReadsPinnedRefs(uint64_t, uint32_t, _tagVariant*) {
  ++g_calls;
  SvcGetResourceReferenceCount(0, g_pinned, &g_pinnedRefs);
  return 0;
}

TEST_F(WorkPoolTest, PinnedHandleIsHeldDuringTheCallAndAReleasedOneSkipsIt) {
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Pinned by work", &g_pinned), 0u);
  uint64_t item = 0;
  ASSERT_EQ(SvcSubmitWork(ReadsPinnedRefs, "pins", g_pinned, 0, nullptr, &item), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);
  EXPECT_EQ(g_calls, 1u);
  // One reference during the call and none after the wait: the pin is dropped by the time the
  // waiter gets its result.
  EXPECT_EQ(g_pinnedRefs, 1u);
  uint32_t refs = 9;
  SvcGetResourceReferenceCount(0, g_pinned, &refs);
  EXPECT_EQ(refs, 0u);

  {
    // Keeps the item queued until the resource lock is released, so that the handle is already
    // stale when a thread takes the item.
    PoolLockHold hold;
    ASSERT_EQ(SvcSubmitWork(ReadsPinnedRefs, "stale", g_pinned, 0, nullptr, &item), 0u);
    ASSERT_EQ(SvcReleaseResourceLock(g_pinned), 0u);
  }
  void* ignored = nullptr;
  // Pinning the stale handle directly yields the code to expect, since the wait must return the
  // same code for an item that was skipped.
  const uint32_t expected = SvcGetPointerEx(__FILE__, __LINE__, 0, g_pinned, &ignored);
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), expected);
  EXPECT_EQ(g_calls, 1u);
}

std::atomic<uint32_t> g_endedThread{0};
void OnThreadEnded(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  if (eventId == SVC_EVENT_THREAD_ENDED && data) g_endedThread = data[0].value.u32;
}

// Returns its own thread id, so the test can compare the item's result with the id carried by the
// event.
uint32_t AsksForCleanup(uint64_t, uint32_t, _tagVariant*) {
  SvcSetThreadCleanupEvent(SvcGetCurrentThreadIdEx());
  return SvcGetCurrentThreadIdEx();
}

TEST_F(WorkPoolTest, ItemThatMarksItsThreadForCleanupRaisesThreadEnded) {
  g_endedThread = 0;
  ASSERT_EQ(SvcAllocateEventHandlerEx(OnThreadEnded, "Sup: Test", SVC_EVENT_ANY_GROUP,
                                      SVC_EVENT_THREAD_ENDED, 0, 0, nullptr, nullptr),
            0u);
  uint64_t item = 0;
  ASSERT_EQ(SvcSubmitWork(AsksForCleanup, "cleanup", 0, 0, nullptr, &item), 0u);
  const uint32_t thread = SvcWaitForWorkToComplete(&item);
  EXPECT_NE(thread, 0u);
  EXPECT_EQ(g_endedThread, thread);  // raised before the item completed
  SvcReleaseEventHandler(0);
}

TEST_F(WorkPoolTest, IdleThreadEndsAfterTheTimeOutAndTheNextSubmissionStartsAnother) {
  TraceCapture trace({WORK});
  // Set before the first submission, so that the pool's first thread already runs with the short
  // time-out.
  PrvSetWorkIdleTimeout(20);
  uint64_t item = 0;
  ASSERT_EQ(SvcSubmitWork(CountingItem, "one", 0, 0, nullptr, &item), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);
  ASSERT_TRUE(WaitUntil([] { return Threads() == 0; }));
  EXPECT_TRUE(trace.Contains("Work: Work thread timed out, terminating 1"));

  ASSERT_EQ(SvcSubmitWork(CountingItem, "two", 0, 0, nullptr, &item), 0u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);
  // One growth line for each submission: the second found no thread left and had to start one.
  EXPECT_EQ(GrowLines(trace), 2u);
  EXPECT_EQ(g_calls, 2u);
}

TEST_F(WorkPoolTest, ItemsKeepRunningWhileThreadsComeAndGo) {
  // Threads keep timing out while items keep coming: none may be left
  // queued without a thread.
  PrvSetWorkIdleTimeout(1);
  for (uint32_t i = 0; i < 200; ++i) {
    ASSERT_EQ(SvcSubmitWork(CountingItem, "race", 0, 0, nullptr, nullptr), 0u);
    // Every eighth item waits for the queue to drain, which gives threads a chance to go idle and
    // time out. At i = 8 it waits for nine calls, items 0 to 8. The items in between are submitted
    // back to back.
    if (i % 8 == 0) WaitUntil([i] { return g_calls > i; });
  }
  EXPECT_TRUE(WaitUntil([] { return g_calls == 200; })) << g_calls;
}

TEST_F(WorkPoolTest, ShutdownRunsWhatIsQueuedAndLaterSubmissionsGet23) {
  // Repeated because the outcome depends on how far the threads have got when the shutdown begins.
  for (int round = 0; round < 50; ++round) {
    g_calls = 0;
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(SvcSubmitWork(CountingItem, "late", 0, 0, nullptr, nullptr), 0u);
    // Threads may still be starting: the shutdown waits for them too.
    PrvDeinitWorkPool();
    EXPECT_EQ(g_calls, 10u) << "round " << round;
    EXPECT_EQ(Threads(), 0u);
    uint64_t item = 1;
    EXPECT_EQ(SvcSubmitWork(CountingItem, "after", 0, 0, nullptr, &item), 23u);
    EXPECT_EQ(item, 0u);
    // Starts at 1, so a query that fails to write its result cannot pass for a count of zero.
    uint32_t left = 1;
    SvcGetResourceCountOfType(HANDLE_TYPE_WORK, &left);
    EXPECT_EQ(left, 0u);
    // Restarts the pool for the next round and, after the last one, for the shutdown in TearDown.
    ASSERT_EQ(PrvInitWorkPool(), 0u);
  }
}

TEST_F(WorkPoolTest, BadHandlesAndEmptyWaits) {
  uint64_t item = 0;
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);
  EXPECT_EQ(SvcWaitForWorkToCompleteEx(&item, 1), 0u);

  ASSERT_EQ(SvcSubmitWork(CountingItem, "gone", 0, 0, nullptr, &item), 0u);
  const uint64_t valid = item;
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), 0u);
  const uint64_t notWork = 0x0001000200000001ull;  // a TIMER-typed value
  struct Case {
    uint64_t handle;
    uint32_t code;
  } cases[] = {{0, SVC_BAD_HANDLE}, {valid + 1, SVC_BAD_HANDLE}, {notWork, SVC_WRONG_HANDLE_TYPE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    // A handle that cannot be looked up counts as completed, so a loop polling for completion ends
    // instead of spinning forever. The other calls report the lookup's code.
    EXPECT_EQ(SvcHasWorkCompleted(c.handle), 1u);
    EXPECT_EQ(SvcHasWorkBeenCancelled(c.handle), c.code);
    EXPECT_EQ(SvcCancelWork(c.handle), c.code);
    EXPECT_EQ(SvcDetachWork(c.handle), c.code);
    uint64_t copy = c.handle;
    // A zero variable means there is nothing to wait for and gives 0, whereas the other calls
    // treat a zero handle as bad.
    EXPECT_EQ(SvcWaitForWorkToComplete(&copy), c.handle ? c.code : 0u);
  }
}

// Echoes its argument, so a result delivered to the wrong waiter shows up as a wrong number.
uint32_t ReturnsArgument(uint64_t, uint32_t, _tagVariant* arguments) {
  return arguments[0].value.u32;
}

TEST_F(WorkPoolTest, ManyProducersEachGetTheirOwnResults) {
  constexpr uint32_t kProducers = 8, kItems = 300;
  std::vector<std::future<uint32_t>> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.push_back(std::async(std::launch::async, [p] {
      uint32_t wrong = 0;
      std::vector<uint64_t> items(8);
      // Steps of 8 up to 300 make 38 batches, so each producer submits 304 items.
      for (uint32_t i = 0; i < kItems; i += 8) {
        // A few in flight per producer, some detached, some cancelled.
        for (uint32_t k = 0; k < 8; ++k) {
          _tagVariant arg{};
          arg.type = VARIANT_ULONG;
          // The factor keeps the producers' values apart: producer 2 with i = 8 and k = 3 expects
          // 200011, a value no other item carries.
          arg.value.u32 = p * 100000 + i + k;
          uint64_t* out = (k == 7) ? nullptr : &items[k];
          if (SvcSubmitWork(ReturnsArgument, "load", 0, 1, &arg, out) != 0) ++wrong;
        }
        // The cancel races with the pool: item 5 may be queued, running or done. Its own value and
        // 24 are therefore both accepted below.
        SvcCancelWork(items[5]);
        for (uint32_t k = 0; k < 7; ++k) {
          const uint32_t expect = p * 100000 + i + k;
          const uint32_t got = SvcWaitForWorkToCompleteEx(&items[k], k % 2);
          if (got != expect && !(k == 5 && got == 24)) ++wrong;
        }
      }
      return wrong;
    }));
  }
  for (auto& f : producers) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(f.get(), 0u);
  }
}

// With a pause far longer than the test, a waiter and the shutdown only
// return when a completion, a cancel or a thread's end wakes them: a missed
// or lost wake-up hangs here instead of costing a millisecond.
TEST_F(WorkPoolTest, WaitsAndShutdownAreWokenByCompletionsCancelsAndThreadEnds) {
  PrvSetWorkPause(24 * 3600 * 1000);
  constexpr uint32_t kWaiters = 4, kRounds = 500;
  // The latest handle of each waiter, 0 until its first submission. The canceller reads the slots
  // without coordination, so it also hits empty and finished handles and ignores the codes it
  // gets.
  std::atomic<uint64_t> published[kWaiters] = {};
  std::atomic<bool> waiting{true};
  std::thread canceller([&] {
    while (waiting)
      for (auto& slot : published) SvcCancelWork(slot.load());
  });
  std::vector<std::future<uint32_t>> waiters;
  for (uint32_t w = 0; w < kWaiters; ++w) {
    waiters.push_back(std::async(std::launch::async, [w, &published] {
      uint32_t wrong = 0;
      for (uint32_t i = 0; i < kRounds; ++i) {
        _tagVariant arg{};
        arg.type = VARIANT_ULONG;
        arg.value.u32 = w * 100000 + i;
        uint64_t item = 0;
        if (SvcSubmitWork(ReturnsArgument, "woken", 0, 1, &arg, &item) != 0) ++wrong;
        // Published before the wait, so that a cancel can arrive while this thread is waiting.
        published[w] = item;
        const uint32_t got = SvcWaitForWorkToComplete(&item);
        // Records come back with the same handle, so a late cancel may strike a newer item, even
        // another waiter's. Either result is therefore correct in any round.
        if (got != arg.value.u32 && got != SVC_WORK_CANCELLED) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& f : waiters) EXPECT_EQ(f.get(), 0u);
  // Must come before the join, as the canceller loops until this flag drops.
  waiting = false;
  canceller.join();

  // Shuts down right after submitting, while items may be queued or running and threads may be
  // busy or about to wait.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(SvcSubmitWork(CountingItem, "late", 0, 0, nullptr, nullptr), 0u);
    PrvDeinitWorkPool();
    EXPECT_EQ(Threads(), 0u);
    ASSERT_EQ(PrvInitWorkPool(), 0u);
  }
}

}  // namespace
