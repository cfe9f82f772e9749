// A test's pause stands in for the host's sleep.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/threads.h"

namespace {

std::atomic<uint32_t> g_paused{0};
void Count(uint32_t milliseconds) { g_paused += milliseconds; }

TEST(Pause, AnInstalledPauseIsCalledInsteadOfSleeping) {
  platform::Pause previous = platform::SetPause(&Count);
  platform::SleepMilliseconds(60000);
  platform::SleepMilliseconds(5);
  EXPECT_EQ(platform::SetPause(previous), &Count);
  EXPECT_EQ(g_paused.load(), 60005u);
}

}  // namespace
