// The file backup manager between the producer and its streams: the
// streams it starts and their numbers in the pieces, the dispatch queue's
// size and its back-pressure, a cancel that wakes a waiting producer, and
// what an entry carries to its stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sup/test/support/trace_capture.h"
#include "support/file_backup_suite.h"

namespace {

class FileBackupManagerTest : public FileBackupSuite {
 protected:
  // Waits until the producer waits for a free entry.
  void WaitForWaitingProducer() {
    while (Manager().GetDispatchQueue().GetFreeWaitCount() == 0) std::this_thread::yield();
  }
  static std::string Option(const std::string& attributes) {
    return "<Options><Option Type=\"Pieces\" EntryCount=\"2000\"/><Option Type=\"File\" " +
           attributes + "/></Options>";
  }
};

TEST_F(FileBackupManagerTest, EveryStreamStartsWithItsNumberAndPutsItInItsPieces) {
  struct Case {
    uint32_t streamCount;
    std::vector<uint32_t> numbers;
  } cases[] = {{0, {0}}, {3, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamCount);
    const uint32_t streams = uint32_t(c.numbers.size());
    for (uint32_t i = 0; i < streams; ++i) Write("d/f" + std::to_string(i), "x");
    // Each stream holds one file until every stream holds one.
    Gate gate;
    files_->beforeFile = [&gate](const YFileBackupEntry&, const TQ::YString&) { gate.Wait(); };
    TraceCapture trace({VAM_FILEM});
    Start(c.streamCount, true);
    EXPECT_EQ(Manager().GetStreamCount(), streams);
    std::vector<uint32_t> started;
    const std::string line = "YFileBackupManager: Starting backup stream ";
    for (const std::string& text : trace.Texts()) {
      const size_t at = text.find(line);
      if (at != std::string::npos) started.push_back(std::stoul(text.substr(at + line.size())));
    }
    EXPECT_EQ(started, c.numbers);

    for (uint32_t i = 0; i < streams; ++i) Submit("C:\\d\\f" + std::to_string(i), 1);
    gate.WaitForWaiters(int(streams));
    gate.Open();
    // Every piece of a file carries the number of the stream that read it.
    std::map<uint32_t, std::set<uint32_t>> numbersOfGroup;
    for (const TestPiece& piece : Finish())
      numbersOfGroup[piece.header()->groupId].insert(piece.header()->streamNumber);
    std::set<uint32_t> seen;
    for (const auto& group : numbersOfGroup) {
      EXPECT_EQ(group.second.size(), 1u) << "group " << group.first;
      seen.insert(group.second.begin(), group.second.end());
    }
    EXPECT_EQ(seen, std::set<uint32_t>(c.numbers.begin(), c.numbers.end()));
    files_->beforeFile = nullptr;
  }
}

TEST_F(FileBackupManagerTest, TheDispatchQueueHoldsDispatchCountEntries) {
  struct Case {
    const char* attributes;
    uint32_t entries;
  } cases[] = {{"", 500}, {"DispatchCount=\"7\"", 7}, {"DispatchCount=\"1\"", 1},
               {"DispatchCount=\"0\"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    TraceCapture trace({VAM_FILEM});
    Start(1, true, Option(c.attributes));
    EXPECT_EQ(Manager().GetDispatchQueue().GetTotalCount(), c.entries);
    EXPECT_TRUE(trace.Contains("Initializing file queues with entry count " +
                               std::to_string(c.entries)));
    Manager().Deinitialize();
    EXPECT_TRUE(trace.Contains("Deinitializing file backup manager, total submitted 0"));
  }
}

TEST_F(FileBackupManagerTest, WithOneEntryTheNextSubmissionWaitsUntilTheFileCameBack) {
  Write("d/first", "1");
  Write("d/second", "2");
  for (const char* count : {"1", "0"}) {
    SCOPED_TRACE(count);
    Start(1, true, Option(std::string("DispatchCount=\"") + count + "\""));
    files_->ClearCalls();
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> events;
    files_->beforeFile = [&](const YFileBackupEntry&, const TQ::YString& path) {
      if (path == "C:\\d\\first") gate.Wait();
    };
    std::thread producer([&] {
      Submit("C:\\d\\first", 1);
      Submit("C:\\d\\second", 1);
      const std::vector<StreamObject::Call> done = files_->Calls();
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back("second submitted after " + std::to_string(done.size()) + " " +
                       (done.empty() ? "" : done[0].path));
    });
    gate.WaitForWaiters(1);
    WaitForWaitingProducer();
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_TRUE(events.empty());
    }
    gate.Open();
    producer.join();
    // The first file was done before its entry could carry the second.
    EXPECT_EQ(events, std::vector<std::string>{"second submitted after 1 C:\\d\\first"});
    files_->beforeFile = nullptr;
    Manager().Deinitialize();
    EXPECT_EQ(Manager().GetTotalSubmitted(), 2u);
  }
}

TEST_F(FileBackupManagerTest, CancelWakesAProducerWaitingForAnEntryWith66) {
  Write("d/first", "1");
  Start(1, true, Option("DispatchCount=\"1\""));
  Gate gate;
  files_->beforeFile = [&gate](const YFileBackupEntry&, const TQ::YString&) { gate.Wait(); };
  Submit("C:\\d\\first", 1);
  uint32_t code = 0;
  std::thread producer([&] { code = CodeOf([&] { Submit("C:\\d\\second", 1); }); });
  gate.WaitForWaiters(1);
  WaitForWaitingProducer();
  Manager().Cancel();
  producer.join();
  EXPECT_EQ(code, 66u);
  gate.Open();
  context_.reset();  // the stream leaves the gate before it goes
}

TEST_F(FileBackupManagerTest, ARemovedPathReachesItsStreamAsSubmittedAfterItsParents) {
  Start(1, true);
  TraceCapture trace({VAM_STRM});
  Submit("C:\\d\\gone", 0, 0, true, YFileBackupEntry::KIND_REMOVED, true);
  Finish();
  const std::vector<StreamObject::Call> calls = files_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const StreamObject::Call& call : calls) {
    EXPECT_EQ(call.kind, uint32_t{YFileBackupEntry::KIND_REMOVED});
    EXPECT_EQ(call.size, 0u);
    EXPECT_EQ(call.entryAttributes, 0u);
    EXPECT_TRUE(call.parents);
    EXPECT_TRUE(call.isFolder);
  }
  // The parent folder that is there is backed up; the path itself is
  // reported, not opened.
  EXPECT_EQ(files_->PathsOf("C:\\d\\gone"),
            (std::vector<std::pair<std::string, uint32_t>>{{"C:\\d", 1}, {"C:\\d\\gone", 5}}));
  EXPECT_TRUE(trace.Contains("Marking file as removed C:\\d\\gone"));
}

}  // namespace
