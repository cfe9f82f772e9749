// Class-layer timers on the timer service (driven by a test clock): when
// they run, that they run once at a time and stop, pausing, intervals, and
// errors per run.
#include "sup++/thread/y_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/status.h"

namespace {

using runtime_fixture::Now;
using runtime_fixture::WaitUntil;

class YTimerTest : public runtime_fixture::RuntimeTest {
 protected:
  bool WithTimers() const override { return true; }

  static uint32_t TimerCount() {
    uint32_t count = 99;
    SvcGetResourceCountOfType(HANDLE_TYPE_TIMER, &count);
    return count;
  }
};

// Counts its runs and notes whether two ever overlapped.
struct Runs {
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> inFlight{0};
  std::atomic<bool> overlapped{false};
  std::atomic<uint32_t> firstTick{0};
  std::string threadName;

  void Body() {
    if (inFlight.fetch_add(1) != 0) overlapped = true;
    if (count == 0) {
      firstTick = Now().load();
      threadName = TQ::YThread::GetCurrentThreadName().c_str();
    }
    for (int i = 0; i < 50; ++i) SvcDispatch();  // stay in flight a little
    ++count;
    inFlight.fetch_sub(1);
  }
};

// A body that waits while the timer is paused.
class PausingTimer : public TQ::YTimer {
 public:
  PausingTimer() : TQ::YTimer(10, "Test pausing", false) {}
  ~PausingTimer() override { Stop(); }

  using TQ::YTimer::GetPauseCount;
  std::atomic<uint32_t> entered{0};
  std::atomic<uint32_t> left{0};

 protected:
  void Run() override {
    ++entered;
    CheckPause();
    ++left;
  }
};

TEST_F(YTimerTest, RunsRepeatedlyOnePassAtATimeUntilStopped) {
  Runs runs;
  TQ::YTimer timer([&runs] { runs.Body(); }, 100, "Test timer", false);
  EXPECT_FALSE(timer.IsThreadActive());
  timer.Start();
  EXPECT_TRUE(timer.IsThreadActive());
  timer.Start();  // already active: still one timer
  EXPECT_EQ(TimerCount(), 1u);

  ASSERT_TRUE(WaitUntil([&] { return runs.count.load() >= 5; }));
  EXPECT_EQ(runs.threadName, "Test timer");
  timer.Stop();
  // Stop has waited for the run in progress, and the timer is gone.
  EXPECT_EQ(runs.inFlight, 0u);
  EXPECT_FALSE(runs.overlapped);
  EXPECT_FALSE(timer.IsThreadActive());
  EXPECT_TRUE(timer.IsTerminated());
  EXPECT_EQ(TimerCount(), 0u);

  // Started again, it runs again.
  const uint32_t before = runs.count;
  timer.Start();
  EXPECT_FALSE(timer.IsTerminated());
  ASSERT_TRUE(WaitUntil([&] { return runs.count.load() > before; }));
}

TEST_F(YTimerTest, FirstRunAtTheNextPassOrOneIntervalAfterStart) {
  // Test time runs on while a run waits for a pool thread, so the bounds
  // are halves of a long interval rather than single passes.
  const uint32_t interval = 1000000;
  for (bool startNow : {false, true}) {
    SCOPED_TRACE(startNow ? "startNow" : "next pass");
    Runs runs;
    TQ::YTimer timer([&runs] { runs.Body(); }, interval, "Test first run", startNow);
    const uint32_t started = Now();
    timer.Start();
    ASSERT_TRUE(WaitUntil([&] { return runs.count.load() >= 1; }));
    const uint32_t waited = runs.firstTick - started;
    if (startNow) {
      EXPECT_GE(waited, interval);
      EXPECT_LT(waited, interval + interval / 2);
    } else {
      EXPECT_LT(waited, interval / 2);
    }
  }
}

TEST_F(YTimerTest, RunErrorIsKeptWhileTheTimerGoesOn) {
  std::atomic<uint32_t> count{0};
  TQ::YTimer timer(
      [&count] {
        if (++count == 1)
          TQ::YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, 5, "sup++\\YTest", "TQ::YTest::Tick");
      },
      100, "Test failing timer", false);
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return count.load() >= 3; }));
  EXPECT_TRUE(timer.IsThreadActive());
  try {
    timer.CheckRunError();
    ADD_FAILURE() << "no run error";
  } catch (const TQ::YError& e) {
    EXPECT_EQ(e.GetCcode(), SVC_BAD_ARGUMENT);
    EXPECT_STREQ(e.GetFunction(), "TQ::YTest::Tick");
  }
  timer.Stop();
  timer.Start();
  EXPECT_NO_THROW(timer.CheckRunError());
}

TEST_F(YTimerTest, PauseCountsAndBodiesWaitWhilePaused) {
  PausingTimer timer;
  timer.Pause();
  timer.Pause();
  timer.Resume();
  EXPECT_EQ(timer.GetPauseCount(), 1u);
  timer.Resume();
  timer.Resume();  // at 0: nothing
  EXPECT_EQ(timer.GetPauseCount(), 0u);

  // A paused body waits until resumed; the timer itself stays started.
  timer.Pause();
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return timer.entered.load() == 1; }));
  EXPECT_EQ(timer.left, 0u);
  timer.Resume();
  ASSERT_TRUE(WaitUntil([&] { return timer.left.load() >= 1; }));

  // Stopping ends the wait of a paused body.
  timer.Pause();
  const uint32_t entered = timer.entered;
  ASSERT_TRUE(WaitUntil([&] { return timer.entered.load() > entered; }));
  auto stopped = std::async(std::launch::async, [&timer] { timer.Stop(); });
  const bool bounded = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!bounded) timer.Resume();  // let it go rather than hang
  ASSERT_TRUE(bounded);
  EXPECT_EQ(timer.left, timer.entered);
}

TEST_F(YTimerTest, IntervalsOfAStartedTimer) {
  TQ::YTimer timer([] {}, 200000, "Test intervals", true);
  // Stopped: nothing to ask or change.
  EXPECT_EQ(timer.GetWaitInterval(), 0u);
  EXPECT_NO_THROW(timer.SetWaitInterval(5));
  EXPECT_NO_THROW(timer.ResetInterval());

  timer.Start();
  EXPECT_EQ(timer.GetWaitInterval(), 200000u);
  timer.SetWaitInterval(500);
  EXPECT_EQ(timer.GetWaitInterval(), 500u);
  timer.ResetInterval();
  EXPECT_EQ(timer.GetWaitInterval(), 200000u);
  timer.Stop();
  EXPECT_EQ(timer.GetWaitInterval(), 0u);
}

TEST_F(YTimerTest, IntervalCallsOnAVanishedTimerThrow) {
  TQ::YTimer timer([] {}, 200000, "Test vanished", true);
  timer.Start();
  // The service's shutdown releases every timer, this one's too.
  PrvDeinitTimerService();
  const struct {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"TQ::YTimer::GetWaitInterval", [&] { timer.GetWaitInterval(); }},
      {"TQ::YTimer::SetWaitInterval", [&] { timer.SetWaitInterval(10); }},
      {"TQ::YTimer::ResetInterval", [&] { timer.ResetInterval(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const TQ::YError& e) {
      EXPECT_STREQ(e.GetFunction(), c.function);
      EXPECT_EQ(e.GetMessageMask(), SUP_EXC);
      EXPECT_NE(e.GetCcode(), SVC_OK);
    }
  }
  timer.Stop();  // the stale handle is let go quietly
  EXPECT_FALSE(timer.IsThreadActive());
}

}  // namespace
