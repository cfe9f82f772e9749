/*
 * Runs host threads on pthreads. StartThread goes through an exchangeable starter and falls back
 * to StartHostThread, which passes the body to HostEntry in a heap record; SleepMilliseconds goes
 * through an exchangeable pause in the same way. Both hooks are atomics, so they can be swapped
 * while other threads start or sleep, and the last priority set is kept per thread.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace platform {

namespace {

struct Start {
  ThreadBody body;
  void* argument;
};

void* HostEntry(void* raw) {
  // Copied and freed before the body runs, because a body that ends in ExitThread does not come
  // back to this function.
  Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.body(start.argument);
  return nullptr;
}

std::atomic<ThreadStarter> g_starter{nullptr};

thread_local int32_t t_priority = THREAD_PRIORITY_NORMAL;

// A lower nice value means a larger share of the processor; a priority outside the named ones,
// such as 7, counts as normal and gives 0.
int NiceOf(int32_t priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

}  // namespace

bool StartHostThread(size_t stackBytes, ThreadBody body, void* argument) {
  Start* start = new (std::nothrow) Start{body, argument};
  if (!start) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  if (stackBytes < static_cast<size_t>(PTHREAD_STACK_MIN)) stackBytes = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Once the create succeeds HostEntry owns start; after a failure no thread will free it, so it
  // is deleted below.
  int failed = pthread_create(&thread, &attributes, HostEntry, start);
  pthread_attr_destroy(&attributes);
  if (failed) delete start;
  return failed == 0;
}

bool StartThread(size_t stackBytes, ThreadBody body, void* argument) {
  ThreadStarter starter = g_starter.load();
  return starter ? starter(stackBytes, body, argument)
                 : StartHostThread(stackBytes, body, argument);
}

ThreadStarter SetThreadStarter(ThreadStarter starter) { return g_starter.exchange(starter); }

void ExitThread() { pthread_exit(nullptr); }

void YieldThread() { sched_yield(); }

namespace {
std::atomic<Pause> g_pause{nullptr};
}  // namespace

Pause SetPause(Pause pause) { return g_pause.exchange(pause); }

void SleepMilliseconds(uint32_t milliseconds) {
  if (Pause pause = g_pause.load()) {
    pause(milliseconds);
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a whole second or
  // more.
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short and leaves the remainder in left, so the loop sleeps on for just
  // that remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SetThreadPriority(int32_t priority) {
  t_priority = priority;
  // Per thread on Linux: the nice value of the thread's own id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceOf(priority));
}

int32_t GetThreadPriority() { return t_priority; }

bool GetThreadTimes(uint64_t* kernel, uint64_t* user) {
  *kernel = 0;
  *user = 0;
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  // 1 s and 500000 us make 15000000 units.
  auto ticks = [](const struct timeval& time) {
    return static_cast<uint64_t>(time.tv_sec) * 10000000u +
           static_cast<uint64_t>(time.tv_usec) * 10u;
  };
  *kernel = ticks(usage.ru_stime);
  *user = ticks(usage.ru_utime);
  return true;
}

}  // namespace platform
