// A stopwatch on the processor's time-stamp counter (a monotonic clock in
// nanoseconds where there is none) with running statistics of the measured
// intervals (Welford's method). Seconds are cycles at the fixed rate of
// 3.2e9 per second, whatever the processor's own.
//
// YCycleTimer has no lock; YCycleTimerAtomic serialises its marks on a
// TQ::YMutex (its own, or one the caller lends it for the timer's life).
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

namespace TQ {

class YLogBase;
class YMutex;

class YCycleTimer {
 public:
  static constexpr double CYCLES_PER_SECOND = 3.2e9;

  // Sums and count 0, no extremes yet, mark = the counter now.
  YCycleTimer();

  // The time-stamp counter.
  static uint64_t Now();

  // cumulative += now - mark, then mark = now (read again).
  void Mark();
  // cumulative += now - start.
  void Mark(uint64_t start);
  // MarkWithStats(mark), then mark = now (read again).
  void MarkWithStats();
  // cumulative += now - start, and the difference becomes a sample.
  void MarkWithStats(uint64_t start);
  // A difference that would be negative (readings out of order) counts as
  // 0 in every mark.

  // Cumulative and count 0, extremes forgotten.
  void Reset();

  double CumulativeSeconds() const;
  // 0 without samples.
  double MeanSeconds() const;
  // sqrt(squares / (count - 1)); 0 with fewer than 2 samples.
  double StandardDeviationSeconds() const;
  double Min() const;
  double Max() const;
  uint64_t SampleCount() const { return m_count; }

  // What operator<< writes: "cumulative: S seconds ", and with samples
  // "N: n mean: S seconds standard deviation: S seconds min: S max: S".
  YString GetText() const;

 protected:
  // Adds a sample of x cycles to the statistics.
  void AddSample(double x);

 private:
  uint64_t m_cumulative;
  uint64_t m_mark;
  uint64_t m_count;
  double m_previousMean;
  double m_mean;
  double m_previousSquares;
  double m_squares;
  double m_minimum;
  double m_maximum;
};

YLogBase& operator<<(YLogBase& log, const YCycleTimer& timer);

class YCycleTimerAtomic : public YCycleTimer {
 public:
  // Makes and owns its own mutex; throws TQ::YError when it cannot.
  YCycleTimerAtomic();
  // Uses the caller's mutex, which must outlive the timer.
  explicit YCycleTimerAtomic(YMutex& mutex);
  YCycleTimerAtomic(const YCycleTimerAtomic&) = delete;
  YCycleTimerAtomic& operator=(const YCycleTimerAtomic&) = delete;
  ~YCycleTimerAtomic();

  void Mark(uint64_t start);
  void MarkWithStats(uint64_t start);

 private:
  YMutex* m_mutex;
  bool m_ownsMutex;
};

}  // namespace TQ
