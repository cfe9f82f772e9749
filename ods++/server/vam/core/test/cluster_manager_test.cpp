// Pinning cluster shared volumes against the scripted cluster of the
// machine root, on the test clock: waits, retries, the time limit, and
// what each failure leaves pinned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ods++/server/vam/core/win/y_cluster_manager.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "platform/clock.h"
#include "platform/cluster_volumes.h"
#include "platform/threads.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"

namespace {

// The trailing backslash matters: these strings are the section names in the script and also the
// keys of GetVolumes and GetMountPointMap, which are looked up by exact text.
const char kVolume1[] = "C:\\ClusterStorage\\Volume1\\";
const char kVolume2[] = "C:\\ClusterStorage\\Volume2\\";
const char kVolume3[] = "C:\\ClusterStorage\\Volume3\\";

std::thread::id g_clockThread;
std::atomic<uint32_t> g_pauses{0};
std::atomic<uint64_t> g_paused{0};
// Shows that a wait is cut into steps: 300 seconds slept in one go would read 300000 here instead
// of 30000.
std::atomic<uint32_t> g_longestPause{0};
// The job to cancel from within a pause. The lambda that uses it captures nothing, so the job has
// to reach it through a global.
YJobContext* g_cancel = nullptr;

// The test thread's pauses move the test clock; other threads sleep.
void ClockPause(uint32_t ms) {
  if (std::this_thread::get_id() != g_clockThread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ++g_pauses;
  g_paused += ms;
  if (ms > g_longestPause) g_longestPause = ms;
  platform::AdvanceTestClock(ms);
}

// The volume already ends in a backslash, so the name is appended without a separator.
std::shared_ptr<YVssFileDescriptor> FileOn(const char* volume, const char* name) {
  return std::make_shared<YVssFileDescriptor>(TQ::YString(volume) + name);
}

// The prepare and release calls recorded so far.
std::vector<std::string> PinCalls() {
  // A recorded call is the function name, a space and the path. The text after the first space is
  // kept, so a prepare call on Volume1 becomes "pin C:\ClusterStorage\Volume1\". Other calls are
  // dropped, and the order of the calls is kept.
  std::vector<std::string> calls;
  for (const std::string& call : platform::ClusterCalls()) {
    const std::string path = call.substr(call.find(' ') + 1);
    if (call.rfind("ClusterPrepareSharedVolumeForBackup ", 0) == 0) calls.push_back("pin " + path);
    if (call.rfind("ClusterClearBackupStateForSharedVolume ", 0) == 0)
      calls.push_back("clear " + path);
  }
  return calls;
}

// Gives each test three volume directories, an empty call record, zeroed pause counters and a
// clock that moves when the test thread pauses. A test first writes its cluster with Script, then
// builds a manager on job_.
class ClusterManagerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    for (const char* volume : {"Volume1", "Volume2", "Volume3"})
      std::filesystem::create_directories(LibraryMachine::root() / "C" / "ClusterStorage" / volume);
    // Calls recorded by an earlier test would otherwise show up in PinCalls.
    std::filesystem::remove(LibraryMachine::root() / "cluster.calls");
    // Must be set before the first pause: ClockPause compares against it, and with a stale id the
    // test thread would really sleep for the 30 second steps.
    g_clockThread = std::this_thread::get_id();
    g_pauses = 0;
    g_paused = 0;
    g_longestPause = 0;
    // Started before the pause hook goes in, because ClockPause advances this clock.
    platform::StartTestClock();
    previous_ = platform::SetPause(&ClockPause);
  }
  void TearDown() override {
    // Undone in reverse: the hook goes first, so no later pause advances a clock that has been
    // stopped. This also takes off a hook that a test installed over ClockPause, as previous_
    // still holds the one from before SetUp.
    platform::SetPause(previous_);
    platform::StopTestClock();
    std::filesystem::remove(LibraryMachine::root() / "cluster.ini");
    std::filesystem::remove(LibraryMachine::root() / "cluster.calls");
    VamSuite::TearDown();
  }
  // Replaces the whole script, so a test that loops over cases starts each one without the
  // sections of the last. In a section, prepare lists the answers of successive prepare calls, and
  // a section without it lets the pin succeed.
  static void Script(const std::string& text) {
    std::ofstream(LibraryMachine::root() / "cluster.ini", std::ios::trunc) << text;
  }

  // Has no task. As a fixture member it outlives the managers, which the tests build as locals on
  // top of it.
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  platform::Pause previous_ = nullptr;
};

// The script answers busy twice (5949) and then success. Passes run at 0, 300 and 600 seconds, so
// a volume freed after seven minutes is taken by the third. That gives 3 attempts, 2 failures and
// 600000 ms of sleep.
TEST_F(ClusterManagerTest, AVolumeHeldSevenMinutesIsPinnedOnTheThirdPass) {
  Script(std::string("[csv:") + kVolume1 + "]\nname=\\\\?\\Volume{csv1}\\\nprepare=5949,5949,0\n");
  // Start a minute before the tick wraps: the waits must not stretch.
  platform::AdvanceTestClock(0x100000000ull - platform::TickCount() - 60000);
  TraceCapture trace({VAM_JOB});
  {
    // Lives in its own block so that its destructor has run before the calls are compared below.
    YClusterManager manager(job_);
    manager.ResetStartTime();
    manager.PinCSV(FileOn(kVolume1, "vm.vhdx"));
    const YClusterManager::YVolumeRecord& record = manager.GetVolumes().at(kVolume1);
    EXPECT_EQ(record.attempts, 3u);
    EXPECT_EQ(record.failures, 2u);
    EXPECT_EQ(record.totalSleep, 600000u);
    EXPECT_EQ(record.pinnedVolumeName, "\\\\?\\Volume{csv1}\\");
    EXPECT_EQ(g_pauses.load(), 20u) << "300 s twice in 30 s steps";
    EXPECT_EQ(g_paused.load(), 600000u);
    EXPECT_EQ(g_longestPause.load(), 30000u);
    EXPECT_EQ(job_.GetMountPointMap().at(kVolume1), "\\\\?\\Volume{csv1}\\");
    EXPECT_TRUE(trace.Contains("Cluster volume '" + std::string(kVolume1) +
                               "' is already being backed up by another instance of a backup "
                               "provgram.  Waiting till we time out."));
    EXPECT_TRUE(trace.Contains("Failed to pin I/O for cluster volume path '" +
                               std::string(kVolume1) + "'. Waiting 300 seconds to try again."));
    EXPECT_TRUE(trace.Contains(
        "Successfully pinned 1 cluster volume(s) in 600 seconds: " + std::string(kVolume1) + "."));
  }
  // Three prepares but a single clear: the two refused attempts pinned nothing, so there is
  // nothing to release for them.
  const std::string pin = std::string("pin ") + kVolume1;
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{pin, pin, pin, std::string("clear ") + kVolume1}))
      << "the destructor releases the volume";
}

// Pinning goes by volume, not by file: a.vhdx and b.vhdx share one record, and the second call
// finds the volume pinned.
TEST_F(ClusterManagerTest, TwoDescriptorsOnOneVolumePinItOnce) {
  Script(std::string("[csv:") + kVolume1 + "]\n");
  YClusterManager manager(job_);
  manager.PinCSV(FileOn(kVolume1, "a.vhdx"));
  auto second = FileOn(kVolume1, "b.vhdx");
  manager.PinCSV(second);
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{std::string("pin ") + kVolume1}));
  // Still 1 after two PinCSV calls, so the second one made no attempt of its own.
  EXPECT_EQ(manager.GetVolumes().at(kVolume1).attempts, 1u);
  EXPECT_EQ(second->GetPath(), TQ::YString(kVolume1));
  EXPECT_EQ(g_pauses.load(), 0u);
}

// Volume2 answers success once and busy the next time. The first success is used up by PinCSV, so
// the busy answer meets the new pass of PollCSV, which has by then pinned Volume1 again and must
// give it back before it waits.
TEST_F(ClusterManagerTest, APassStoppedAtTheSecondOfThreeVolumesLeavesNonePinned) {
  Script(std::string("[csv:") + kVolume1 + "]\n[csv:" + kVolume2 +
         "]\nprepare=0,5949\n[csv:" + kVolume3 + "]\n");
  YClusterManager manager(job_);
  for (const char* volume : {kVolume1, kVolume2, kVolume3})
    manager.PinCSV(FileOn(volume, "vm.vhdx"));
  // Releases the pins but keeps the records, which is why PollCSV below still has three volumes to
  // work on.
  manager.UnpinAllCSV();
  // A cancelled job ends the wait after the release.
  job_.Cancel();
  // The job is already cancelled, yet the pass runs up to the busy volume: the failure count of 1
  // on Volume2 comes from it. The cancel takes effect at the wait that follows.
  TQ::YError error = Thrown([&] { manager.PollCSV(); });
  EXPECT_EQ(error.GetCcode(), 66u);
  for (const auto& entry : manager.GetVolumes())
    EXPECT_TRUE(entry.second.pinnedVolumeName.empty()) << entry.first;
  // One failure from the second answer. Volume3 keeps the single attempt of its first PinCSV,
  // because the pass stopped before it.
  EXPECT_EQ(manager.GetVolumes().at(kVolume2).failures, 1u);
  EXPECT_EQ(manager.GetVolumes().at(kVolume3).attempts, 1u) << "the pass never reached it";
  // The last call is the release of Volume1, the one volume that the stopped pass had pinned.
  EXPECT_EQ(PinCalls().back(), std::string("clear ") + kVolume1);
}

// The limit is checked before a volume is tried: Volume2 gets a record but no prepare call. The
// timeout releases Volume1 too, although its own pin had succeeded.
TEST_F(ClusterManagerTest, AStartPastTheLimitTimesOutReleasingEverything) {
  Script(std::string("[csv:") + kVolume1 + "]\n[csv:" + kVolume2 + "]\n");
  TraceCapture trace;
  YClusterManager manager(job_);
  manager.ResetStartTime();
  manager.PinCSV(FileOn(kVolume1, "vm.vhdx"));
  // 10500000 ms is exactly the 10500 seconds named in the message, so reaching the limit is enough
  // to time out.
  platform::AdvanceTestClock(10500000);
  TQ::YError error = Thrown([&] { manager.PinCSV(FileOn(kVolume2, "vm.vhdx")); });
  EXPECT_EQ(error.GetCcode(), 3016u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFunction(), "YClusterManager::PollCSV");
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{std::string("pin ") + kVolume1,
                                                  std::string("clear ") + kVolume1}));
  EXPECT_TRUE(manager.GetVolumes().at(kVolume1).pinnedVolumeName.empty());
  EXPECT_TRUE(trace.Contains(
      "Failed to acquire 2 Hyper-V CSV volumes within user configured limit of 10500 seconds."));
  EXPECT_TRUE(trace.Contains("  Volume " + std::string(kVolume1) +
                             ": total sleep time = 0, total pin attempts = 1, total pin "
                             "failures = 0"));
  // Zero attempts shows that the record is made before the first try, so the report also lists a
  // volume that was never asked for.
  EXPECT_TRUE(trace.Contains("  Volume " + std::string(kVolume2) +
                             ": total sleep time = 0, total pin attempts = 0, total pin "
                             "failures = 0"));
  EXPECT_TRUE(
      trace.Contains(" Backups for any VM on a given CSV may occur only one a time, so "
                     "please schedule them accordingly."));
  EXPECT_EQ(g_pauses.load(), 0u);
}

// Codes that waiting does not cure are thrown at once under their own number. Volume1 pins
// normally in each case and Volume2 gives the failing answer.
TEST_F(ClusterManagerTest, PinningFailuresThrowTheirCodes) {
  struct Case {
    const char* results;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"5048", 5048, "is in maintenance mode.  Unable to backup."},
      {"87", 87, "Failed to pin cluster shared volume for snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results);
    Script(std::string("[csv:") + kVolume1 + "]\n[csv:" + kVolume2 + "]\nprepare=" + c.results +
           "\n");
    std::filesystem::remove(LibraryMachine::root() / "cluster.calls");
    TraceCapture trace;
    YClusterManager manager(job_);
    manager.PinCSV(FileOn(kVolume1, "vm.vhdx"));
    TQ::YError error = Thrown([&] { manager.PinCSV(FileOn(kVolume2, "vm.vhdx")); });
    EXPECT_EQ(error.GetCcode(), c.code);
    EXPECT_EQ(error.GetMessageMask(), CRITICAL);
    EXPECT_NE(error.GetSummary().find(c.text), std::string::npos) << error.GetSummary();
    // Unlike a busy answer or the time limit, such a failure does not release the volumes pinned
    // earlier; they stay with the manager.
    EXPECT_FALSE(manager.GetVolumes().at(kVolume1).pinnedVolumeName.empty())
        << "stays pinned until released";
    // Maintenance mode alone has this advice in the trace; the row for 87 has no such line to look
    // for.
    if (c.code == 5048) {
      EXPECT_TRUE(
          trace.Contains("' is in volume maintenance mode.  Please finish maintenance "
                         "and retry backup."));
    }
  }
}

// The answer "0:" is a success without a volume name, and it counts as a failure just like the
// transient 4350 (0x10fe). Two failures mean two waits of 300 seconds, hence 600000 ms, before the
// plain 0 succeeds.
TEST_F(ClusterManagerTest, TransientErrorsAndNamelessAnswersWaitAndRetry) {
  Script(std::string("[csv:") + kVolume1 + "]\nprepare=4350,0:,0\n");
  TraceCapture trace;
  YClusterManager manager(job_);
  manager.PinCSV(FileOn(kVolume1, "vm.vhdx"));
  EXPECT_EQ(manager.GetVolumes().at(kVolume1).attempts, 3u);
  EXPECT_EQ(manager.GetVolumes().at(kVolume1).failures, 2u);
  EXPECT_TRUE(
      trace.Contains("Re-trying after transient error 0x000010fe ('This file is "
                     "currently not available for use on this computer.  ')."));
  EXPECT_EQ(g_paused.load(), 600000u);
}

TEST_F(ClusterManagerTest, CancellingWhileWaitingPassesTheCancelOut) {
  Script(std::string("[csv:") + kVolume1 + "]\nprepare=5949\n");
  YClusterManager manager(job_);
  // The pause after the third step cancels the job.
  platform::SetPause([](uint32_t ms) {
    // Called first so that g_pauses already includes this step when it is compared: the cancel
    // comes at the end of the third step, 90 seconds into a wait of 300.
    ClockPause(ms);
    if (std::this_thread::get_id() == g_clockThread && g_pauses == 3) g_cancel->Cancel();
  });
  // Set before PinCSV, because the hook dereferences it during the wait.
  g_cancel = &job_;
  TQ::YError error = Thrown([&] { manager.PinCSV(FileOn(kVolume1, "vm.vhdx")); });
  EXPECT_EQ(error.GetCcode(), 66u);
  // Three and not ten: the wait looks for a cancel between its steps instead of sleeping the 300
  // seconds out.
  EXPECT_EQ(g_pauses.load(), 3u);
}

// Volume1 comes first and its release fails with 5, so UnpinAllCSV throws before it reaches
// Volume2. A caller that catches the error must expect pins to remain.
TEST_F(ClusterManagerTest, AFailingReleaseThrowsAndLeavesLaterVolumesPinned) {
  Script(std::string("[csv:") + kVolume1 + "]\nrelease=5\n[csv:" + kVolume2 + "]\n");
  YClusterManager manager(job_);
  manager.PinCSV(FileOn(kVolume1, "vm.vhdx"));
  manager.PinCSV(FileOn(kVolume2, "vm.vhdx"));
  TQ::YError error = Thrown([&] { manager.UnpinAllCSV(); });
  // The Windows code is kept as the original code, and the error type tells how to read it.
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
  EXPECT_STREQ(error.GetFunction(), "YClusterManager::UnpinAllCSV");
  EXPECT_FALSE(manager.GetVolumes().at(kVolume2).pinnedVolumeName.empty());
}

TEST_F(ClusterManagerTest, OffWindows6NothingIsCalled) {
  Script(std::string("[csv:") + kVolume1 + "]\n");
  // Set before the manager is built, so both the constructor and PinCSV see version 5.2.
  SetOsVersion(5, 2);
  YClusterManager manager(job_);
  auto file = FileOn(kVolume1, "vm.vhdx");
  // Cleared right before the call under test, so that the check covers PinCSV and nothing recorded
  // earlier.
  std::filesystem::remove(LibraryMachine::root() / "cluster.calls");
  manager.PinCSV(file);
  EXPECT_TRUE(platform::ClusterCalls().empty());
  EXPECT_TRUE(manager.GetVolumes().empty());
}

// On 6.0 the library resolves no cluster entry point.
class ClusterManagerOn60 : public ::testing::Test {
 protected:
  // Start and SvcDeinitialize must be given the same flags, so both take them from here.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  // Not built on VamSuite, since this machine needs its own version in place before the library
  // starts. The files are written first, then the machine is reloaded, and the library starts
  // last.
  static void SetUpTestSuite() {
    LibraryMachine::Create("ClusterManagerOn60");
    std::ofstream(LibraryMachine::root() / "machine.ini") << "[windows]\nmajor=6\nminor=0\n";
    std::ofstream(LibraryMachine::root() / "cluster.ini") << "[csv:" << kVolume1 << "]\n";
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "ClusterStorage" /
                                        "Volume1");
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
};

// Volume1 is scripted and its directory exists, so an empty call record and an empty map come from
// the missing entry points and not from a missing volume.
TEST_F(ClusterManagerOn60, PinCSVCallsNothing) {
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  YClusterManager manager(job);
  auto file = FileOn(kVolume1, "vm.vhdx");
  std::filesystem::remove(LibraryMachine::root() / "cluster.calls");
  manager.PinCSV(file);
  EXPECT_TRUE(platform::ClusterCalls().empty());
  EXPECT_TRUE(manager.GetVolumes().empty());
}

}  // namespace
