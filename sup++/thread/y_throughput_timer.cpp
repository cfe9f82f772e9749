/*
 * Samples a running total on every timer tick and turns the samples into rates. Reporters change
 * m_dataProcessed; a tick enters through Run, stores the total under the current second in
 * m_dataPoints and derives the per-minute rate from the two ends of that window. The getters and
 * display texts read what the last tick or Stop left behind. Nested calls take m_mutex again, so
 * methods that lock may call each other. Start clears the previous run before ticking begins.
 */
#include "sup++/thread/y_throughput_timer.h"

#include <atomic>
#include <typeinfo>
#include <utility>

#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YThroughputTimer";
std::atomic<uint64_t (*)()> g_clock{nullptr};

}  // namespace

YThroughputTimer::YThroughputTimer(uint32_t interval, const YString& name)
    : YThroughputTimer(interval, Callback(), name) {}

// The false handed to YTimer puts the first tick at the service's next pass, so the window gets
// its base point soon after Start.
YThroughputTimer::YThroughputTimer(uint32_t interval, Callback callback, const YString& name)
    : YTimer(interval, name, false),
      m_dataProcessed(0),
      m_startTime(0),
      m_stopTime(0),
      m_perSecond(0),
      m_perMinute(0),
      m_dataPointSerial(0),
      m_lastSeenSerial(0),
      m_callback(std::move(callback)) {}

// Stops the ticks while the members still exist; left to ~YTimer, a tick could use the points,
// callback or mutex after their destruction.
YThroughputTimer::~YThroughputTimer() { YThroughputTimer::Stop(); }

void YThroughputTimer::SetClock(uint64_t (*clock)()) { g_clock.store(clock); }

uint64_t YThroughputTimer::CurrentTime() {
  uint64_t (*clock)() = g_clock.load();
  return clock ? clock() : SvcGetTime();
}

void YThroughputTimer::Start() {
  if (IsActive()) return;
  YMutex::YLock lock = m_mutex.Lock();
  m_startTime = CurrentTime();
  m_perSecond = 0;
  m_perMinute = 0;
  m_dataPointSerial = 0;
  m_dataProcessed = 0;
  m_dataPoints.clear();
  lock.Rewind();
  try {
    YTimer::Start();
  } catch (...) {
    lock.FastForward();
    throw;
  }
  lock.FastForward();
}

void YThroughputTimer::Stop() {
  YMutex::YLock lock = m_mutex.Lock();
  m_stopTime = CurrentTime();
  m_perSecond = 0;
  m_dataPoints.clear();
  // A tick in progress needs the mutex to finish.
  lock.Rewind();
  // Once this returns no tick of the run is left, so CalculateThroughput cannot overwrite the
  // average written below.
  YTimer::Stop();
  lock.FastForward();
  // 500 units between seconds 100 and 110 give 50 per second. A run within one second gives 500,
  // and a clock that went back also counts as 1 second, which keeps the unsigned subtraction from
  // wrapping.
  const uint64_t seconds = m_stopTime > m_startTime ? m_stopTime - m_startTime : 1;
  m_perSecond = static_cast<double>(m_dataProcessed) / static_cast<double>(seconds);
}

void YThroughputTimer::Stop(bool) { Stop(); }

void YThroughputTimer::Restart() {
  Stop();
  Start();
}

void YThroughputTimer::ReportData(uint64_t amount) {
  YMutex::YLock lock = m_mutex.Lock();
  // Start sets the total to 0, so it has to come before the addition or the first amount would be
  // lost. A report after Stop begins a new run.
  if (!IsActive()) Start();
  m_dataProcessed += amount;
}

void YThroughputTimer::ReportTotalData(uint64_t total) {
  YMutex::YLock lock = m_mutex.Lock();
  m_dataProcessed = total;
}

uint64_t YThroughputTimer::GetCurrentDataProcessed() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_dataProcessed;
}

double YThroughputTimer::GetPerSecondThroughput() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_perSecond;
}

double YThroughputTimer::GetPerMinuteThroughput() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_perMinute;
}

uint64_t YThroughputTimer::GetCurrentTimeDifference() const { return CurrentTime() - m_startTime; }

bool YThroughputTimer::IsNewDatapointAvailable() {
  // Only inequality is tested: a serial that moved from 3 to 7 between two calls gives a single
  // true. m_lastSeenSerial is a plain field, so polling belongs to one thread.
  const uint32_t serial = m_dataPointSerial;
  if (serial == m_lastSeenSerial) return false;
  m_lastSeenSerial = serial;
  return true;
}

void YThroughputTimer::Run() { CalculateThroughput(); }

void YThroughputTimer::CalculateThroughput() {
  YMutex::YLock lock = m_mutex.Lock();
  AddDataPoint();
  // One point spans no time, so after the first tick the rates stay at the 0 set by Start.
  if (GetDataPointCount() > 1) {
    m_perMinute = CalculateAverageThroughput();
    m_perSecond = m_perMinute / 60;
  }
}

void YThroughputTimer::AddDataPoint() {
  YMutex::YLock lock = m_mutex.Lock();
  m_dataPoints[CurrentTime()] = static_cast<double>(m_dataProcessed);
  if (m_dataPoints.size() > MAX_DATA_POINTS) m_dataPoints.erase(m_dataPoints.begin());
  ++m_dataPointSerial;
  // Runs before CalculateThroughput refreshes the rates, so the callback sees the new total but
  // the previous tick's rates.
  if (m_callback) m_callback(this);
}

double YThroughputTimer::CalculateAverageThroughput() {
  YMutex::YLock lock = m_mutex.Lock();
  if (GetDataPointCount() < 2) {
    if (SvcGetGlobalDataEx()->traceEnabled[CRITICAL]) {
      if (YLogBase* log = SvcGetGlobalLogger())
        *log << YLogPrefix(YUtil::GetClassNameFromTypeInfo(typeid(*this)))
             << "At least 2 data points required " << YLogTypes::ENDL;
    }
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource,
           "TQ::YThroughputTimer::CalculateAverageThroughput");
  }
  // Totals of 0 at second 100 and 500 at second 110 give 500 / (10 / 60) = 3000 per minute. Map
  // keys are distinct, so two points lie at least one second apart and the divisor is not 0.
  return GetDataDelta() / (static_cast<double>(GetTimeDelta()) / 60);
}

uint32_t YThroughputTimer::GetDataPointCount() const {
  YMutex::YLock lock = m_mutex.Lock();
  return static_cast<uint32_t>(m_dataPoints.size());
}

double YThroughputTimer::GetDataDelta() const {
  YMutex::YLock lock = m_mutex.Lock();
  if (m_dataPoints.empty()) return 0;
  return m_dataPoints.rbegin()->second - m_dataPoints.begin()->second;
}

uint64_t YThroughputTimer::GetTimeDelta() const {
  YMutex::YLock lock = m_mutex.Lock();
  if (m_dataPoints.empty()) return 0;
  return m_dataPoints.rbegin()->first - m_dataPoints.begin()->first;
}

YString YThroughputTimer::GetInProgressTimeDifferenceDisplayString() const {
  return YUtil::GetTimeDifferenceDisplayString(CurrentTime(), m_startTime);
}

YString YThroughputTimer::GetCompletedTimeDifferenceDisplayString() const {
  return YUtil::GetTimeDifferenceDisplayString(m_stopTime, m_startTime);
}

YString YThroughputTimer::GetDataProcessedCountDisplayString() const {
  return YUtil::ConvertToDisplayCount(GetCurrentDataProcessed());
}

YString YThroughputTimer::GetDataProcessedSizeDisplayString() const {
  return YUtil::ConvertToDisplaySize(GetCurrentDataProcessed());
}

YString YThroughputTimer::GetInProgressCountDisplayString() const {
  return GetDataProcessedCountDisplayString() + " in " + GetInProgressTimeDifferenceDisplayString();
}

YString YThroughputTimer::GetInProgressSizeDisplayString() const {
  return GetDataProcessedSizeDisplayString() + " in " + GetInProgressTimeDifferenceDisplayString();
}

YString YThroughputTimer::GetSummaryCountDisplayString() const {
  return GetDataProcessedCountDisplayString() + " in " + GetCompletedTimeDifferenceDisplayString();
}

YString YThroughputTimer::GetSummarySizeDisplayString() const {
  return GetDataProcessedSizeDisplayString() + " in " + GetCompletedTimeDifferenceDisplayString();
}

YString YThroughputTimer::GetThroughputCountDisplayString(bool full) const {
  YMutex::YLock lock = m_mutex.Lock();
  const uint64_t perMinute = static_cast<uint64_t>(m_perMinute);
  const uint64_t perSecond = static_cast<uint64_t>(m_perSecond);
  if (full)
    return YUtil::ConvertToDisplayCount(perMinute) + " files/min  (" +
           YUtil::ConvertToDisplayCount(perSecond) + " files/sec)";
  // 90 a minute is 1.5 a second, cut to 1 and shown per second; 30 a minute is 0.5, cut to 0, so
  // the per-minute figure is shown.
  if (perSecond != 0) return YUtil::ConvertToDisplayCount(perSecond) + " files/sec";
  return YUtil::ConvertToDisplayCount(perMinute) + " files/min";
}

YString YThroughputTimer::GetThroughputSizeDisplayString(bool full) const {
  YMutex::YLock lock = m_mutex.Lock();
  if (full)
    return YUtil::ConvertToDisplaySize(m_perMinute) + "/min  (" +
           YUtil::ConvertToDisplaySize(m_perSecond) + "/sec)";
  if (m_perMinute != 0) return YUtil::ConvertToDisplaySize(m_perSecond) + "/sec";
  return YUtil::ConvertToDisplaySize(m_perMinute) + "/min";
}

}  // namespace TQ
