// Periodic bodies on the timer service.
#include "sup++/thread/y_timer.h"

#include <utility>

#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YTimer";
constexpr uint32_t kPauseStepMs = 1000;

}  // namespace

YTimer::YTimer(uint32_t interval, const YString& name, bool startNow)
    : YThread(name),
      m_timerHandle(0),
      m_interval(interval),
      m_pauseCount(0),
      m_startNow(startNow) {}

YTimer::YTimer(std::function<void()> body, uint32_t interval, const YString& name, bool startNow)
    : YThread(std::move(body), name),
      m_timerHandle(0),
      m_interval(interval),
      m_pauseCount(0),
      m_startNow(startNow) {}

YTimer::~YTimer() { YTimer::Stop(); }

void YTimer::StartInternal() {
  SetDropBody(false);
  _tagVariant self = SelfVariant();
  uint64_t handle = 0;
  const uint32_t status = SvcAllocateTimerEx(EntryPoint, GetName().c_str(), m_interval,
                                             m_startNow ? 1 : 0, 0, &self, &handle);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YTimer::StartInternal");
  // Stored only after a successful allocation, so a failed first start leaves the handle 0 and
  // IsActive false.
  m_timerHandle.store(handle);
}

uint32_t YTimer::EntryPoint(uint32_t, _tagVariant* variants) {
  if (variants && variants[0].value.ptr) static_cast<YTimer*>(variants[0].value.ptr)->RunInternal();
  return SVC_OK;
}

void YTimer::Stop() {
  // Terminate has to be set before the release: a body asleep in CheckPause leaves its loop only
  // on a pause count of 0 or on this flag, and the release waits for that body to finish.
  SetTerminate(true);
  const uint64_t handle = m_timerHandle.load();
  if (handle != 0) SvcReleaseTimer(handle);
  // Cleared after the release, so IsActive stays true until the last run is over; a second Stop
  // finds 0 and skips the release.
  m_timerHandle.store(0);
  SetActive(false);
}

void YTimer::Stop(bool) { Stop(); }

void YTimer::Pause() { m_pauseCount.fetch_add(1); }

void YTimer::Resume() {
  uint32_t count = m_pauseCount.load();
  // A failed exchange reloads count, so the loop tests the fresh value. Two threads resuming a
  // count of 1 end at 0 instead of wrapping to 4294967295.
  while (count != 0 && !m_pauseCount.compare_exchange_weak(count, count - 1)) {
  }
}

// A resume or stop is noticed when the current sleep ends, so the body may react up to about a
// second late.
void YTimer::CheckPause() {
  while (m_pauseCount.load() != 0 && !IsTerminated()) SvcDelay(kPauseStepMs);
}

void YTimer::ResetInterval() {
  const uint64_t handle = m_timerHandle.load();
  if (handle == 0) return;
  const uint32_t status = SvcQueueTimerCall(handle, m_interval);
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YTimer::ResetInterval");
}

// With the timer stopped the new value is dropped, not kept for the next Start, which uses
// m_interval.
void YTimer::SetWaitInterval(uint32_t interval) {
  const uint64_t handle = m_timerHandle.load();
  if (handle == 0) return;
  const uint32_t status = SvcSetTimerFrequency(handle, interval);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YTimer::SetWaitInterval");
}

uint32_t YTimer::GetWaitInterval() {
  const uint64_t handle = m_timerHandle.load();
  if (handle == 0) return 0;
  uint32_t interval = 0;
  const uint32_t status = SvcGetTimerFrequency(handle, &interval);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YTimer::GetWaitInterval");
  return interval;
}

}  // namespace TQ
