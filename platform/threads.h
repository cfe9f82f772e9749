// Host threads behind the thread layer: start, end, yield, sleep and the
// calling thread's priority. A test may replace the thread start
// (SetThreadStarter) to refuse a thread or to see the stack it is given.
// Every function is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

typedef void (*ThreadBody)(void* argument);
typedef bool (*ThreadStarter)(size_t stackBytes, ThreadBody body, void* argument);

// Starts a detached thread running body(argument) with stackBytes of stack
// (the host's minimum when less). False when the host refuses.
bool StartThread(size_t stackBytes, ThreadBody body, void* argument);
// The host's own thread start, for starters that wrap it.
bool StartHostThread(size_t stackBytes, ThreadBody body, void* argument);
// Replaces the thread start (null: the host's). Returns the previous one.
ThreadStarter SetThreadStarter(ThreadStarter starter);

// Ends the calling thread (its stack is unwound). Does not return.
[[noreturn]] void ExitThread();
// Gives up the rest of the time slice.
void YieldThread();
// Pauses the calling thread (through the pause a test installed, if any).
void SleepMilliseconds(uint32_t milliseconds);
// Replaces the pause behind SleepMilliseconds (null: the host's sleep) and
// returns the previous one, so that a test counts the pauses of a poll or a
// retry instead of waiting them out.
typedef void (*Pause)(uint32_t milliseconds);
Pause SetPause(Pause pause);

// Windows thread priorities.
enum : int32_t {
  THREAD_PRIORITY_IDLE = -15,
  THREAD_PRIORITY_LOWEST = -2,
  THREAD_PRIORITY_BELOW_NORMAL = -1,
  THREAD_PRIORITY_NORMAL = 0,
  THREAD_PRIORITY_ABOVE_NORMAL = 1,
  THREAD_PRIORITY_HIGHEST = 2,
  THREAD_PRIORITY_TIME_CRITICAL = 15,
};
// Sets the calling thread's priority: kept as given, and applied as the
// thread's nice value as far as the host allows (raising it may need a
// privilege; a refusal is ignored).
void SetThreadPriority(int32_t priority);
// The calling thread's priority as last set (normal until then).
int32_t GetThreadPriority();

// The processor time the calling thread has spent in the kernel and in
// user mode, in 100 ns units as Windows counts them. False (both 0) when
// the host cannot tell.
bool GetThreadTimes(uint64_t* kernel, uint64_t* user);

}  // namespace platform
