#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace platform {
namespace {

// The test clock: both readings at its start, and how far it has moved.
std::atomic<bool> g_testClock{false};
std::atomic<uint64_t> g_startTick{0};
std::atomic<uint64_t> g_startCalendarMs{0};
std::atomic<uint64_t> g_advancedMs{0};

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

void StartTestClock() {
  g_startTick = HostTickMs();
  // A whole second, so that the first advance of under a second does not
  // cross into the next one.
  g_startCalendarMs = HostCalendarMs() / 1000u * 1000u;
  g_advancedMs = 0;
  g_testClock = true;
}

void AdvanceTestClock(uint64_t milliseconds) { g_advancedMs += milliseconds; }

void StopTestClock() { g_testClock = false; }

}  // namespace platform
