// Throughput timers: rates over the window of data points, the run's
// average at Stop, starting on the first report, the display texts, and
// real ticks of the timer service stopped while workers report.
#include "sup++/thread/y_throughput_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/status.h"

namespace {

using runtime_fixture::WaitUntil;

// Test clock in seconds, moved only by the tests. Atomic because the ticking test advances it on a
// worker thread while the timer reads it.
std::atomic<uint64_t> g_seconds{1000000};
uint64_t TestSeconds() { return g_seconds.load(); }

// Ticks on demand: the protected tick and window members, opened up.
class TickedTimer : public TQ::YThroughputTimer {
 public:
  explicit TickedTimer(Callback callback = Callback())
      : TQ::YThroughputTimer(1000000, std::move(callback), "Test throughput") {}
  using TQ::YThroughputTimer::CalculateAverageThroughput;
  using TQ::YThroughputTimer::CalculateThroughput;
  using TQ::YThroughputTimer::GetDataDelta;
  using TQ::YThroughputTimer::GetDataPointCount;
  using TQ::YThroughputTimer::GetTimeDelta;

  // One tick at second t with the total data so far.
  void TickAt(uint64_t t, uint64_t total) {
    // The clock and the total must be set before the calculation, which makes its data point from
    // both.
    g_seconds = t;
    ReportTotalData(total);
    CalculateThroughput();
  }
};

class ThroughputTimerTest : public runtime_fixture::RuntimeTest {
 protected:
  // Timers here are started for real, by Start or by a report, and so need the timer service
  // running.
  bool WithTimers() const override { return true; }
  void SetUp() override {
    runtime_fixture::RuntimeTest::SetUp();
    TQ::YThroughputTimer::SetClock(TestSeconds);
  }
  void TearDown() override {
    // The clock is set for the class, not for one timer, so it must be taken out again or it would
    // stay in place after this test.
    TQ::YThroughputTimer::SetClock(nullptr);
    runtime_fixture::RuntimeTest::TearDown();
  }
};

TEST_F(ThroughputTimerTest, RatesComeFromTheSecondTickOn) {
  uint32_t calls = 0;
  TickedTimer timer([&calls](const TQ::YThroughputTimer*) { ++calls; });
  // One point spans no time, so both rates stay 0, yet the tick counts as a new data point and
  // calls the callback.
  timer.TickAt(1000, 0);
  EXPECT_EQ(timer.GetPerMinuteThroughput(), 0.0);
  EXPECT_EQ(timer.GetPerSecondThroughput(), 0.0);
  EXPECT_TRUE(timer.IsNewDatapointAvailable());
  // Asking clears the flag: the second call gives false until another tick.
  EXPECT_FALSE(timer.IsNewDatapointAvailable());
  timer.TickAt(1060, 600);
  EXPECT_DOUBLE_EQ(timer.GetPerMinuteThroughput(), 600.0);
  EXPECT_DOUBLE_EQ(timer.GetPerSecondThroughput(), 10.0);
  timer.TickAt(1120, 1200);
  // Measured from the oldest point: 1200 in 120 s is 10 a second, 600 a minute.
  EXPECT_DOUBLE_EQ(timer.GetPerMinuteThroughput(), 600.0);
  EXPECT_EQ(calls, 3u);
  EXPECT_TRUE(timer.IsNewDatapointAvailable());

  // A point in the same second replaces the earlier one.
  timer.TickAt(1120, 1500);
  EXPECT_EQ(timer.GetDataPointCount(), 3u);
  // The points are now 1000, 1060 and 1120 with total 1500: 1500 in 120 s is 12.5 a second, 750 a
  // minute.
  EXPECT_DOUBLE_EQ(timer.GetPerMinuteThroughput(), 750.0);
}

TEST_F(ThroughputTimerTest, WindowKeepsTheNewest29Points) {
  TickedTimer timer;
  // Ticks run from second 2000 to 2300. The first two points drop out, leaving 2020 to 2300 (280
  // s) and totals 200 to 3000 (2800), which is 10 a second.
  for (uint64_t i = 0; i < 31; ++i) timer.TickAt(2000 + 10 * i, 100 * i);
  EXPECT_EQ(timer.GetDataPointCount(), 29u);
  EXPECT_EQ(timer.GetTimeDelta(), 280u) << "points of ticks 3 to 31";
  EXPECT_DOUBLE_EQ(timer.GetDataDelta(), 2800.0);
  EXPECT_DOUBLE_EQ(timer.GetPerMinuteThroughput(), 600.0);
}

TEST_F(ThroughputTimerTest, AverageNeedsTwoPoints) {
  TickedTimer timer;
  // With no point or just one there is no time span to divide by, so the call throws instead of
  // giving 0.
  EXPECT_EQ(Thrown([&] { timer.CalculateAverageThroughput(); }).GetCcode(),
            uint32_t{SVC_BAD_ARGUMENT});
  timer.TickAt(3000, 5);
  EXPECT_EQ(Thrown([&] { timer.CalculateAverageThroughput(); }).GetCcode(),
            uint32_t{SVC_BAD_ARGUMENT});
}

TEST_F(ThroughputTimerTest, StopGivesTheRunsAverage) {
  TQ::YThroughputTimer timer(1000000, "Test run");
  g_seconds = 5000;
  EXPECT_FALSE(timer.IsThreadActive());
  timer.ReportData(300);  // a report starts a stopped timer
  EXPECT_TRUE(timer.IsThreadActive());
  timer.ReportData(200);
  EXPECT_EQ(timer.GetCurrentDataProcessed(), 500u);
  g_seconds = 5010;
  EXPECT_EQ(timer.GetCurrentTimeDifference(), 10u);
  // Stop replaces the windowed rate by the average of the whole run: 500 in 10 s is 50 a second.
  // No tick was needed for it.
  timer.Stop();
  EXPECT_FALSE(timer.IsThreadActive());
  EXPECT_DOUBLE_EQ(timer.GetPerSecondThroughput(), 50.0);
  EXPECT_EQ(std::string(timer.GetSummaryCountDisplayString()), "500 in 10 second(s)");
  EXPECT_EQ(std::string(timer.GetSummarySizeDisplayString()), "500 B in 10 second(s)");

  // Stopped in the second it started: one second.
  timer.Start();
  EXPECT_EQ(timer.GetCurrentDataProcessed(), 0u) << "a start begins a new run";
  timer.ReportData(70);
  timer.Stop();
  // No second has passed between Start and Stop; counting it as one avoids a division by zero and
  // gives 70 / 1.
  EXPECT_DOUBLE_EQ(timer.GetPerSecondThroughput(), 70.0);
}

TEST_F(ThroughputTimerTest, DisplayTexts) {
  TickedTimer slow;
  slow.TickAt(6000, 0);
  slow.TickAt(6060, 30);  // 30 files a minute, 0.5 a second
  EXPECT_EQ(std::string(slow.GetThroughputCountDisplayString(false)), "30 files/min");
  // The long form gives both rates in whole numbers, so 0.5 a second shows as 0.
  EXPECT_EQ(std::string(slow.GetThroughputCountDisplayString(true)), "30 files/min  (0 files/sec)");

  TickedTimer fast;
  fast.TickAt(7000, 0);
  // 184,320 in 60 s is 3,072 a second. As a size, divided by 1024, that is 180 KB a minute and 3
  // KB a second.
  fast.TickAt(7060, 3 * 1024 * 60);
  EXPECT_EQ(std::string(fast.GetThroughputCountDisplayString(false)), "3,072 files/sec");
  EXPECT_EQ(std::string(fast.GetThroughputSizeDisplayString(true)), "180 KB/min  (3 KB/sec)");
  EXPECT_EQ(std::string(fast.GetThroughputSizeDisplayString(false)), "3 KB/sec");
  EXPECT_EQ(std::string(fast.GetDataProcessedCountDisplayString()), "184,320");
  EXPECT_EQ(std::string(fast.GetDataProcessedSizeDisplayString()), "180 KB");

  TickedTimer idle;
  // A timer without any point still gives a text, in the per-minute form.
  EXPECT_EQ(std::string(idle.GetThroughputSizeDisplayString(false)), "0 B/min");
}

TEST_F(ThroughputTimerTest, TicksOfTheServiceAndAStopWhileWorkersReport) {
  // Here the service makes the ticks itself, at a short interval; only the seconds still come from
  // the test clock.
  TQ::YThroughputTimer timer(100, "Test ticking");
  g_seconds = 8000;
  timer.Start();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      timer.ReportData(1);
      // The clock has to move between ticks: a point in the same second would replace the earlier
      // one, and no rate would ever appear.
      ++g_seconds;
      std::this_thread::yield();
    }
  });
  // Two ticks give two points and so a rate.
  ASSERT_TRUE(WaitUntil([&] { return timer.GetPerMinuteThroughput() > 0; }));
  // The worker is still reporting during this Stop, and a later report may start the timer again.
  // Hence the second Stop after the join, when no more reports can come.
  timer.Stop();
  stop = true;
  worker.join();
  timer.Stop();
  EXPECT_FALSE(timer.IsThreadActive());
}

}  // namespace
