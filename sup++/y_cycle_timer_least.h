// Least form of the cycle stopwatch: the time-stamp counter and the
// cumulative cycles of the marks, as far as TQ::YMutex counts its waits.
// The full timer (running statistics, the trace stream operator) replaces
// this header.
#pragma once

#include <cstdint>

#include "sup++/y_string.h"

namespace TQ {

class YCycleTimer {
 public:
  // Cumulative 0, mark = the counter now.
  YCycleTimer();

  // The processor's time-stamp counter.
  static uint64_t Now();

  // cumulative += now - mark, then mark = now. A negative difference
  // (readings out of order) adds 0.
  void Mark();
  // cumulative += now - start, 0 when negative.
  void Mark(uint64_t start);
  // Cumulative 0.
  void Reset();

  // Cycles at the fixed rate of 3.2e9 per second.
  double CumulativeSeconds() const;
  // No marks with statistics here: always 0.
  uint64_t SampleCount() const { return 0; }

  // What the timer writes into the trace: "cumulative: S seconds ".
  YString GetText() const;

 private:
  uint64_t m_cumulative;
  uint64_t m_mark;
};

}  // namespace TQ
