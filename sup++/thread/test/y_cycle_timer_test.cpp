// The cycle stopwatch: running statistics of known samples, marks of a
// known interval, counter readings out of order, and what it writes into
// the trace log.
#include "sup++/thread/y_cycle_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_path.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/trace/y_log_base.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace fs = std::filesystem;
// Cycles in one second. Tests multiply seconds by it to build samples, so the expected statistics
// below can be read in seconds.
constexpr double kRate = TQ::YCycleTimer::CYCLES_PER_SECOND;

// Feeds samples of a known number of cycles.
class SampledTimer : public TQ::YCycleTimer {
 public:
  using TQ::YCycleTimer::AddSample;
};

// The sample is written as 3.2e9 instead of kRate, so this test also pins the constant: the mean
// is 1.0 only while CYCLES_PER_SECOND is 3.2e9. One sample has no spread, and its deviation must
// be 0, not the result of a division by n - 1 = 0.
TEST(YCycleTimer, OneSampleOfOneSecond) {
  SampledTimer timer;
  timer.AddSample(3.2e9);
  EXPECT_EQ(timer.SampleCount(), 1u);
  EXPECT_DOUBLE_EQ(timer.MeanSeconds(), 1.0);
  EXPECT_DOUBLE_EQ(timer.StandardDeviationSeconds(), 0.0);
  EXPECT_DOUBLE_EQ(timer.Min(), 1.0);
  EXPECT_DOUBLE_EQ(timer.Max(), 1.0);
}

TEST(YCycleTimer, RunningStatisticsOfKnownSamples) {
  SampledTimer timer;
  // An empty timer answers 0 for the mean; a plain sum / count would give NaN here.
  EXPECT_EQ(timer.MeanSeconds(), 0.0);
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) timer.AddSample(x * kRate);
  EXPECT_EQ(timer.SampleCount(), 8u);
  EXPECT_NEAR(timer.MeanSeconds(), 5.0, 1e-12);
  // The squared distances from the mean 5 are 9, 1, 1, 1, 0, 0, 4 and 16, together 32. Dividing by
  // 7, not 8, makes this the sample deviation (n - 1).
  EXPECT_NEAR(timer.StandardDeviationSeconds(), std::sqrt(32.0 / 7.0), 1e-12);
  EXPECT_NEAR(timer.Min(), 2.0, 1e-12);
  EXPECT_NEAR(timer.Max(), 9.0, 1e-12);

  timer.Reset();
  EXPECT_EQ(timer.SampleCount(), 0u);
  EXPECT_EQ(timer.CumulativeSeconds(), 0.0);
  // The new sample lies between the old extremes 2 and 9, so a minimum or maximum that survived
  // the reset would show up below.
  timer.AddSample(3 * kRate);
  EXPECT_NEAR(timer.MeanSeconds(), 3.0, 1e-12) << "a reset forgets the old mean";
  EXPECT_NEAR(timer.Min(), 3.0, 1e-12);
  EXPECT_NEAR(timer.Max(), 3.0, 1e-12);
}

TEST(YCycleTimer, MarkOfAKnownIntervalGivesItsMean) {
  TQ::YCycleTimer timer;
  const uint64_t second = static_cast<uint64_t>(kRate);
  // The start reading is set back instead of sleeping, which gives intervals of 1 s and 3 s at
  // once. The tolerance of 0.01 s leaves room for the cycles that pass between Now() and the
  // reading taken by the mark.
  timer.MarkWithStats(TQ::YCycleTimer::Now() - second);
  timer.MarkWithStats(TQ::YCycleTimer::Now() - 3 * second);
  EXPECT_EQ(timer.SampleCount(), 2u);
  EXPECT_NEAR(timer.MeanSeconds(), 2.0, 0.01);
  EXPECT_NEAR(timer.CumulativeSeconds(), 4.0, 0.01);
  EXPECT_NEAR(timer.Min(), 1.0, 0.01);
  EXPECT_NEAR(timer.Max(), 3.0, 0.01);
  // Both samples are 1 away from the mean 2, so the variance is (1 + 1) / (2 - 1) = 2.
  EXPECT_NEAR(timer.StandardDeviationSeconds(), std::sqrt(2.0), 0.01);

  // Plain marks add to the sum only.
  timer.Mark(TQ::YCycleTimer::Now() - second);
  EXPECT_EQ(timer.SampleCount(), 2u);
  EXPECT_NEAR(timer.CumulativeSeconds(), 5.0, 0.01);
}

TEST(YCycleTimer, ReadingsOutOfOrderCountAsZero) {
  TQ::YCycleTimer timer;
  // A start 2^40 cycles ahead, about 344 s at this rate, cannot be overtaken while the test runs.
  // An unsigned difference would wrap to a huge interval; the expected result is 0, and the mark
  // with statistics still counts as a sample.
  const uint64_t later = TQ::YCycleTimer::Now() + (uint64_t{1} << 40);
  timer.Mark(later);
  EXPECT_EQ(timer.CumulativeSeconds(), 0.0);
  timer.MarkWithStats(later);
  EXPECT_EQ(timer.SampleCount(), 1u);
  EXPECT_EQ(timer.MeanSeconds(), 0.0);
  EXPECT_EQ(timer.CumulativeSeconds(), 0.0);
}

class CycleTimerLog : public LibrarySuite {
 protected:
  // The text after the prefix of the line the timer was written into.
  static std::string Written(const TQ::YCycleTimer& timer) {
    const fs::path file = LibraryMachine::root() / "C" / "cycle.txt";
    {
      // The inner block ends the log's life before the file is opened for reading, so the line
      // looked for is already written out.
      TQ::YLogBase log(TQ::YString(platform::ToWindowsPath(file.string())));
      log << TQ::YLogPrefix(TQ::YString("Test:")) << timer << TQ::YLogTypes::ENDL;
    }
    std::ifstream in(file);
    std::string line, found;
    while (std::getline(in, line)) {
      // The searched text is 7 characters long, hence the at + 7 below, which leaves only what the
      // timer wrote.
      const size_t at = line.find(" Test: ");
      // The closing line carries the thread's prefix too: the first one.
      if (at != std::string::npos && found.empty()) found = line.substr(at + 7);
    }
    // A test may call this twice; without the removal the second call could find the line of the
    // first.
    fs::remove(file);
    return found;
  }
};

TEST_F(CycleTimerLog, WithoutSamplesOnlyTheCumulativePart) {
  TQ::YCycleTimer timer;
  const std::string text = Written(timer);
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(text.rfind("cumulative: ", 0), 0u) << text;
  EXPECT_EQ(text.find("N: "), std::string::npos) << text;
  EXPECT_EQ(text, std::string(timer.GetText()));
}

TEST_F(CycleTimerLog, WithSamplesTheStatistics) {
  SampledTimer timer;
  timer.AddSample(kRate);
  timer.AddSample(3 * kRate);
  // AddSample feeds the statistics but not the running sum, so the cumulative part stays 0 while N
  // is 2. Samples of 1 s and 3 s give mean 2 and deviation sqrt(2).
  EXPECT_EQ(Written(timer),
            "cumulative: 0 seconds N: 2 mean: 2 seconds standard deviation: 1.41421 seconds "
            "min: 1 max: 3");
  EXPECT_EQ(Written(timer), std::string(timer.GetText()));
}

TEST_F(CycleTimerLog, AtomicTimerMarksUnderItsMutex) {
  TQ::YMutex shared;
  TQ::YCycleTimerAtomic lent(shared);
  TQ::YCycleTimerAtomic own;
  // Both ways of construction must behave alike, whether the mutex is passed in or not. Each mark
  // adds one second to the sum, but only the first counts as a sample.
  for (TQ::YCycleTimerAtomic* timer : {&lent, &own}) {
    timer->MarkWithStats(TQ::YCycleTimer::Now() - static_cast<uint64_t>(kRate));
    timer->Mark(TQ::YCycleTimer::Now() - static_cast<uint64_t>(kRate));
    EXPECT_EQ(timer->SampleCount(), 1u);
    EXPECT_NEAR(timer->CumulativeSeconds(), 2.0, 0.01);
  }
}

}  // namespace
