/*
 * Adds up time intervals as differences of counter readings and keeps running statistics without
 * storing the samples. Each mark reads the counter, takes the difference from its start and adds
 * it to the total; the statistics variant also passes that difference to AddSample. All sums stay
 * in cycles and become seconds only when read. The atomic timer takes a mutex around the marks
 * that are given a start.
 */
#include "sup++/thread/y_cycle_timer.h"

#include <cmath>
#include <limits>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

#include "sup++/thread/y_mutex.h"
#include "sup++/trace/y_log_base.h"

namespace TQ {

namespace {

double ToSeconds(double cycles) { return cycles / YCycleTimer::CYCLES_PER_SECOND; }

// The subtraction is unsigned, so a start of 140 and a now of 100 would wrap to a huge interval;
// it gives 0 instead.
uint64_t Difference(uint64_t now, uint64_t start) { return now > start ? now - start : 0; }

}  // namespace

YCycleTimer::YCycleTimer()
    : m_cumulative(0),
      m_mark(Now()),
      m_count(0),
      m_previousMean(0),
      m_mean(0),
      m_previousSquares(0),
      m_squares(0),
      m_minimum(std::numeric_limits<double>::max()),
      m_maximum(std::numeric_limits<double>::lowest()) {}

uint64_t YCycleTimer::Now() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void YCycleTimer::Mark() {
  Mark(m_mark);
  // Time spent between the two readings falls into neither this interval nor the next.
  m_mark = Now();
}

void YCycleTimer::Mark(uint64_t start) { m_cumulative += Difference(Now(), start); }

void YCycleTimer::MarkWithStats() {
  MarkWithStats(m_mark);
  m_mark = Now();
}

void YCycleTimer::MarkWithStats(uint64_t start) {
  const uint64_t difference = Difference(Now(), start);
  m_cumulative += difference;
  AddSample(static_cast<double>(difference));
}

void YCycleTimer::AddSample(double x) {
  if (x > m_maximum) m_maximum = x;
  if (x < m_minimum) m_minimum = x;
  ++m_count;
  // The first sample seeds the mean and clears the squares, which is why Reset may leave the old
  // values in place.
  if (m_count == 1) {
    m_previousMean = m_mean = x;
    m_previousSquares = 0;
    m_squares = 0;
    return;
  }
  m_mean = m_previousMean + (x - m_previousMean) / static_cast<double>(m_count);
  // Needs both the old and the new mean, so the previous values are updated last. Samples 2, 4, 9
  // give means 2, 3, 5 and squares 0, 2, 26.
  m_squares = m_previousSquares + (x - m_previousMean) * (x - m_mean);
  m_previousMean = m_mean;
  m_previousSquares = m_squares;
}

// The mark is not moved: a following Mark() without a start still measures from the old one.
void YCycleTimer::Reset() {
  m_cumulative = 0;
  m_count = 0;
  m_minimum = std::numeric_limits<double>::max();
  m_maximum = std::numeric_limits<double>::lowest();
}

double YCycleTimer::CumulativeSeconds() const {
  return ToSeconds(static_cast<double>(m_cumulative));
}

double YCycleTimer::MeanSeconds() const { return m_count ? ToSeconds(m_mean) : 0; }

double YCycleTimer::StandardDeviationSeconds() const {
  if (m_count < 2) return 0;
  // The root is in cycles again, so the plain conversion applies. Squares of 26 from 3 samples
  // give sqrt(13) cycles.
  return ToSeconds(std::sqrt(m_squares / static_cast<double>(m_count - 1)));
}

double YCycleTimer::Min() const { return ToSeconds(m_minimum); }

double YCycleTimer::Max() const { return ToSeconds(m_maximum); }

YString YCycleTimer::GetText() const {
  std::ostringstream text;
  text << "cumulative: " << CumulativeSeconds() << " seconds ";
  // Without samples the extremes still hold their starting limits, so they are left out.
  if (m_count)
    text << "N: " << m_count << " mean: " << MeanSeconds() << " seconds "
         << "standard deviation: " << StandardDeviationSeconds() << " seconds "
         << "min: " << Min() << " max: " << Max();
  return YString(text.str());
}

YLogBase& operator<<(YLogBase& log, const YCycleTimer& timer) { return log << timer.GetText(); }

YCycleTimerAtomic::YCycleTimerAtomic() : m_mutex(new YMutex()), m_ownsMutex(true) {}

YCycleTimerAtomic::YCycleTimerAtomic(YMutex& mutex) : m_mutex(&mutex), m_ownsMutex(false) {}

YCycleTimerAtomic::~YCycleTimerAtomic() {
  if (m_ownsMutex) delete m_mutex;
}

void YCycleTimerAtomic::Mark(uint64_t start) {
  // The base reads the counter under the lock, so waiting for the mutex counts towards the
  // interval.
  YMutex::YLock lock = m_mutex->Lock();
  YCycleTimer::Mark(start);
}

void YCycleTimerAtomic::MarkWithStats(uint64_t start) {
  YMutex::YLock lock = m_mutex->Lock();
  YCycleTimer::MarkWithStats(start);
}

}  // namespace TQ
