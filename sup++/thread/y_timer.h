// A periodic body: a timer of the timer service whose every run calls
// RunInternal on a work-pool thread, so the body, the kept error and the
// thread id behave per run as for a thread. The timer is active from Start
// to Stop; its runs never overlap. Pausing does not stop the firing: a body
// that wants to wait while paused calls CheckPause.
//
// Throws TQ::YError: Start (CRITICAL, the allocation's status),
// ResetInterval, SetWaitInterval and GetWaitInterval (SUP_EXC, the timer
// service's status). Stop waits for a run in progress, so it must not be
// called from the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "sup++/thread/y_thread.h"

namespace TQ {

class YTimer : public YThread {
 public:
  // A stopped timer running every interval ms once started; startNow: the
  // first run one interval after Start, else at the service's next pass.
  YTimer(uint32_t interval, const YString& name, bool startNow);
  YTimer(std::function<void()> body, uint32_t interval, const YString& name, bool startNow);
  // Stop(), then the thread's destructor.
  ~YTimer() override;

  // Sets terminate, releases the timer (a run in progress finishes first)
  // and clears active. The argument makes no difference.
  void Stop() override;
  void Stop(bool wait) override;

  // Pause adds one to the pause count; Resume takes one off unless it is 0.
  virtual void Pause();
  virtual void Resume();
  // When started: the countdown restarts from now with the construction
  // interval.
  virtual void ResetInterval();
  // When started: the running timer's interval changes; the construction
  // interval is kept for ResetInterval.
  virtual void SetWaitInterval(uint32_t interval);
  // The running timer's interval; 0 when stopped.
  virtual uint32_t GetWaitInterval();

  // Timer callback: RunInternal on the object of the context (kind 107);
  // always 0, so the timer keeps running.
  static uint32_t EntryPoint(uint32_t elapsed, _tagVariant* variants);

 protected:
  // The timer handle exists.
  bool IsActive() const override { return m_timerHandle.load() != 0; }
  // Keeps the body across runs and allocates the timer.
  void StartInternal() override;
  // For bodies: while paused and not terminated, sleeps 1000 ms at a time.
  virtual void CheckPause();

  uint32_t GetPauseCount() const { return m_pauseCount.load(); }

 private:
  std::atomic<uint64_t> m_timerHandle;
  uint32_t m_interval;
  std::atomic<uint32_t> m_pauseCount;
  bool m_startNow;
};

}  // namespace TQ
