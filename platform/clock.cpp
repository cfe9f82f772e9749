#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// The test clock: both readings at its start, and how far it has moved.
std::atomic<bool> g_testClock{false};
std::atomic<uint64_t> g_startTick{0};
std::atomic<uint64_t> g_startCalendarMs{0};
std::atomic<uint64_t> g_advancedMs{0};

// Waiters on the tick: the host clock's waits end by themselves, the test
// clock's when it moves.
std::mutex g_waitLock;
std::condition_variable g_waitMoved;

uint64_t HostTickMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t HostCalendarMs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t TickCount() {
  if (g_testClock.load()) return static_cast<uint32_t>(g_startTick.load() + g_advancedMs.load());
  return static_cast<uint32_t>(HostTickMs());
}

uint64_t CalendarTime() { return CalendarTimeMs() / 1000u; }

uint64_t CalendarTimeMs() {
  if (g_testClock.load()) return g_startCalendarMs.load() + g_advancedMs.load();
  return HostCalendarMs();
}

bool LocalTime(uint64_t time, struct tm* out) {
  time_t value = static_cast<time_t>(time);
  return localtime_r(&value, out) != nullptr;
}

void WaitForTick(uint32_t deadline, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(g_waitLock);
  for (;;) {
    if (done()) return;
    const int32_t left = static_cast<int32_t>(deadline - TickCount());
    if (left <= 0) return;
    if (g_testClock.load())
      g_waitMoved.wait(lock);
    else
      g_waitMoved.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void WakeTickWaiters() {
  // Taken so that a waiter between its check and its wait gets the call.
  { std::lock_guard<std::mutex> hold(g_waitLock); }
  g_waitMoved.notify_all();
}

void StartTestClock() {
  g_startTick = HostTickMs();
  // A whole second, so that the first advance of under a second does not
  // cross into the next one.
  g_startCalendarMs = HostCalendarMs() / 1000u * 1000u;
  g_advancedMs = 0;
  g_testClock = true;
  WakeTickWaiters();
}

void AdvanceTestClock(uint64_t milliseconds) {
  g_advancedMs += milliseconds;
  WakeTickWaiters();
}

void StopTestClock() {
  g_testClock = false;
  WakeTickWaiters();
}

}  // namespace platform
