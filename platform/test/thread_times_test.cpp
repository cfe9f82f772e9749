// The calling thread's processor times, in Windows' 100 ns units.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <thread>

#include "platform/threads.h"

namespace {

uint64_t ThreadCpuTicks() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

// Spins until the thread has used at least ticks of processor time.
void Spin(uint64_t ticks) {
  volatile uint64_t sink = 0;
  while (ThreadCpuTicks() < ticks)
    for (int i = 0; i < 10000; ++i) sink = sink + i;
}

TEST(ThreadTimes, CountTheCallingThreadOnlyIn100NanosecondUnits) {
  Spin(500000);  // 50 ms on this thread
  uint64_t kernel = 0, user = 0;
  ASSERT_TRUE(platform::GetThreadTimes(&kernel, &user));
  const uint64_t reference = ThreadCpuTicks();
  const uint64_t total = kernel + user;
  // Same clock, other units would be off by a factor of ten or more.
  EXPECT_GE(total + 100000, reference * 8 / 10) << kernel << " + " << user;
  EXPECT_LE(total, reference + 100000) << kernel << " + " << user;

  // A new thread has not run this thread's loop.
  uint64_t otherKernel = 0, otherUser = 0;
  std::thread([&] { platform::GetThreadTimes(&otherKernel, &otherUser); }).join();
  EXPECT_LT(otherKernel + otherUser, total / 2);
}

}  // namespace
