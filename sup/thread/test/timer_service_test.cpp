// The timer service: when timers run, what their callbacks see, that one
// timer never runs twice at once, and release and shutdown.
#include "sup/thread/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto kBound = std::chrono::seconds(20);
// One pass over two or three timers, with a step to spare.
constexpr uint32_t kPassSlack = 5 * 50;

bool WaitUntil(const std::function<bool()>& cond) {
  const auto deadline = Clock::now() + kBound;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Test clock: time moves only when the service pauses, so a pass over N
// timers advances it by exactly 50 x (N + 1) ms without any real wait.
std::atomic<uint32_t> g_now{1000};
uint32_t TestClock() { return g_now.load(); }
void TestPause(uint32_t ms) {
  g_now += ms;
  std::this_thread::yield();
}

// What one timer's callback saw, indexed by its context value.
struct Record {
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> inFlight{0};
  std::atomic<uint32_t> overlaps{0};
  std::atomic<uint32_t> firstElapsed{0};
  std::atomic<uint32_t> secondElapsed{0};
  std::atomic<uint32_t> lastElapsed{0};
  std::atomic<uint32_t> stopAfter{0};  // non-zero: return 1 on this call
  std::atomic<bool> block{false};      // hold the callback until released
  std::atomic<bool> finished{false};
  uint64_t self = 0;
  std::string threadName;
};
Record g_records[16];

uint32_t Callback(uint32_t elapsed, _tagVariant* variants) {
  Record& r = g_records[variants[0].value.u32];
  if (r.inFlight.fetch_add(1) != 0) ++r.overlaps;
  const uint32_t call = ++r.calls;
  if (call == 1) {
    r.firstElapsed = elapsed;
    r.self = (static_cast<uint64_t>(variants[1].value.u64.high) << 32) | variants[1].value.u64.low;
    char name[64] = {};
    SvcGetThreadName(sizeof(name), name);
    r.threadName = name;
  }
  if (call == 2) r.secondElapsed = elapsed;
  r.lastElapsed = elapsed;
  if (r.block) WaitUntil([&r] { return !r.block.load(); });
  for (int i = 0; i < 20; ++i) SvcDispatch();  // stay in flight a little
  r.finished = true;
  r.inFlight.fetch_sub(1);
  return (r.stopAfter && call >= r.stopAfter) ? 1 : 0;
}

_tagVariant Context(uint32_t index) {
  _tagVariant v{};
  v.type = VARIANT_ULONG;
  v.value.u32 = index;
  return v;
}

class TimerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Record& r : g_records) {
      r.calls = 0;
      r.inFlight = 0;
      r.overlaps = 0;
      r.firstElapsed = 0;
      r.secondElapsed = 0;
      r.lastElapsed = 0;
      r.stopAfter = 0;
      r.block = false;
      r.finished = false;
      r.self = 0;
      r.threadName.clear();
    }
    if (UseTestClock()) PrvSetTimerServiceClock(TestClock, TestPause);
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    ASSERT_EQ(PrvInitThreads(), 0u);
    ASSERT_EQ(PrvInitWorkPool(), 0u);
    ASSERT_EQ(PrvInitTimerService(), 0u);
  }
  void TearDown() override {
    for (Record& r : g_records) r.block = false;
    PrvDeinitTimerService();
    uint32_t timers = 1;
    SvcGetResourceCountOfType(HANDLE_TYPE_TIMER, &timers);
    EXPECT_EQ(timers, 0u);
    PrvDeinitWorkPool();
    PrvDeinitThreads();
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
    PrvSetTimerServiceClock(nullptr, nullptr);
  }
  virtual bool UseTestClock() const { return true; }

  // Starts pool threads one by one: each item is submitted while the ones
  // before it hold their threads.
  static void GrowPoolTo(uint32_t threads) {
    static std::atomic<uint32_t> entered{0};
    static std::atomic<bool> go{false};
    entered = 0;
    go = false;
    auto hold = [](uint64_t, uint32_t, _tagVariant*) -> uint32_t {
      ++entered;
      WaitUntil([] { return go.load(); });
      return 0;
    };
    std::vector<uint64_t> items(threads);
    for (uint32_t i = 0; i < threads; ++i) {
      ASSERT_EQ(SvcSubmitWork(hold, "grow", 0, 0, nullptr, &items[i]), 0u);
      ASSERT_TRUE(WaitUntil([i] { return entered == i + 1; }));
    }
    go = true;
    for (uint64_t& item : items) SvcWaitForWorkToComplete(&item);
  }

  uint64_t Make(uint32_t index, uint32_t interval, uint32_t startNow = 0,
                const char* name = "Test timer") {
    const _tagVariant context = Context(index);
    uint64_t timer = 0;
    EXPECT_EQ(SvcAllocateTimerEx(Callback, name, interval, startNow, 0, &context, &timer), 0u);
    return timer;
  }
};

TEST_F(TimerServiceTest, FirstRunComesAtTheNextPassOrOneIntervalLater) {
  const uint32_t interval = 100000;
  g_records[0].stopAfter = 1;
  g_records[1].stopAfter = 1;
  const uint32_t before = g_now;
  Make(0, interval);
  Make(1, interval, 1);
  const uint32_t created = g_now;

  ASSERT_TRUE(WaitUntil([] { return g_records[0].calls == 1 && g_records[1].calls == 1; }));
  // Without the flag: at the next pass, and the elapsed time is the tick
  // itself. A pass over two timers takes 150 ms.
  EXPECT_GE(g_records[0].firstElapsed, before);
  EXPECT_LE(g_records[0].firstElapsed, created + kPassSlack);
  // With it: one interval after creation, at the first pass after that.
  EXPECT_GE(g_records[1].firstElapsed, interval);
  EXPECT_LE(g_records[1].firstElapsed, interval + kPassSlack);
}

TEST_F(TimerServiceTest, CallbackSeesContextSelfAndTheTimersNameAsThreadName) {
  g_records[2].stopAfter = 1;
  const uint64_t timer = Make(2, 10, 0, "A timer with a name longer than 31 bytes");
  ASSERT_TRUE(WaitUntil([] { return g_records[2].finished.load(); }));
  EXPECT_EQ(g_records[2].self, timer);
  EXPECT_EQ(g_records[2].threadName, "A timer with a name longer than");

  // Without a context the callback gets kind 5, value 0.
  static std::atomic<uint32_t> seenType{0}, seenValue{99};
  auto plain = [](uint32_t, _tagVariant* v) -> uint32_t {
    seenValue = v[0].value.u32;
    seenType = v[0].type;
    return 1;
  };
  uint64_t other = 0;
  ASSERT_EQ(SvcAllocateTimer(plain, "plain", 10, 0, nullptr, &other), 0u);
  ASSERT_TRUE(WaitUntil([] { return seenType.load() != 0; }));
  EXPECT_EQ(seenType, VARIANT_ULONG);
  EXPECT_EQ(seenValue, 0u);
}

TEST_F(TimerServiceTest, ZeroIntervalNeverRunsUntilQueuedThenOneIntervalAfterTheCall) {
  const uint64_t idle = Make(3, 0);
  Make(4, 1);  // a witness that runs every pass
  ASSERT_TRUE(WaitUntil([] { return g_records[4].calls >= 10; }));
  EXPECT_EQ(g_records[3].calls, 0u);

  ASSERT_EQ(SvcQueueTimerCall(idle, 20000), 0u);
  // The clock jumps to just short of the due time, so that the wait does
  // not hang on 400 passes of the service under a loaded machine.
  ASSERT_TRUE(WaitUntil([] { return g_records[4].calls >= 12; }));
  EXPECT_EQ(g_records[3].calls, 0u);
  g_now += 19000;
  ASSERT_TRUE(WaitUntil([] { return g_records[3].calls >= 1; }));
  EXPECT_GE(g_records[3].firstElapsed, 20000u);
  EXPECT_LE(g_records[3].firstElapsed, 20000u + kPassSlack);

  uint32_t interval = 0;
  EXPECT_EQ(SvcGetTimerFrequency(idle, &interval), 0u);
  EXPECT_EQ(interval, 20000u);
}

TEST_F(TimerServiceTest, NonZeroResultStopsTheTimerForGood) {
  g_records[5].stopAfter = 3;
  const uint64_t timer = Make(5, 1);
  Make(6, 1);
  ASSERT_TRUE(WaitUntil([] { return g_records[5].calls == 3; }));
  const uint32_t witness = g_records[6].calls;
  ASSERT_TRUE(WaitUntil([witness] { return g_records[6].calls >= witness + 10; }));
  EXPECT_EQ(g_records[5].calls, 3u);
  // Still allocated, and making it due again does not revive it.
  EXPECT_EQ(SvcSetTimerLastServiceTime(timer, 0), 0u);
  const uint32_t later = g_records[6].calls;
  ASSERT_TRUE(WaitUntil([later] { return g_records[6].calls >= later + 5; }));
  EXPECT_EQ(g_records[5].calls, 3u);
}

TEST_F(TimerServiceTest, SlowCallbackIsNotStartedAgainBeforeItFinished) {
  // The pool grows only when a submission finds every thread busy: with a
  // single thread the witness's run could queue behind the blocked one.
  GrowPoolTo(2);
  g_records[7].block = true;
  Make(7, 1);
  Make(8, 1);
  ASSERT_TRUE(WaitUntil([] { return g_records[7].calls == 1; }));
  const uint32_t blocked = g_now;  // after the blocked run's submission
  const uint32_t witness = g_records[8].calls;
  ASSERT_TRUE(WaitUntil([witness] { return g_records[8].calls >= witness + 10; }));
  EXPECT_EQ(g_records[7].calls, 1u);

  const uint32_t released = g_now;
  g_records[7].block = false;
  ASSERT_TRUE(WaitUntil([] { return g_records[7].calls >= 2; }));
  EXPECT_EQ(g_records[7].overlaps, 0u);
  // The next run is submitted only after the release, and its elapsed time
  // counts from the blocked run's submission.
  EXPECT_GE(g_records[7].secondElapsed, released - blocked);
}

TEST_F(TimerServiceTest, NoTimerOverlapsItselfUnderLoad) {
  constexpr uint32_t kTimers = 8;
  std::vector<uint64_t> timers;
  for (uint32_t i = 0; i < kTimers; ++i) timers.push_back(Make(i, 1));

  // Eight threads keep the pool busy and keep making every timer due.
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (uint32_t t = 0; t < 8; ++t) {
    load.emplace_back([&, t] {
      auto spin = [](uint64_t, uint32_t, _tagVariant*) -> uint32_t {
        for (int i = 0; i < 50; ++i) SvcDispatch();
        return 0;
      };
      while (!stop) {
        uint64_t item = 0;
        SvcSubmitWork(spin, "load", 0, 0, nullptr, &item);
        SvcSetTimerLastServiceTime(timers[t], 0);
        SvcWaitForWorkToCompleteEx(&item, 1);
      }
    });
  }
  const bool enough = WaitUntil([] {
    for (uint32_t i = 0; i < kTimers; ++i)
      if (g_records[i].calls < 20) return false;
    return true;
  });
  stop = true;
  for (std::thread& t : load) t.join();
  ASSERT_TRUE(enough);
  for (uint32_t i = 0; i < kTimers; ++i) EXPECT_EQ(g_records[i].overlaps, 0u) << "timer " << i;
}

TEST_F(TimerServiceTest, ReleaseWaitsForTheRunningCallback) {
  g_records[9].block = true;
  const uint64_t timer = Make(9, 1);
  ASSERT_TRUE(WaitUntil([] { return g_records[9].calls == 1; }));
  auto release = std::async(std::launch::async, [timer] {
    const uint32_t rc = SvcReleaseTimer(timer);
    return rc == 0 && g_records[9].finished.load();
  });
  // The release has begun once the timer can no longer be pinned.
  ASSERT_TRUE(WaitUntil([timer] {
    void* data = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_TIMER, timer, &data) != 0) return true;
    SvcPutPointer(HANDLE_TYPE_TIMER, timer, &data);
    return false;
  }));
  EXPECT_FALSE(g_records[9].finished);
  g_records[9].block = false;
  ASSERT_EQ(release.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(release.get()) << "release returned before the callback finished";
  EXPECT_EQ(g_records[9].calls, 1u);
}

TEST_F(TimerServiceTest, PinnedHandleGoneSkipsTheCallback) {
  uint64_t lock = 0;
  ASSERT_EQ(SvcAllocateResourceLock("Sup: Pinned by timer", &lock), 0u);
  const _tagVariant context = Context(10);
  uint64_t timer = 0;
  ASSERT_EQ(SvcAllocateTimer(Callback, "pinned", 1, lock, &context, &timer), 0u);
  ASSERT_TRUE(WaitUntil([] { return g_records[10].calls >= 2; }));
  // The release waits for a run that holds the pin; later runs are skipped.
  ASSERT_EQ(SvcReleaseResourceLock(lock), 0u);
  const uint32_t calls = g_records[10].calls;
  Make(11, 1);
  ASSERT_TRUE(WaitUntil([] { return g_records[11].calls >= 10; }));
  EXPECT_EQ(g_records[10].calls, calls);
}

TEST_F(TimerServiceTest, OperationsOnBadHandlesGiveTheTableCode) {
  const uint64_t timer = Make(12, 0);
  ASSERT_EQ(SvcSetTimerFrequency(timer, 250), 0u);
  uint32_t interval = 0;
  ASSERT_EQ(SvcGetTimerFrequency(timer, &interval), 0u);
  EXPECT_EQ(interval, 250u);
  ASSERT_EQ(SvcReleaseTimer(timer), 0u);

  for (uint64_t bad : {timer, uint64_t{0}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SvcGetTimerFrequency(bad, &interval), SVC_BAD_HANDLE);
    EXPECT_EQ(SvcSetTimerFrequency(bad, 1), SVC_BAD_HANDLE);
    EXPECT_EQ(SvcSetTimerLastServiceTime(bad, 1), SVC_BAD_HANDLE);
    EXPECT_EQ(SvcQueueTimerCall(bad, 1), SVC_BAD_HANDLE);
    EXPECT_EQ(SvcReleaseTimer(bad), SVC_BAD_HANDLE);
  }
}

TEST_F(TimerServiceTest, ShutdownReleasesEveryTimer) {
  Make(13, 1);
  Make(14, 0);
  ASSERT_TRUE(WaitUntil([] { return g_records[13].calls >= 1; }));
  PrvDeinitTimerService();
  uint32_t timers = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_TIMER, &timers);
  EXPECT_EQ(timers, 0u);
  ASSERT_EQ(PrvInitTimerService(), 0u);  // for the fixture's own shutdown
}

// The real clock and 50 ms pauses, end to end.
class TimerServiceRealClockTest : public TimerServiceTest {
 protected:
  bool UseTestClock() const override { return false; }
};

TEST_F(TimerServiceRealClockTest, RunsRepeatedlyWithTheRealClock) {
  g_records[15].stopAfter = 3;
  Make(15, 1);
  ASSERT_TRUE(WaitUntil([] { return g_records[15].calls == 3; }));
  // One timer: a pass takes about 100 ms.
  EXPECT_GE(g_records[15].lastElapsed, 90u);
  EXPECT_EQ(g_records[15].overlaps, 0u);
}

}  // namespace
