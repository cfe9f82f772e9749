#include "platform/clock.h"

#include <time.h>

namespace platform {

uint32_t TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t CalendarTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec < 0 ? 0 : static_cast<uint64_t>(now.tv_sec);
}

bool LocalTime(uint64_t time, struct tm* out) {
  time_t value = static_cast<time_t>(time);
  return localtime_r(&value, out) != nullptr;
}

}  // namespace platform
