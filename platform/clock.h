// The host clocks: a millisecond tick since system start, the calendar
// time, and the local time of a calendar time. Safe from any thread.
//
// A test may stop both clocks on a test clock that moves only when told,
// so that ages and time-outs are reached without waiting.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace platform {

// Milliseconds since system start (monotonic; wraps at 32 bits).
uint32_t TickCount();
// Seconds since 1970-01-01 UTC.
uint64_t CalendarTime();
// The same in milliseconds.
uint64_t CalendarTimeMs();
// The local broken-down time of a calendar time; false when it has none.
bool LocalTime(uint64_t time, struct tm* out);

// Blocks until the tick reaches deadline (a TickCount value) or done()
// is true. done is asked under the clock's own lock, first at once, then
// after every AdvanceTestClock, StartTestClock, StopTestClock and
// WakeTickWaiters; a waker that makes done() true calls WakeTickWaiters
// after.
void WaitForTick(uint32_t deadline, const std::function<bool()>& done);
void WakeTickWaiters();

// Test seam: from StartTestClock the tick and the calendar time stand at
// what they read then and move together by AdvanceTestClock only;
// StopTestClock returns both to the host clocks.
void StartTestClock();
void AdvanceTestClock(uint64_t milliseconds);
void StopTestClock();

}  // namespace platform
