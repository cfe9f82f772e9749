// Thread groups: the bound on active threads, errors thrown once every
// thread has ended (or as soon as they appear), and stopping destruction.
#include "sup++/thread/y_thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"

namespace {

using runtime_fixture::WaitUntil;
using Group = TQ::YThreadGroup<std::shared_ptr<TQ::YThread>>;

// Counts the polling pauses of the test's own thread, so that a body can
// wait until the group has polled for it while it was still running.
std::atomic<uint32_t> g_ownPauses{0};
std::thread::id g_testThread;
void CountOwnPause(uint32_t) {
  if (std::this_thread::get_id() == g_testThread) ++g_ownPauses;
  std::this_thread::yield();
}

class YThreadGroupTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_testThread = std::this_thread::get_id();
    g_ownPauses = 0;
    previous_ = platform::SetPause(&CountOwnPause);
  }
  void TearDown() override {
    platform::SetPause(previous_);
    RuntimeTest::TearDown();
  }
  // Returns once the test thread has polled a few times more than now.
  static void OutlastPolls() {
    const uint32_t until = g_ownPauses + 3;
    EXPECT_TRUE(WaitUntil([&] { return g_ownPauses >= until; }));
  }
  static std::shared_ptr<TQ::YThread> Thread(std::function<void()> body) {
    return std::make_shared<TQ::YThread>(std::move(body), "Group member");
  }
  [[noreturn]] static void Fail(uint32_t code) {
    TQ::YRaise(SUP_EXC, code, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test");
  }

  platform::Pause previous_ = nullptr;
};

TEST_F(YThreadGroupTest, AStartWaitsUntilFewerThanTheMaximumAreActive) {
  std::atomic<int> inside{0}, most{0};
  std::atomic<bool> release{false}, secondDone{false}, thirdSawSecondDone{false};
  auto enter = [&] {
    const int now = ++inside;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
  };
  Group group(2);
  group.AddThread(Thread([&] {
                    enter();
                    WaitUntil([&] { return release.load(); });
                    --inside;
                  }),
                  true);
  group.AddThread(Thread([&] {
                    enter();
                    OutlastPolls();  // the third start is polling meanwhile
                    --inside;
                    secondDone = true;
                  }),
                  true);
  group.AddThread(Thread([&] {
                    enter();
                    thirdSawSecondDone = secondDone.load();
                    --inside;
                  }),
                  true);
  release = true;
  group.WaitForAll(0, false);
  EXPECT_EQ(group.GetActiveCount(), 0u);
  EXPECT_TRUE(thirdSawSecondDone);
  EXPECT_LE(most.load(), 2);

  // Added without a start, they run only through StartAll, one at a time.
  Group one(1);
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i)
    one.AddThread(Thread([&] {
                    enter();
                    ++runs;
                    --inside;
                  }),
                  false);
  EXPECT_EQ(one.GetActiveCount(), 0u);
  most = 0;
  one.StartAll();
  one.WaitForAll(0, false);
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(YThreadGroupTest, WaitForAllThrowsTheFirstErrorNotIgnoredOnceAllHaveEnded) {
  std::atomic<bool> lastDone{false};
  Group group;
  group.AddThread(Thread([] { Fail(66); }), true);  // the ignored code: dropped
  group.AddThread(Thread([] {}), true);
  group.AddThread(Thread([] { Fail(5); }), true);
  group.AddThread(Thread([] { Fail(7); }), true);
  group.AddThread(Thread([&] {
                    OutlastPolls();
                    lastDone = true;
                  }),
                  true);
  TQ::YError error = Thrown([&] { group.WaitForAll(66, false); });
  EXPECT_EQ(error.GetCcode(), 5u);
  EXPECT_TRUE(lastDone) << "returned while a thread still ran";
  // Only ignored errors: nothing thrown.
  Group quiet;
  quiet.AddThread(Thread([] { Fail(66); }), true);
  quiet.WaitForAll(66, false);
}

TEST_F(YThreadGroupTest, WaitForAllWithCheckThrowsWhileOthersStillRun) {
  std::atomic<bool> release{false};
  Group group;
  auto slow = Thread([&] { WaitUntil([&] { return release.load(); }); });
  group.AddThread(slow, true);
  group.AddThread(Thread([] { Fail(5); }), true);
  TQ::YError error = Thrown([&] { group.WaitForAll(0, true); });
  EXPECT_EQ(error.GetCcode(), 5u);
  EXPECT_TRUE(slow->IsThreadActive());
  release = true;
}

TEST_F(YThreadGroupTest, DestructionStopsEveryThreadAndWaitsForIt) {
  std::atomic<bool> ended{false};
  {
    Group group;
    std::shared_ptr<TQ::YThread> thread = Thread(nullptr);
    TQ::YThread* self = thread.get();
    group.AddThread(thread, false);
    thread->Start([&, self] {
      while (!self->IsTerminated()) SvcDispatch();
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST_F(YThreadGroupTest, AMaximumOfNoThreadsIsRefused) {
  EXPECT_EQ(Thrown([] { Group group(0); }).GetCcode(), 36u);
}

}  // namespace
