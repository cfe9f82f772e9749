/*
 * Adds up counter ticks between marks and turns the total into seconds at one fixed rate. The
 * constructor and the plain Mark() set m_mark, from which the next plain Mark() measures, while
 * Mark(start) measures from the caller's own reading and leaves m_mark alone. GetText() renders
 * what CumulativeSeconds() returns.
 */
#include "sup++/y_cycle_timer_least.h"

#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace TQ {

namespace {

// The fixed rate seconds are counted at, whatever the processor's own.
const double kCyclesPerSecond = 3.2e9;

}  // namespace

YCycleTimer::YCycleTimer() : m_cumulative(0), m_mark(Now()) {}

uint64_t YCycleTimer::Now() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void YCycleTimer::Mark() {
  Mark(m_mark);
  m_mark = Now();
}

void YCycleTimer::Mark(uint64_t start) {
  uint64_t now = Now();
  // The subtraction is unsigned: with start later than now it would wrap to a huge count.
  if (now > start) m_cumulative += now - start;
}

// m_mark stays, so a plain Mark() after this still counts from the previous mark.
void YCycleTimer::Reset() { m_cumulative = 0; }

double YCycleTimer::CumulativeSeconds() const {
  return static_cast<double>(m_cumulative) / kCyclesPerSecond;
}

YString YCycleTimer::GetText() const {
  std::ostringstream text;
  text << "cumulative: " << CumulativeSeconds() << " seconds ";
  return YString(text.str().c_str());
}

}  // namespace TQ
