// The asynchronous file-operation queue on a started library: entries in
// order, the pause after a failure, resume, reset and release.
#include "sup/file/async_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace fs = std::filesystem;

// Drives one asynchronous copy and delete queue per test, adding entries on the test thread while
// a service thread works them off. Progress is seen only by polling: the processed count shows
// that entries were handled, and the entry slot shows that the queue stopped on a failure. SetUp
// makes a directory named after the test with one source file in it. TearDown releases the context
// and checks that none is left open, so a test that releases the queue itself must leave queue_ at
// 0.
class AsyncQueueTest : public LibrarySuite {
 protected:
  void SetUp() override {
    // The test's name keeps the directories apart, so a file left by one test cannot satisfy an
    // Exists check of another.
    dir_ = LibraryMachine::root() / "C" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    std::ofstream(dir_ / "src") << "queued";
    base_ = std::string("C:\\") + dir_.filename().string() + "\\";
    ASSERT_EQ(SvcAsyncAllocateContext("Async queue test", &queue_), 0u);
  }
  void TearDown() override {
    // Already 0 when the test released the queue itself; otherwise the release must zero the
    // handle.
    if (queue_) {
      EXPECT_EQ(SvcAsyncReleaseContext(&queue_), 0u);
    }
    EXPECT_EQ(queue_, 0u);
    uint32_t left = 0;
    SvcGetResourceCountOfType(HANDLE_TYPE_ASYNC_CONTEXT, &left);
    EXPECT_EQ(left, 0u);
  }

  std::string Path(const std::string& name) const { return base_ + name; }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }

  uint32_t Copy(const std::string& source, const std::string& target, uint32_t keepGoing = 0) {
    return SvcAsyncAddToQueue(queue_, SVC_ASYNC_COPY, keepGoing, 0, Path(source).c_str(), 0,
                              Path(target).c_str());
  }
  uint32_t Processed() const {
    uint32_t processed = 0;
    SvcAsyncGetAsyncEntryStatistics(queue_, nullptr, &processed);
    return processed;
  }
  // Waits (bounded) for the service thread to have processed n entries.
  bool WaitForProcessed(uint32_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Processed() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The queue is paused on a failure once the slot holds it.
  bool WaitForPause(_tagSYSASYNCENTRY* entry) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions are needed: 1 alone is also the answer of a queue that has run dry, and only
    // a non-zero result tells a pause from that. Each poll refills the entry, so the caller can
    // examine the failed operation afterwards.
    while (SvcAsyncIsQueueComplete(queue_, entry) != 1 || entry->result == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  fs::path dir_;
  std::string base_;
  uint64_t queue_ = 0;
  _tagSYSASYNCENTRY entry_;
};

TEST_F(AsyncQueueTest, AFailureWithoutTheContinueFlagPausesUntilResumed) {
  ASSERT_EQ(Copy("missing", "first"), 0u);
  ASSERT_EQ(Copy("src", "second"), 0u);
  ASSERT_TRUE(WaitForPause(&entry_));
  EXPECT_EQ(entry_.result, 16u);
  EXPECT_EQ(entry_.operation, uint32_t{SVC_ASYNC_COPY});
  EXPECT_EQ(std::string(entry_.source), Path("missing"));
  EXPECT_EQ(std::string(entry_.target), Path("first"));
  uint32_t added = 0;
  ASSERT_EQ(SvcAsyncGetAsyncEntryStatistics(queue_, &added, nullptr), 0u);
  EXPECT_EQ(added, 2u);
  // The failed entry counts as processed; the one behind it has not run.
  EXPECT_EQ(Processed(), 1u);
  EXPECT_FALSE(Exists("second"));

  // Resuming goes on with the next entry and does not repeat the failed one, so the count goes
  // from 1 to 2.
  ASSERT_EQ(SvcAsyncResumeQueue(queue_), 0u);
  ASSERT_TRUE(WaitForProcessed(2));
  EXPECT_TRUE(Exists("second"));
  EXPECT_EQ(SvcAsyncIsQueueComplete(queue_, &entry_), 1u);
  EXPECT_EQ(entry_.result, 0u);  // the slot is clear again
}

TEST_F(AsyncQueueTest, WithTheContinueFlagAFailureDoesNotPause) {
  ASSERT_EQ(Copy("missing", "first", 1), 0u);
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, base_.c_str()), 0u);
  // A path-map index joins its entry and the name.
  ASSERT_EQ(SvcAsyncAddToQueue(queue_, SVC_ASYNC_COPY, 0, PATHTEMP, "src", PATHTEMP, "second"), 0u);
  ASSERT_EQ(SvcAsyncAddToQueue(queue_, 7, 0, 0, "whatever", 0, nullptr), 0u);  // does nothing
  ASSERT_EQ(SvcAsyncAddToQueue(queue_, SVC_ASYNC_DELETE, 0, 0, Path("second").c_str(), 0, nullptr),
            0u);
  // All four entries count, the failed copy and the unknown operation included. Had the first one
  // paused the queue, the count would stay at 1 and the wait would time out.
  ASSERT_TRUE(WaitForProcessed(4));
  EXPECT_FALSE(Exists("second"));  // copied, then deleted
  EXPECT_EQ(SvcAsyncIsQueueComplete(queue_, &entry_), 1u);
  EXPECT_EQ(entry_.result, 0u);
}

TEST_F(AsyncQueueTest, ResetDropsWhatWaitsAndTheQueueGoesOn) {
  ASSERT_EQ(Copy("missing", "first"), 0u);
  ASSERT_EQ(Copy("src", "dropped1"), 0u);
  ASSERT_EQ(Copy("src", "dropped2"), 0u);
  ASSERT_TRUE(WaitForPause(&entry_));
  ASSERT_EQ(SvcAsyncResetQueue(queue_), 0u);
  // Starting at 9 shows that the zeros were really written.
  uint32_t added = 9, processed = 9;
  ASSERT_EQ(SvcAsyncGetAsyncEntryStatistics(queue_, &added, &processed), 0u);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(processed, 0u);
  ASSERT_EQ(Copy("src", "after"), 0u);
  // One is enough here because the reset set the count back to 0.
  ASSERT_TRUE(WaitForProcessed(1));
  EXPECT_TRUE(Exists("after"));
  EXPECT_FALSE(Exists("dropped1"));
  EXPECT_FALSE(Exists("dropped2"));
}

TEST_F(AsyncQueueTest, AReleaseWhilePausedReturnsAndRunsNothingMore) {
  ASSERT_EQ(Copy("missing", "first"), 0u);
  ASSERT_EQ(Copy("src", "never"), 0u);
  ASSERT_TRUE(WaitForPause(&entry_));
  // The handle moves to a local and queue_ is cleared, so TearDown does not release it a second
  // time.
  uint64_t released = queue_;
  queue_ = 0;
  EXPECT_EQ(SvcAsyncReleaseContext(&released), 0u);
  EXPECT_EQ(released, 0u);
  EXPECT_FALSE(Exists("never"));
}

TEST_F(AsyncQueueTest, BadHandlesAndArguments) {
  // One flipped bit gives a handle that names no open context. Such a queue reports itself
  // complete, so a loop polling for completion ends.
  const uint64_t stale = queue_ ^ 0x100;
  EXPECT_EQ(SvcAsyncIsQueueComplete(stale, &entry_), 1u);
  EXPECT_NE(SvcAsyncAddToQueue(stale, SVC_ASYNC_COPY, 0, 0, "a", 0, "b"), 0u);
  // A copy needs a target, while the delete above is accepted with a null one.
  EXPECT_EQ(SvcAsyncAddToQueue(queue_, SVC_ASYNC_COPY, 0, 0, "a", 0, nullptr), 36u);
  // An overlong name is refused when the entry is added, not cut.
  EXPECT_EQ(
      SvcAsyncAddToQueue(queue_, SVC_ASYNC_COPY, 0, 0, std::string(5000, 'a').c_str(), 0, "b"),
      96u);
  EXPECT_EQ(SvcAsyncAllocateContext("x", nullptr), 36u);
}

}  // namespace
