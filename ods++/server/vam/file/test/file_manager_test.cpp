// The file manager's streams as one group: numbering, the end of the data,
// a stream's failure, abort, cancel and the dispatch queue's abort, with
// stream bodies a test scripts; the restore context's reset; the running
// statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/file/y_running_statistics.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

using Body = std::function<void(YFileContext&)>;

// Takes entries until the queue ends it.
void Drain(YFileContext& context) {
  // The loop has no exit of its own. It ends by the error that GetUsedEntry raises at the end of
  // the data or after an abort, and that error leaves the stream body too.
  for (;;) context.m_dispatchQueue->GetUsedEntry(true);
}

// Stream bodies the test gives; two idle entries.
class ScriptedManager : public YFileManager {
 public:
  explicit ScriptedManager(Body body) : YFileManager("YFileTestManager"), body_(std::move(body)) {}
  ~ScriptedManager() override {
    // Ends the streams while contexts and body_ still exist and before the base class part goes,
    // whose m_dispatchQueue the stream contexts point to.
    YFileManager::Abort(TQ::YError(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", nullptr));
  }

  void InitializeQueues() override {
    // The entries go to the free side and no test here submits one, so a draining stream waits
    // until the queue is ended or aborted.
    for (int i = 0; i < 2; ++i) m_dispatchQueue.PutFreeEntry(std::make_shared<YFileEntry>(), false);
  }
  void StartStreams() override {
    for (uint32_t i = 0; i < m_streamCount; ++i) {
      // The number is taken here on the starting thread, not in the new one, so contexts[i] holds
      // number i however the threads are scheduled.
      auto context = std::make_shared<YFileBackupContext>(TakeStreamNumber(), this, m_objectContext,
                                                          &m_dispatchQueue);
      contexts.push_back(context);
      // A local copy lets the thread's lambda own its body instead of reaching through this; the
      // captured shared_ptr keeps the context alive in the same way.
      const Body body = body_;
      m_streamThreads.AddThread(
          std::make_shared<TQ::YThread>([context, body] { body(*context); }, "File test stream"),
          true);
    }
  }

  std::vector<std::shared_ptr<YFileBackupContext>> contexts;

 private:
  Body body_;
};

class FileManagerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    root_ = MakeChild(nullptr, "ROOT");
    context_ = std::make_shared<YObjectContext>(root_, &job_);
  }
  void TearDown() override {
    // The context was built on root_ and goes before root_ is deinitialized, the reverse of SetUp.
    context_.reset();
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  // The streams are already running when this returns. The manager works with a raw pointer to
  // context_, so a test must let go of it before TearDown; a local variable does.
  std::unique_ptr<ScriptedManager> Started(uint32_t streams, Body body = Drain) {
    auto manager = std::make_unique<ScriptedManager>(std::move(body));
    manager->Initialize(context_.get(), streams, true);
    return manager;
  }

  ManagerScope scope_;
  // Declared before context_, which holds its address, and so destroyed after it.
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<YObjectContext> context_;
};

TEST_F(FileManagerTest, InitializeNumbersTheStreamsInStartOrder) {
  TraceCapture trace({VAM_FILEM});
  auto manager = Started(3);
  EXPECT_TRUE(trace.Contains(
      "Initializing file manager with stream count 3 allowance of file failures true"));
  ASSERT_EQ(manager->contexts.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(manager->contexts[i]->GetStreamNumber(), i);
  // A group context built outside a stream reports this value, which keeps it apart from stream 0.
  EXPECT_EQ(YHeaderGroupContext(context_.get()).GetStreamNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(manager->GetStreamCount(), 3u);
  EXPECT_TRUE(manager->GetAllowFileFailures());
  manager->Deinitialize();
}

TEST_F(FileManagerTest, DeinitializeEndsIdleStreamsAndRaisesAFailedOnesError) {
  auto idle = Started(2);
  // Both streams leave Drain by an error, yet this call returns normally: the end of the data does
  // not count as a failure. It has also waited for the threads, as the count of 0 shows.
  idle->Deinitialize();
  EXPECT_EQ(idle->GetStreamThreads().GetActiveCount(), 0u);

  // One stream fails with 5 while the other drains to the end of the data.
  std::atomic<int> started{0};
  // Both threads run this body, so the counter is atomic: exactly one of them reads 0 and raises,
  // whichever comes first. The counter is declared before the manager because the threads hold a
  // reference to it.
  auto failing = Started(2, [&started](YFileContext& context) {
    if (started++ == 0) TQ::YRaise(VAM_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "stream");
    Drain(context);
  });
  // Two errors are there to choose from, the 5 and the other stream's end of the data; the 5 has
  // to win.
  EXPECT_EQ(ThrownCode([&] { failing->Deinitialize(); }), 5u) << "not the end of the data";
}

TEST_F(FileManagerTest, AbortWithTheStreamsCodeReturnsQuietly) {
  auto manager = Started(2);
  const TQ::YError error(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr);
  // ThrownCode gives 0 when nothing is thrown. The streams end with the 66 they were aborted with,
  // so Abort has nothing new to raise.
  EXPECT_EQ(ThrownCode([&] { manager->Abort(error); }), 0u);
  EXPECT_EQ(manager->GetStreamThreads().GetActiveCount(), 0u);
  // Both entries are still free, yet the take raises: the stored error comes before an available
  // entry.
  EXPECT_EQ(ThrownCode([&] { manager->GetDispatchQueue().GetFreeEntry(true); }), 66u)
      << "the queue keeps the error";
}

TEST_F(FileManagerTest, CancelReturnsWhileAStreamIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  // This body does not touch the queue, so aborting the queue cannot end it. The promises are
  // declared before the manager so that they outlive its thread.
  auto manager = Started(1, [&busy, released](YFileContext&) {
    busy.set_value();
    released.wait();
  });
  // Without this wait Cancel could run before the body has started.
  busy.get_future().wait();
  manager->Cancel();
  EXPECT_EQ(manager->GetStreamThreads().GetActiveCount(), 1u) << "Cancel does not wait";
  EXPECT_EQ(ThrownCode([&] { manager->GetDispatchQueue().GetUsedEntry(true); }), 66u);
  // Has to come before the reset, which would otherwise block on a stream that waits for this
  // value.
  release.set_value();
  manager.reset();  // the destructor's abort waits for it
}

TEST_F(FileManagerTest, AnAbortedDispatchQueueRaisesItsErrorAtTheNextTake) {
  std::promise<uint32_t> ended;
  auto manager = Started(1, [&ended](YFileContext& context) {
    try {
      Drain(context);
    } catch (const TQ::YError& error) {
      ended.set_value(error.GetCcode());
      // Rethrown so that the thread itself still fails with 5, which Deinitialize raises at the
      // end of the test.
      throw;
    }
  });
  const TQ::YError error(VAM_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "file", nullptr);
  manager->AbortDispatchQueue(error);
  EXPECT_EQ(ThrownCode([&] { manager->GetDispatchQueue().GetFreeEntry(true); }), 5u);
  std::future<uint32_t> code = ended.get_future();
  // The time limit turns a stream that did not wake into a failed assertion instead of an endless
  // get().
  ASSERT_EQ(code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(code.get(), 5u) << "the waiting stream woke with it";
  EXPECT_EQ(ThrownCode([&] { manager->Deinitialize(); }), 5u);
}

TEST_F(FileManagerTest, TheManagersOfTheJobsCastOnlyToTheirOwnKind) {
  TQ::YAutoPtr<YFileManager> held(new YFileRestoreManager());
  const TQ::YError error = Thrown([&] { held.Cast<YFileBackupManager>(); });
  EXPECT_EQ(error.GetCcode(), 36u);
  // The name carries the type the pointer is held as, not the type asked for.
  EXPECT_STREQ(error.GetFunction(), "TQ::YAutoPtr<class YFileManager>::Cast");
}

TEST_F(FileManagerTest, ARestoreContextResetsTheFileStateBetweenFiles) {
  YFileRestoreManager manager;
  YFileRestoreContext context(0, &manager, context_.get(), &manager.GetDispatchQueue());
  EXPECT_EQ(context.m_restoreManager, &manager);
  EXPECT_EQ(context.m_fileManager, &manager);
  // Any value other than 0xFFFFFFFF serves, since that is what Reset has to put back.
  context.m_currentDataType = context.m_currentSubGroup = context.m_currentStreamType = 3;
  context.m_skippedGroup = 4;
  context.m_targetPath = "C:\\x";
  context.m_fileMetadataHeader.Resize(20, false);
  context.m_pieceDataCache.Resize(8, false);
  context.m_warnedVolumes.insert("D:");
  context.Reset();
  for (uint32_t field : {context.m_currentDataType, context.m_currentSubGroup,
                         context.m_currentStreamType, context.m_skippedGroup})
    EXPECT_EQ(field, 0xFFFFFFFFu);
  EXPECT_EQ(context.m_targetPath, "");
  EXPECT_EQ(context.m_fileMetadataHeader.Size(), 0u);
  EXPECT_EQ(context.m_pieceDataCache.Size(), 8u) << "kept across files";
  EXPECT_EQ(context.m_warnedVolumes.size(), 1u);
}

TEST(RunningStatisticsTest, MeanVarianceAndDeviationOfASeries) {
  // For 2, 4, 6 the mean is 4, the squared deviations add up to 4 + 0 + 4 = 8, and the deviation
  // is sqrt(8 / (3 - 1)) = 2. A single value gives 0 rather than a division by zero. The empty
  // series shows the starting limits, which the first added value replaces.
  struct Case {
    std::vector<double> values;
    double mean, varianceSum, deviation, minimum, maximum;
  } cases[] = {
      {{2, 4, 6}, 4, 8, 2, 2, 6},
      {{7}, 7, 0, 0, 7, 7},
      {{}, 0, 0, 0, DBL_MAX, -DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    YRunningStatistics statistics;
    for (double value : c.values) statistics.Add(value);
    EXPECT_EQ(statistics.Count(), c.values.size());
    EXPECT_DOUBLE_EQ(statistics.Mean(), c.mean);
    EXPECT_DOUBLE_EQ(statistics.VarianceSum(), c.varianceSum);
    EXPECT_DOUBLE_EQ(statistics.StandardDeviation(), c.deviation);
    EXPECT_EQ(statistics.Minimum(), c.minimum);
    EXPECT_EQ(statistics.Maximum(), c.maximum);
  }
}

}  // namespace
