// Class-layer work threads: one run as a work item of the pool, its item
// handed back by Detach or left for its owner, and start failures.
#include "sup++/thread/y_work_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/status.h"

namespace {

using runtime_fixture::WaitUntil;

class YWorkThreadTest : public runtime_fixture::RuntimeTest {};

TEST_F(YWorkThreadTest, BodyRunsOnceAsAWorkItemOfItsName) {
  std::atomic<uint32_t> runs{0};
  std::string name;
  TQ::YWorkThread work(
      [&] {
        name = TQ::YThread::GetCurrentThreadName().c_str();
        ++runs;
      },
      "Test work");
  EXPECT_EQ(work.GetWorkHandle(), 0u);
  work.Start();
  work.WaitForCompletion();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(name, "Test work");
  EXPECT_FALSE(work.IsThreadActive());

  // Not detached: the completed item is still there for its owner.
  uint64_t item = work.GetWorkHandle();
  ASSERT_NE(item, 0u);
  EXPECT_EQ(SvcHasWorkCompleted(item), 1u);
  EXPECT_EQ(SvcWaitForWorkToComplete(&item), SVC_OK);
}

TEST_F(YWorkThreadTest, ErrorOfTheRunIsReported) {
  TQ::YWorkThread work([] { throw std::runtime_error("work failed"); }, "Test failing work");
  work.Start();
  try {
    work.WaitForCompletion();
    ADD_FAILURE() << "no run error";
  } catch (const TQ::YError& e) {
    EXPECT_EQ(e.GetCcode(), SVC_OS_FAILURE);
  }
  work.Detach();
}

TEST_F(YWorkThreadTest, DetachHandsTheItemBackOnceAndTheObjectForgetsIt) {
  std::atomic<bool> entered{false}, release{false};
  TQ::YWorkThread work(
      [&] {
        entered = true;
        WaitUntil([&] { return release.load(); });
      },
      "Test detached");
  EXPECT_NO_THROW(work.Detach());  // no item yet: nothing
  work.Start();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  // Detached while running: the pool takes the record back when it ends.
  work.Detach();
  EXPECT_EQ(work.GetWorkHandle(), 0u);
  EXPECT_NO_THROW(work.Detach());
  release = true;
  work.WaitForCompletion();

  // A later start gets an item of its own.
  entered = false;
  work.Start();
  EXPECT_NE(work.GetWorkHandle(), 0u);
  work.WaitForCompletion();
  EXPECT_TRUE(entered);
  work.Detach();
}

TEST_F(YWorkThreadTest, StartWithoutThePoolThrowsWithActiveCleared) {
  std::atomic<uint32_t> runs{0};
  TQ::YWorkThread work([&] { ++runs; }, "Test no pool");
  ASSERT_EQ(PrvDeinitWorkPool(), 0u);
  try {
    work.Start();
    ADD_FAILURE() << "started";
  } catch (const TQ::YError& e) {
    EXPECT_EQ(e.GetCcode(), SVC_POOL_NOT_RUNNING);
    EXPECT_STREQ(e.GetFunction(), "TQ::YWorkThread::StartInternal");
  }
  EXPECT_FALSE(work.IsThreadActive());
  EXPECT_EQ(work.GetWorkHandle(), 0u);
  ASSERT_EQ(PrvInitWorkPool(), 0u);
  work.Start();
  work.WaitForCompletion();
  EXPECT_EQ(runs, 1u);
  work.Detach();
}

}  // namespace
