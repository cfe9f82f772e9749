// Class-layer threads: where and how often a body runs, which body is kept,
// cooperative stop, and the errors that end a run.
#include "sup++/thread/y_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"

namespace {

using runtime_fixture::WaitUntil;

class YThreadTest : public runtime_fixture::RuntimeTest {};

// A body that runs until it is told to stop (or the test gives up on it),
// then waits for the gate before its run ends.
class Looper : public TQ::YThread {
 public:
  Looper() : TQ::YThread("Test looper") {}
  ~Looper() override { Stop(); }  // Run uses the members below

  std::atomic<bool> entered{false};
  std::atomic<bool> sawTerminate{false};
  std::atomic<bool> gate{true};
  std::atomic<bool> escape{false};
  std::atomic<bool> finished{false};

 protected:
  void Run() override {
    entered = true;
    while (!IsTerminated() && !escape) SvcPollingDispatch();
    sawTerminate = IsTerminated();
    while (!gate && !escape) SvcPollingDispatch();
    for (int i = 0; i < 50; ++i) SvcDispatch();  // still busy a little after the flag
    finished = true;
  }
};

// Runs stop on another thread and gives it 20 s; a body that ignored the
// flag is then let go, so the test fails instead of hanging.
bool StopsWithinBound(Looper& looper, bool wait) {
  auto stopped = std::async(std::launch::async, [&looper, wait] { looper.Stop(wait); });
  if (stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  looper.escape = true;
  return false;
}

TEST_F(YThreadTest, BodyRunsOnARegisteredThreadOfItsName) {
  std::atomic<bool> thisThread{false}, otherSide{true};
  std::string name;
  TQ::YThread* self = nullptr;
  TQ::YThread thread(
      [&] {
        name = TQ::YThread::GetCurrentThreadName().c_str();
        thisThread = self->IsThisThread();
      },
      "Test thread");
  self = &thread;
  thread.Start();
  thread.WaitForCompletion();
  EXPECT_EQ(name, "Test thread");
  EXPECT_TRUE(thisThread);
  EXPECT_FALSE(thread.IsThreadActive());
  EXPECT_FALSE(thread.IsThisThread());

  // Neither the test's own thread nor a bare host thread is registered.
  EXPECT_STREQ(TQ::YThread::GetCurrentThreadName().c_str(), "noName");
  std::thread([&] { name = TQ::YThread::GetCurrentThreadName().c_str(); }).join();
  EXPECT_EQ(name, "noName");
}

TEST_F(YThreadTest, StartWhileActiveDoesNothing) {
  std::atomic<uint32_t> runs{0}, otherRuns{0};
  std::atomic<bool> release{false};
  TQ::YThread thread(
      [&] {
        ++runs;
        WaitUntil([&] { return release.load(); });
      },
      "Test thread");
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  thread.Start();
  // Nor is the running body replaced.
  thread.Start([&] { ++otherRuns; });
  EXPECT_TRUE(thread.IsThreadActive());
  release = true;
  thread.WaitForCompletion();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(otherRuns, 0u);
}

TEST_F(YThreadTest, BodyOfTheConstructorIsKeptBodyOfStartIsDropped) {
  auto token = std::make_shared<int>(0);
  std::atomic<uint32_t> kept{0}, once{0};

  TQ::YThread keeps([&kept, token] { ++kept; }, "Test keeps");
  keeps.Start();
  keeps.WaitForCompletion();
  keeps.Start();
  keeps.WaitForCompletion();
  EXPECT_EQ(kept, 2u);

  TQ::YThread drops("Test drops");
  drops.Start([&once, token] { ++once; });
  drops.WaitForCompletion();
  // Only the constructor's body still holds the token.
  EXPECT_EQ(token.use_count(), 2);
  drops.Start();
  drops.WaitForCompletion();
  EXPECT_EQ(once, 1u);
}

TEST_F(YThreadTest, RunErrorIsKeptUntilTheNextStart) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    uint32_t code;
    const char* function;
    const char* descriptionHas;
  };
  const Case cases[] = {
      {"TQ::YError",
       [] { TQ::YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, 77, "sup++\\YTest", "TQ::YTest::Body"); },
       SVC_BAD_ARGUMENT, "TQ::YTest::Body", ""},
      {"std::runtime_error", [] { throw std::runtime_error("boom in body"); }, SVC_OS_FAILURE,
       "TQ::YThread::RunInternal", "boom in body"},
      {"int", [] { throw 7; }, SVC_OS_FAILURE, "TQ::YThread::RunInternal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture trace({CRITICAL});
    std::atomic<uint32_t> runs{0};
    TQ::YThread thread(
        [&] {
          if (++runs == 1) c.raise();
        },
        "Test failing");
    thread.Start();
    uint32_t line = 0;
    try {
      thread.WaitForCompletion();
      ADD_FAILURE() << "no run error";
    } catch (const TQ::YError& e) {
      EXPECT_EQ(e.GetCcode(), c.code);
      EXPECT_STREQ(e.GetFunction(), c.function);
      EXPECT_NE(std::string(e.GetDescription()).find(c.descriptionHas), std::string::npos);
      line = e.GetLine();
    }
    EXPECT_FALSE(thread.IsThreadActive());
    // Checking again gives the same error again.
    try {
      thread.CheckRunError();
      ADD_FAILURE() << "run error gone";
    } catch (const TQ::YError& e) {
      EXPECT_EQ(e.GetCcode(), c.code);
      EXPECT_EQ(e.GetLine(), line);
    }
    if (c.code == SVC_OS_FAILURE) {
      // A foreign exception is traced where it is caught.
      bool traced = false;
      for (const std::string& text : trace.Texts())
        traced |= text.find("TQ::YThread::RunInternal") != std::string::npos &&
                  text.find(c.descriptionHas) != std::string::npos;
      EXPECT_TRUE(traced);
    }
    thread.Start();
    EXPECT_NO_THROW(thread.WaitForCompletion());
    EXPECT_EQ(runs, 2u);
  }
}

TEST_F(YThreadTest, BodyThatEndsItsThreadEndsTheRun) {
  std::atomic<bool> entered{false};
  TQ::YThread thread(
      [&] {
        entered = true;
        SvcReleaseThread();
      },
      "Test released");
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return entered.load() && !thread.IsThreadActive(); }));
  EXPECT_NO_THROW(thread.CheckRunError());
}

TEST_F(YThreadTest, StopAsksTheBodyAndWaitsForItsEnd) {
  Looper looper;
  looper.Start();
  ASSERT_TRUE(WaitUntil([&] { return looper.entered.load(); }));
  ASSERT_TRUE(StopsWithinBound(looper, true));
  EXPECT_TRUE(looper.sawTerminate);
  EXPECT_TRUE(looper.finished);
  EXPECT_FALSE(looper.IsThreadActive());

  // A new start clears the request.
  looper.entered = false;
  looper.finished = false;
  looper.Start();
  ASSERT_TRUE(WaitUntil([&] { return looper.entered.load(); }));
  EXPECT_FALSE(looper.IsTerminated());
  ASSERT_TRUE(StopsWithinBound(looper, true));
}

TEST_F(YThreadTest, StopWithoutWaitOnlyAsks) {
  Looper looper;
  looper.gate = false;
  looper.Start();
  ASSERT_TRUE(WaitUntil([&] { return looper.entered.load(); }));
  ASSERT_TRUE(StopsWithinBound(looper, false));
  ASSERT_TRUE(WaitUntil([&] { return looper.sawTerminate.load(); }));
  EXPECT_TRUE(looper.IsThreadActive());
  EXPECT_FALSE(looper.finished);
  looper.gate = true;
  looper.WaitForCompletion();
  EXPECT_TRUE(looper.finished);
}

TEST_F(YThreadTest, DestroyingARunningThreadWaitsForItsBody) {
  std::atomic<bool> entered{false}, finished{false};
  auto* thread = new TQ::YThread("Test destroyed");
  TQ::YThread* self = thread;
  thread->Start([&, self] {
    entered = true;
    while (!self->IsTerminated()) SvcPollingDispatch();
    for (int i = 0; i < 50; ++i) SvcDispatch();
    finished = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  delete thread;
  EXPECT_TRUE(finished);
}

TEST_F(YThreadTest, StartFailureIsThrownWithActiveCleared) {
  // Without the thread layer no thread can be started.
  ASSERT_EQ(PrvDeinitThreads(), 0u);
  std::atomic<uint32_t> runs{0};
  TQ::YThread thread([&] { ++runs; }, "Test unstarted");
  try {
    thread.Start();
    ADD_FAILURE() << "started";
  } catch (const TQ::YError& e) {
    EXPECT_EQ(e.GetCcode(), SVC_NOT_INITIALISED);
    EXPECT_STREQ(e.GetFunction(), "TQ::YThread::StartInternal");
  }
  EXPECT_FALSE(thread.IsThreadActive());
  ASSERT_EQ(PrvInitThreads(), 0u);
  thread.Start();
  thread.WaitForCompletion();
  EXPECT_EQ(runs, 1u);
}

}  // namespace
