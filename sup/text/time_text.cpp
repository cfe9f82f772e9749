// Tick count, calendar time and the local date and time texts.
#include <ctime>

#include "platform/clock.h"
#include "sup/thread/thread.h"

namespace {

// Returns the characters written without the terminator, or 0 for a null buffer, zero size, a
// failed time conversion or text that does not fit.
uint32_t Format(uint64_t time, uint32_t size, char* buffer, const char* format) {
  if (!buffer || size == 0) return 0;
  // Leaves an empty string for the caller when LocalTime fails.
  buffer[0] = 0;
  struct tm local;
  if (!platform::LocalTime(time, &local)) return 0;
  return static_cast<uint32_t>(strftime(buffer, size, format, &local));
}

}  // namespace

uint32_t SvcGetTimeInMilliseconds() { return platform::TickCount(); }
uint64_t SvcGetTime() { return platform::CalendarTime(); }

// In the "C" locale this text has 17 characters, so size must be at least 18.
uint32_t SvcGetDateTimeString(uint64_t time, uint32_t size, char* buffer) {
  return Format(time, size, buffer, "%x %X");
}

uint32_t SvcGetTimeString(uint64_t time, uint32_t size, char* buffer) {
  return Format(time, size, buffer, "%X");
}

uint32_t SvcGetDateString(uint64_t time, uint32_t size, char* buffer) {
  return Format(time, size, buffer, "%x");
}
