// The runtime services that class-layer threads stand on, brought up one by
// one for each test (tracked memory, handles, locks, threads, the work pool
// and, when asked, the timer service on a test clock), and a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/thread/work_pool.h"

namespace runtime_fixture {

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Timer service clock: time moves only when the service pauses, so test
// time runs as fast as the service can walk.
inline std::atomic<uint32_t>& Now() {
  static std::atomic<uint32_t> now{1000};
  return now;
}
inline uint32_t TestClock() { return Now().load(); }
inline void TestPause(uint32_t ms) {
  Now() += ms;
  std::this_thread::yield();
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WithTimers()) PrvSetTimerServiceClock(TestClock, TestPause);
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    ASSERT_EQ(PrvInitThreads(), 0u);
    ASSERT_EQ(PrvInitWorkPool(), 0u);
    if (WithTimers()) {
      ASSERT_EQ(PrvInitTimerService(), 0u);
    }
  }
  void TearDown() override {
    if (WithTimers()) PrvDeinitTimerService();
    PrvDeinitWorkPool();
    PrvDeinitThreads();
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
    if (WithTimers()) PrvSetTimerServiceClock(nullptr, nullptr);
  }
  virtual bool WithTimers() const { return false; }
};

}  // namespace runtime_fixture
