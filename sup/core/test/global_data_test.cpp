/*
 * Checks that the process has one global record and that its lock is harmless before it exists,
 * re-entrant for its owner and exclusive between threads.
 */
#include "sup/core/global_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST(GlobalData, OneRecordPerProcess) {
  _tagSYSGLB* out = nullptr;
  EXPECT_EQ(SvcGetGlobalData(&out), SvcGetGlobalDataEx());
  EXPECT_EQ(out, SvcGetGlobalDataEx());
  EXPECT_EQ(SvcGetGlobalData(nullptr), SvcGetGlobalDataEx());
}

// Callers during early start-up and late shutdown reach the lock while it
// does not exist; that must neither block nor crash.
TEST(GlobalData, LockBeforeCreationDoesNothing) {
  EXPECT_EQ(SvcLockGlobalData(), 0u);
  EXPECT_EQ(SvcUnlockGlobalData(), 0u);
}

// Creates the lock for a test and destroys it afterwards, so tests outside this fixture run
// without one.
class GlobalDataLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PrvInitGlobalDataLock(), 0u); }
  void TearDown() override { EXPECT_EQ(PrvDeinitGlobalDataLock(), 0u); }
};

TEST_F(GlobalDataLock, OwnerReentersAndOthersWaitForTheLastUnlock) {
  ASSERT_EQ(SvcLockGlobalData(), 0u);
  // A nested lock by the owner must not block, and needs an unlock of its own.
  ASSERT_EQ(SvcLockGlobalData(), 0u);

  std::atomic<int> stage{0};
  std::promise<void> trying;
  std::future<int> seen = std::async(std::launch::async, [&] {
    trying.set_value();
    SvcLockGlobalData();
    int value = stage.load();
    SvcUnlockGlobalData();
    return value;
  });
  // Shows that the thread has started, not that it already waits; the expected value is 2 either
  // way.
  trying.get_future().wait();

  // A lock that opened at the first unlock could let the thread read 1.
  stage = 1;
  EXPECT_EQ(SvcUnlockGlobalData(), 0u);
  stage = 2;
  EXPECT_EQ(SvcUnlockGlobalData(), 0u);

  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), 2) << "another thread entered while the owner still held the lock";
}
