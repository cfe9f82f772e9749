// The class layer's recursive lock and its guard: nesting kept across
// rewinds, dispatch letting a waiting thread in, mutual exclusion and the
// wait statistics of a named mutex.
#include "sup++/thread/y_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/test/support/handle_runtime.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/trace.h"

namespace {

using TQ::YMutex;

const auto kBound = std::chrono::seconds(10);

class YMutexTest : public HandleRuntimeTest {
 protected:
  YMutexTest() : HandleRuntimeTest(HANDLE_TYPE_SEM) {}

  // The mutex's lock record (pinned by the mutex itself).
  static _tagSYSSEM* Record(const YMutex& mutex) {
    void* data = nullptr;
    EXPECT_EQ(SvcGetPointer(HANDLE_TYPE_SEM, mutex.GetHandle(), &data), 0u);
    _tagSYSSEM* record = static_cast<_tagSYSSEM*>(data);
    SvcPutPointer(HANDLE_TYPE_SEM, mutex.GetHandle(), &data);
    return record;
  }

  // How often the calling thread holds the mutex.
  static int32_t Depth(const YMutex& mutex) {
    return DbgIsSemLockedByMe(mutex.GetHandle()) ? Record(mutex)->recursion : 0;
  }

  // Whether another thread can take the mutex right now.
  static bool FreeForOthers(YMutex& mutex) {
    auto other = std::async(std::launch::async, [&mutex] {
      YMutex::YLock guard = mutex.Lock();
      return true;
    });
    return other.wait_for(kBound) == std::future_status::ready && other.get();
  }
};

TEST_F(YMutexTest, InnerGuardGivesTheOuterLevelsBack) {
  struct Row {
    int depth;         // levels held, the inner guard included
    int rewinds;       // Rewind calls on the inner guard
    bool fastForward;  // taken back before the guard ends
  } const rows[] = {
      {1, 1, false}, {3, 1, false}, {3, 1, true}, {3, 2, false},
      {2, 0, false}, {4, 1, false}, {1, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "depth " << row.depth << " rewinds " << row.rewinds
                                    << " fast-forward " << row.fastForward);
    YMutex mutex;
    std::vector<YMutex::YLock> outer;
    for (int i = 1; i < row.depth; ++i) outer.push_back(mutex.Lock());
    {
      YMutex::YLock inner = mutex.Lock();
      ASSERT_EQ(Depth(mutex), row.depth);
      for (int i = 0; i < row.rewinds; ++i) inner.Rewind();
      EXPECT_EQ(Depth(mutex), row.rewinds ? 0 : row.depth);
      if (row.rewinds) {
        EXPECT_TRUE(FreeForOthers(mutex));
      }
      if (row.fastForward) {
        inner.FastForward();
        EXPECT_EQ(Depth(mutex), row.depth);
      }
    }
    EXPECT_EQ(Depth(mutex), row.depth - 1);
    for (int i = row.depth - 1; i > 0; --i) {
      outer.pop_back();
      EXPECT_EQ(Depth(mutex), i - 1);
    }
    EXPECT_TRUE(FreeForOthers(mutex));
  }
}

TEST_F(YMutexTest, MovedGuardCarriesItsLevel) {
  YMutex mutex;
  YMutex::YLock outer = mutex.Lock();
  YMutex::YLock first = mutex.Lock();
  first.Rewind();
  YMutex::YLock second(std::move(first));
  EXPECT_FALSE(first.IsHeld());
  first.Release();  // holds nothing: no effect
  EXPECT_EQ(Depth(mutex), 0);
  second.Release();  // rewound: gives the outer level back
  EXPECT_EQ(Depth(mutex), 1);
  EXPECT_FALSE(second.IsHeld());
  outer.Release();
  EXPECT_EQ(Depth(mutex), 0);
  // A guard over a level entered by hand leaves it; one without a record
  // holds nothing.
  SvcLockResource(mutex.GetHandle());
  { YMutex::YLock empty(mutex.GetHandle(), nullptr); }
  EXPECT_EQ(Depth(mutex), 1);
  { YMutex::YLock adopted(mutex.GetHandle(), Record(mutex)); }
  EXPECT_EQ(Depth(mutex), 0);
}

TEST_F(YMutexTest, DispatchAtDepthThreeAdmitsAWaitingThread) {
  YMutex mutex;
  YMutex::YLock a = mutex.Lock();
  YMutex::YLock b = mutex.Lock();
  YMutex::YLock c = mutex.Lock();

  std::atomic<bool> inside{false};
  std::thread waiter([&] {
    YMutex::YLock guard = mutex.Lock();
    inside = true;
  });
  // The waiter can only get in while the caller's levels are given away.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!inside && std::chrono::steady_clock::now() < deadline) {
    c.Dispatch(0);
    EXPECT_EQ(Depth(mutex), 3);
  }
  EXPECT_TRUE(inside);
  waiter.join();
  EXPECT_EQ(Depth(mutex), 3);
}

TEST_F(YMutexTest, ExcludesOtherThreads) {
  YMutex mutex;
  const int kThreads = 4;
  const int kRounds = 20000;
  int counter = 0;  // deliberately plain: the mutex is all that guards it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        YMutex::YLock outer = mutex.Lock();
        YMutex::YLock inner = mutex.Lock();
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(YMutexTest, NamedMutexWritesItsWaitStatistics) {
  struct Row {
    const char* name;
    bool enabled;
    bool written;
  } const rows[] = {
      {"Queue lock", true, true},
      {"", true, false},
      {"Queue lock", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.enabled ? " enabled" : " disabled"));
    uint8_t& flag = SvcGetGlobalDataEx()->traceEnabled[PERFORMANCE_MUTEX];
    const uint8_t saved = flag;
    TraceCapture capture;
    flag = row.enabled ? 1 : 0;
    {
      YMutex mutex{TQ::YString(row.name)};
      YMutex::YLock guard = mutex.Lock();
    }
    flag = saved;
    std::vector<TraceCapture::Line> lines = capture.Lines();
    if (!row.written) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prefix, "PERFORMANCE_MUTEX");
    const std::string text = lines[0].text;
    EXPECT_EQ(text.rfind("Queue lock: cumulative: ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 9), " seconds ") << text;
  }
}

}  // namespace
