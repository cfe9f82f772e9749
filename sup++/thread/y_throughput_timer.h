// A periodic timer to which workers report the data they processed (bytes
// or files). Each tick records a data point (time in seconds since 1970 ->
// data so far) in a window of the 29 most recent ones and computes the rate
// per minute over the window and per second from it; the totals and rates
// render as display texts.
//
// Locking: every operation that touches the fields holds the timer's mutex,
// except IsNewDatapointAvailable and the two time-difference texts. Ticks
// run on work-pool threads; Start and Stop give the mutex up completely
// around starting and stopping the underlying timer, so that a tick waiting
// for the mutex cannot deadlock against a stop waiting for the tick.
//
// Throws TQ::YError: Start (the timer's start failure); the protected
// CalculateAverageThroughput (CRITICAL, 36) with fewer than 2 points.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_timer.h"

namespace TQ {

class YThroughputTimer : public YTimer {
 public:
  using Callback = std::function<void(const YThroughputTimer*)>;
  enum : uint32_t { MAX_DATA_POINTS = 29 };

  // A stopped timer ticking every interval ms once started (first tick at
  // the timer service's next pass); totals and rates 0.
  YThroughputTimer(uint32_t interval, const YString& name);
  // The callback is called (under the mutex) after each new data point.
  YThroughputTimer(uint32_t interval, Callback callback, const YString& name);
  // Stop(), then the members.
  ~YThroughputTimer() override;

  // Nothing when active; otherwise resets the run (start time now, rates,
  // total, serial and points 0) and starts ticking.
  void Start() override;
  // Stops ticking; perSecond becomes the whole run's average (a run of 0
  // seconds counts as 1); perMinute keeps its last value.
  void Stop() override;
  void Stop(bool wait) override;
  void Restart();

  // Adds to the total, starting the timer first when it is not active.
  void ReportData(uint64_t amount);
  // Sets the total.
  void ReportTotalData(uint64_t total);

  uint64_t GetCurrentDataProcessed() const;
  double GetPerSecondThroughput() const;
  double GetPerMinuteThroughput() const;
  // Now minus the start time, in seconds.
  uint64_t GetCurrentTimeDifference() const;
  // True once for every new data point since the last call.
  bool IsNewDatapointAvailable();

  YString GetInProgressTimeDifferenceDisplayString() const;
  YString GetCompletedTimeDifferenceDisplayString() const;
  YString GetDataProcessedCountDisplayString() const;
  YString GetDataProcessedSizeDisplayString() const;
  // "<count or size> in <in-progress time>".
  YString GetInProgressCountDisplayString() const;
  YString GetInProgressSizeDisplayString() const;
  // "<count or size> in <completed time>".
  YString GetSummaryCountDisplayString() const;
  YString GetSummarySizeDisplayString() const;
  // true: "M files/min  (S files/sec)"; false: "S files/sec" when at least
  // one file a second, else "M files/min" (rates cut to whole numbers).
  YString GetThroughputCountDisplayString(bool full) const;
  // true: "M/min  (S/sec)" as sizes; false: "S/sec" when the per-minute
  // rate is not 0, else "0 B/min".
  YString GetThroughputSizeDisplayString(bool full) const;

  // The clock of the data points, seconds since 1970 (null: the system's).
  // For tests; set it while no timer runs.
  static void SetClock(uint64_t (*clock)());

 protected:
  // Each tick: CalculateThroughput().
  void Run() override;
  // AddDataPoint(); with more than one point, perMinute over the window and
  // perSecond = perMinute / 60.
  void CalculateThroughput();
  // points[now] = total (a point in the same second replaces the earlier),
  // the oldest dropped beyond 29, serial + 1, then the callback.
  void AddDataPoint();
  // Newest minus oldest data per (newest minus oldest time) / 60.
  double CalculateAverageThroughput();
  uint32_t GetDataPointCount() const;
  double GetDataDelta() const;
  uint64_t GetTimeDelta() const;

 private:
  static uint64_t CurrentTime();

  uint64_t m_dataProcessed;
  std::map<uint64_t, double> m_dataPoints;
  uint64_t m_startTime;
  uint64_t m_stopTime;
  double m_perSecond;
  double m_perMinute;
  // Read without the mutex by IsNewDatapointAvailable.
  std::atomic<uint32_t> m_dataPointSerial;
  uint32_t m_lastSeenSerial;
  Callback m_callback;
  mutable YMutex m_mutex;
};

}  // namespace TQ
