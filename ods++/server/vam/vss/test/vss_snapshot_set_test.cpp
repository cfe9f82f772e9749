// The snapshot manager's backup preparation, snapshot set and path mapping
// against the scripted snapshot service: C: a plain folder drive (read
// live), D: a btrfs volume whose snapshots are real (skipped without loop
// devices or the btrfs tools).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/service_table.h"
#include "platform/snapshots.h"
#include "platform/threads.h"
#include "platform/win_path.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/service/service_functions.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Class id of the "SQL Writer", the one tests put in SelectedWriterIds when they want a writer
// kept. Writers that are not selected get disabled, and the service logs that call with the
// instance id, not this class id.
const char kClass[] = "a1a1a1a1-0000-0000-0000-000000000001";
const char kOtherClass[] = "a2a2a2a2-0000-0000-0000-000000000002";

// Two writers; the first fails at freeze (9) when its state says so.
std::string Writers(const std::string& firstStates = "") {
  // firstStates is spliced in after the component and before the first writer's closing tag, so
  // state elements passed here belong to "SQL Writer". The second writer is a self-closed element
  // and carries no state.
  return std::string("<writers>\n <writer classId=\"") + kClass +
         "\" instanceId=\"b1b1b1b1-0000-0000-0000-000000000001\" name=\"SQL Writer\">\n"
         "  <component name=\"Log\" logicalPath=\"DB\" type=\"1\" selectable=\"1\"/>\n" +
         firstStates + " </writer>\n <writer classId=\"" + kOtherClass +
         "\" instanceId=\"b2b2b2b2-0000-0000-0000-000000000001\" name=\"Other Writer\"/>\n"
         "</writers>";
}

// Set again in SetUp, which gtest runs on the same thread as the test body. ClockPause compares
// against it to tell test pauses from those of other threads.
std::thread::id g_clockThread;
// Sum of the pauses taken on the test thread, in milliseconds. SetUp zeroes it, and a test that
// loops over rows must zero it again to compare exact totals.
std::atomic<uint64_t> g_pausedMs{0};

// The test thread's pauses move the test clock instead of waiting.
void ClockPause(uint32_t ms) {
  // Pauses on other threads really sleep and are neither counted nor added to the test clock.
  // Otherwise a background poll could change the total a retry test expects and move its time
  // forward.
  if (std::this_thread::get_id() != g_clockThread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  g_pausedMs += ms;
  platform::AdvanceTestClock(ms);
}

// The using-declarations make inherited members callable from the tests. Nothing is overridden, so
// the behaviour under test is that of YVssManager.
class TestManager : public YVssManager {
 public:
  using YVssManager::SelectedWriterIds;
  using YVssManager::Writers;
};

// Builds the root form with its backslash: 'C' becomes "C:\".
TQ::YVolume Volume(char letter) { return TQ::YVolume(TQ::YString(std::string(1, letter) + ":\\")); }

// Asks the platform for the volume's GUID path, so expectations need not hard-code one. Tests
// append relative paths straight to the result, which therefore has to end in a backslash.
std::string GuidPath(char letter) {
  std::string path;
  platform::VolumeGuidPath(letter, &path);
  return path;
}

// The original code of what the call throws; 0 when it returns.
uint32_t CodeOf(const std::function<void()>& call) {
  // Just YError is turned into a code. Another exception type passes through and fails the test in
  // gtest, so it cannot be mistaken for a return value of 0.
  try {
    call();
  } catch (const TQ::YError& error) {
    return error.GetOriginalCcode();
  }
  return 0;
}

// Log entries carry the arguments after the call name, so a bare name matches whatever the
// arguments were. The exact counts in tests with several managers rely on WriteVssService starting
// a fresh log.
size_t Count(const std::string& prefix) { return VssCallsOf(prefix).size(); }

// Starts each test as Windows 6.1 with a small file on C:, two healthy writers and a running test
// clock. D: is declared in the machine file, but is mounted as btrfs when a test calls UseBtrfs.
class VssSnapshotSetTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    // Version 6.1 keeps the second provider attempt of 6.2 out of the call counts in the other
    // tests.
    WriteMachine(6, 1);
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "data");
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before a manager looks at it.
    std::ofstream(LibraryMachine::root() / "C" / "data" / "f.txt") << "old";
    WriteVssService(Writers());
    g_clockThread = std::this_thread::get_id();
    g_pausedMs = 0;
    platform::StartTestClock();
    previous_ = platform::SetPause(&ClockPause);
  }
  void TearDown() override {
    // The pause hook goes back first, so that ClockPause is no longer installed when the test
    // clock stops.
    platform::SetPause(previous_);
    platform::StopTestClock();
    if (images_) platform::LeaveNtfsImages();
    // Clears settings such as ignoreWriterStatus or permanentSnapshots, which would otherwise
    // carry over into the next test.
    WriteConfiguration("");
    VamSuite::TearDown();
  }

  // Sets the Windows version in two places: the machine file, which the platform layer reads again
  // on reload, and the library's global data, which holds its own major and minor numbers.
  // Changing one alone would leave the two disagreeing.
  static void WriteMachine(uint32_t major, uint32_t minor) {
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=" << major << "\nminor=" << minor
        << "\n[drives]\nC=C\nD=D\n[volume:D]\nbtrfs=D.img\nsize=128\n";
    platform::ReloadMachine();
    SvcGetGlobalDataEx()->osMajor = major;
    SvcGetGlobalDataEx()->osMinor = minor;
  }

  // D: mounted as a btrfs volume; false (the test skips) where the machine
  // cannot loop-mount or lacks the btrfs tools.
  bool UseBtrfs() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 ||
        platform::FindProgram("mkfs.btrfs").empty())
      return false;
    // Set before the mount is tried, so TearDown also calls LeaveNtfsImages after a failed
    // attempt. gtest runs TearDown for skipped tests too.
    images_ = true;
    return platform::UseNtfsImages() == 0;
  }

  platform::Pause previous_ = nullptr;
  bool images_ = false;
};

// Separates two results: without a volume CreateBackupSnapshot returns false and does not contact
// the service for a set, while a volume that cannot be snapped still gives true and is read in
// place.
TEST_F(VssSnapshotSetTest, APlainFolderDriveIsReadLiveAndAnEmptySetSnapsNothing) {
  TestManager manager;
  EXPECT_FALSE(manager.CreateBackupSnapshot()) << "no volume";
  EXPECT_EQ(Count("IVssBackupComponents::StartSnapshotSet"), 0u);

  manager.AddVolumeToSnapSet(Volume('C'));
  manager.AddVolumeToSnapSet(Volume('C'));
  EXPECT_EQ(manager.GetSnapVolumes().size(), 1u) << "one entry per GUID path";
  // Capture begins after the volumes were added, so the messages checked below come from the
  // snapshot attempt.
  TraceCapture trace({VAM_VSS, CRITICAL});
  EXPECT_TRUE(manager.CreateBackupSnapshot());
  EXPECT_TRUE(trace.Contains("Volume not added to snap set, proceeding in non-snap mode "));
  EXPECT_TRUE(trace.Contains("8004230E") || trace.Contains("8004230e"));
  EXPECT_EQ(Count("IVssBackupComponents::DoSnapshotSet"), 1u) << "the set is still made";
  // Unsnapped: paths are read live as given.
  const TQ::YString snap = manager.GetSnapPath(TQ::YString("c:\\data\\f.txt"));
  EXPECT_EQ(std::string(snap), "c:\\data\\f.txt");
  EXPECT_NO_THROW(manager.CheckSnapshotPresent(Volume('C')));
  // With nothing snapped, the manager's BackupComplete returns without making the service's call
  // of the same name.
  manager.BackupComplete();
  EXPECT_EQ(Count("IVssBackupComponents::BackupComplete"), 0u) << "nothing was snapped";
}

// Each row scripts the service's results and checks the outcome, the number of attempts and the
// time paused. A script with one value repeats it for later calls, while a list is taken in order,
// so the first row fails three times and then succeeds.
TEST_F(VssSnapshotSetTest, StartAndAddRetryOnTheTestClock) {
  struct Row {
    const char* name;
    const char* script;
    uint32_t code;  // 0: the set is made
    size_t starts, adds;
    uint64_t sleptMs;
  };
  // The start totals are multiples of 14000 ms: 3 failures give 42000 and 20 give 280000, so the
  // last failure is followed by a pause as well. Five refused adds take 295000 ms, which is 59000
  // per attempt.
  const Row rows[] = {
      {"set in progress three times",
       "[results]\nIVssBackupComponents::StartSnapshotSet=0x80042316,0x80042316,0x80042316,0\n", 0,
       4, 1, 42000},
      {"another set in progress for good",
       "[results]\nIVssBackupComponents::StartSnapshotSet=0x80042316\n", 0x80042316, 20, 0, 280000},
      {"snapshot limit five times",
       "[results]\nIVssBackupComponents::AddToSnapshotSet=0x80042317\n", 0x80042317, 1, 5, 295000},
      {"any other add failure is read live",
       "[results]\nIVssBackupComponents::AddToSnapshotSet=0x80004005\n", 0, 1, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rewriting the service, zeroing the pause total and building a new manager make each row
    // independent of the attempts before it.
    WriteVssService(Writers(), row.script);
    g_pausedMs = 0;
    TestManager manager;
    manager.AddVolumeToSnapSet(Volume('C'));
    // The boolean result is dropped because the rows are about what is thrown. The last row
    // expects 0: its add failure is absorbed and not passed to the caller.
    const uint32_t code = CodeOf([&] { manager.CreateBackupSnapshot(); });
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(Count("IVssBackupComponents::StartSnapshotSet"), row.starts);
    EXPECT_EQ(Count("IVssBackupComponents::AddToSnapshotSet"), row.adds);
    // The total covers the calling thread alone, so this also requires the retry pauses to happen
    // on the thread that called CreateBackupSnapshot.
    EXPECT_EQ(g_pausedMs.load(), row.sleptMs);
  }
}

// C: is a plain folder that the first provider cannot snap. Version 6.1 stops after that one add,
// while 6.2 makes a second with another provider id; both then go on and return true.
TEST_F(VssSnapshotSetTest, OnlyWindows62TriesTheCsvProvider) {
  for (uint32_t minor : {1u, 2u}) {
    SCOPED_TRACE(minor);
    WriteMachine(6, minor);
    WriteVssService(Writers());
    TestManager manager;
    manager.AddVolumeToSnapSet(Volume('C'));
    EXPECT_TRUE(manager.CreateBackupSnapshot());
    const std::vector<std::string> adds = VssCallsOf("IVssBackupComponents::AddToSnapshotSet");
    // Fatal on mismatch, because the lines below index into the list.
    ASSERT_EQ(adds.size(), minor == 2 ? 2u : 1u);
    EXPECT_NE(adds[0].find("b5946137-7b9f-4925-af80-51abd60b20d5"), std::string::npos);
    if (minor == 2)
      EXPECT_NE(adds[1].find("400a2ff4-5eb1-44b0-8a05-1fcac0bcf9ff"), std::string::npos);
  }
}

// The first manager selects nothing, so both writers are disabled yet stay listed. The second
// selects one writer, and then the other is both disabled and gone from the list.
TEST_F(VssSnapshotSetTest, WritersFollowTheSelection) {
  {
    TestManager manager;
    manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    EXPECT_EQ(Count("IVssBackupComponents::GatherWriterMetadata"), 1u) << "prepared once";
    EXPECT_EQ(Count("IVssBackupComponents::DisableWriterInstances"), 2u) << "nothing selected";
    EXPECT_EQ(manager.Writers().size(), 2u) << "still listed";
  }
  // Starts a new call log, so the expectations below see the second manager's calls alone.
  WriteVssService(Writers());
  TestManager manager;
  // The selection has to be filled before InitializeForBackup, since that is the call that
  // disables the writers left out.
  manager.SelectedWriterIds().push_back(TQ::YWinUtil::YWinGuid(TQ::YString(kClass)));
  manager.InitializeForBackup(YVssManager::SNAP_MODE_INCREMENTAL);
  EXPECT_EQ(
      VssCallsOf("IVssBackupComponents::DisableWriterInstances"),
      std::vector<std::string>{
          "IVssBackupComponents::DisableWriterInstances b2b2b2b2-0000-0000-0000-000000000001"});
  ASSERT_EQ(manager.Writers().size(), 1u);
  // The third argument is the VSS backup type, where 2 is incremental, matching the mode passed
  // above.
  EXPECT_EQ(VssCallsOf("IVssBackupComponents::SetBackupState"),
            std::vector<std::string>{"IVssBackupComponents::SetBackupState 1 1 2 0"});
  // A child after its parent is refused; the parent after its child is not.
  const std::shared_ptr<YWriter> writer = manager.Writers().front();
  // Copies are used so that the edits below leave the component held by the writer unchanged. Path
  // and name are what tell the child from its parent.
  auto parent = std::make_shared<YComponent>(*writer->m_components.front());
  auto child = std::make_shared<YComponent>(*parent);
  child->m_fullPath = parent->m_fullPath + "\\Child";
  child->m_name = "Child";
  manager.AddComponentForBackup(writer, parent);
  manager.AddComponentForBackup(writer, child);
  // Two components were offered and one reached the service, since backing up the parent already
  // covers what lies under its path.
  EXPECT_EQ(Count("IVssBackupComponents::AddComponent"), 1u);
}

// Runs a snapshot with a writer that reports failure and checks which code comes out. The writer's
// own failure code is passed on when there is one, and 5139 stands in when there is none. A
// failure at BackupComplete comes after the snapshot step and so does not affect it.
TEST_F(VssSnapshotSetTest, AWriterFailedAtFreezeFailsTheSnapshotUnlessIgnored) {
  const std::string failing =
      "  <state step=\"DoSnapshotSet\" state=\"9\" failure=\"0x800423F4\"/>\n";
  const std::string noCode = "  <state step=\"DoSnapshotSet\" state=\"9\"/>\n";
  const std::string atComplete =
      "  <state step=\"BackupComplete\" state=\"12\" failure=\"0x800423F4\"/>\n";
  struct Row {
    const char* name;
    std::string states;
    const char* configuration;
    uint32_t code;
  };
  const Row rows[] = {
      {"failed at freeze", failing, "", 0x800423F4},
      {"failed without a code", noCode, "", 5139},
      {"ignored", failing, "[configuration]\nignoreWriterStatus=yes\n", 0},
      {"failed at backup complete", atComplete, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteConfiguration(row.configuration);
    WriteVssService(Writers(row.states));
    TestManager manager;
    // The failing writer must be selected; left out, it would be disabled during preparation.
    manager.SelectedWriterIds().push_back(TQ::YWinUtil::YWinGuid(TQ::YString(kClass)));
    manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    manager.AddVolumeToSnapSet(Volume('C'));
    TraceCapture trace({CRITICAL});
    EXPECT_EQ(CodeOf([&] { manager.CreateBackupSnapshot(); }), row.code);
    // The ignored row has code 0 but a non-empty configuration, so the message is still expected
    // there: ignoring suppresses the error, not the trace. In the last row both parts are false,
    // and the check runs before BackupComplete is called.
    EXPECT_EQ(trace.Contains("Bad writer status [SQL Writer]: "),
              row.code != 0 || row.configuration[0]);
    manager.BackupComplete();
  }
}

// No volume has been added to this manager, so the lookups work without a snapshot set. An unknown
// shadow device and the creation time of an unsnapped volume both raise 64, whereas a live root
// resolves to its own volume.
TEST_F(VssSnapshotSetTest, TheMappingsFailAndCacheAsTheyShould) {
  TestManager manager;
  const TQ::YString unknown("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99\\");
  const TQ::YError error = Thrown([&] { manager.MapSnapToVolume(unknown); });
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()),
            std::string(unknown) + " not found in volume map");
  EXPECT_EQ(std::string(manager.MapSnapToVolume(TQ::YString("C:\\")).GetGuidPath()), GuidPath('C'));
  EXPECT_EQ(
      Thrown([&] { manager.GetVolumeSnapCreationTime(TQ::YString(GuidPath('C'))); }).GetCcode(),
      64u);
  // A fixed volume's root caches its snapshot root (its own GUID path
  // while unsnapped), another case hits; any other directory caches itself.
  EXPECT_EQ(std::string(manager.GetCachedVolumeSnapMap(TQ::YString("C:\\"))), GuidPath('C'));
  EXPECT_EQ(std::string(manager.GetCachedVolumeSnapMap(TQ::YString("c:\\"))), GuidPath('C'));
  EXPECT_EQ(std::string(manager.GetCachedVolumeSnapMap(TQ::YString("C:\\data"))), "C:\\data");
}

// Follows one file through the life of a snapshot: written, snapped, changed on the live drive,
// read back through the snapshot path, and gone once the manager is destroyed.
TEST_F(VssSnapshotSetTest, ABtrfsDriveIsReadFromItsSnapshot) {
  if (!UseBtrfs()) GTEST_SKIP() << "no loop devices or btrfs tools: btrfs snapshots not tested";
  const std::string live = (LibraryMachine::root() / "D" / "f.txt").string();
  std::ofstream(live) << "old";
  // Five pending answers followed by the finished one make the six QueryStatus calls expected
  // below.
  WriteVssService(Writers(), "[async:DoSnapshotSet]\npending=5\n");
  // Held by pointer so the test can destroy the manager midway and look at what remains.
  auto manager = std::make_unique<TestManager>();
  manager->AddVolumeToSnapSet(Volume('D'));
  ASSERT_TRUE(manager->CreateBackupSnapshot());
  EXPECT_EQ(Count("IVssAsync::QueryStatus DoSnapshotSet"), 6u);
  // Changes the live file after the snapshot, so reading "old" below proves the path leads to the
  // snapshot. Truncating rewrites the file in place and keeps its inode, which the inode
  // comparison below depends on.
  std::ofstream(live, std::ios::trunc) << "new";

  const TQ::YString snap = manager->GetSnapPath(TQ::YString("D:\\f.txt"));
  // rfind with position 0 is a starts-with test. The number that follows the prefix is left open,
  // as it depends on the snapshot.
  ASSERT_EQ(std::string(snap).rfind("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u)
      << snap;
  std::string host;
  // Standard streams and stat cannot open the device path, so it is first translated to the path
  // on the host.
  ASSERT_EQ(platform::ToHostPath(snap, &host), 0u);
  std::stringstream held;
  held << std::ifstream(host).rdbuf();
  EXPECT_EQ(held.str(), "old");
  struct stat liveStat, snapStat;
  ASSERT_EQ(stat(live.c_str(), &liveStat), 0);
  ASSERT_EQ(stat(host.c_str(), &snapStat), 0);
  EXPECT_EQ(liveStat.st_ino, snapStat.st_ino) << "file ids are those at the snapshot";
  EXPECT_EQ(std::string(manager->GetOriginalPath(snap)), "D:\\f.txt");
  EXPECT_NO_THROW(manager->CheckSnapshotPresent(Volume('D')));
  EXPECT_EQ(platform::ListSnapshots().size(), 1u);

  // Ends the backup first, then destroys the manager; the snapshot list is checked after both
  // steps.
  manager->BackupComplete();
  manager.reset();
  EXPECT_TRUE(platform::ListSnapshots().empty()) << "the set is deleted with its manager";
  EXPECT_FALSE(std::filesystem::exists(host));
}

TEST_F(VssSnapshotSetTest, PermanentSnapshotsOutliveTheManager) {
  if (!UseBtrfs()) GTEST_SKIP() << "no loop devices or btrfs tools: btrfs snapshots not tested";
  // Written before the manager exists, so that preparation already sees the setting.
  WriteConfiguration("[debug]\npermanentSnapshots=yes\n");
  {
    // The inner scope destroys the manager before the checks, which is when a normal set would be
    // deleted.
    TestManager manager;
    manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    manager.AddVolumeToSnapSet(Volume('D'));
    ASSERT_TRUE(manager.CreateBackupSnapshot());
  }
  EXPECT_EQ(VssCallsOf("IVssBackupComponents::SetContext"),
            std::vector<std::string>{"IVssBackupComponents::SetContext 9"});
  EXPECT_EQ(Count("IVssBackupComponents::DeleteSnapshots"), 0u);
  const std::vector<platform::Snapshot> left = platform::ListSnapshots();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].context, 9);
  // With the manager gone nothing else removes this snapshot, so the test deletes it by id to keep
  // it from lasting beyond the test.
  EXPECT_EQ(platform::DeleteSnapshot(left[0].id), 0u);
}

// Covers two ways a finished snapshot can be found unusable: its properties cannot be read, or
// they report a different status. Both are reported as 5143 with the drive root as the error's
// information.
TEST_F(VssSnapshotSetTest, AVanishedOrUnusableSnapshotGives5143) {
  if (!UseBtrfs()) GTEST_SKIP() << "no loop devices or btrfs tools: btrfs snapshots not tested";
  for (const char* script : {"[results]\nIVssBackupComponents::GetSnapshotProperties=0x80042308\n",
                             "[snapshots]\nstatus=11\n"}) {
    SCOPED_TRACE(script);
    WriteVssService(Writers(), script);
    TestManager manager;
    manager.AddVolumeToSnapSet(Volume('D'));
    // Creation has to succeed under both scripts, which places the error in the later presence
    // check.
    ASSERT_TRUE(manager.CreateBackupSnapshot());
    const TQ::YError error = Thrown([&] { manager.CheckSnapshotPresent(Volume('D')); });
    EXPECT_EQ(error.GetCcode(), 5143u);
    EXPECT_EQ(std::string(error.GetInfo().GetString()), "D:\\");
  }
}

// Checks path translation in both directions, with and without a file descriptor. The forward
// direction swaps the volume root for the shadow root, and the way back has to cope with roots,
// GUID paths and paths that were live all along.
TEST_F(VssSnapshotSetTest, SnapshotPathsMapBackToTheirLivePaths) {
  if (!UseBtrfs()) GTEST_SKIP() << "no loop devices or btrfs tools: btrfs snapshots not tested";
  std::filesystem::create_directories(LibraryMachine::root() / "D" / "Users");
  std::ofstream(LibraryMachine::root() / "D" / "Users" / "a.txt") << "a";
  TestManager manager;
  manager.AddVolumeToSnapSet(Volume('D'));
  ASSERT_TRUE(manager.CreateBackupSnapshot());
  const std::string shadow = std::string(manager.MapVolumeToSnap(TQ::YString(GuidPath('D'))));
  ASSERT_EQ(shadow.rfind("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u) << shadow;
  ASSERT_EQ(shadow.back(), '\\');
  // The shadow root without its final backslash, which a plain search for the full root would
  // miss.
  const std::string bare = shadow.substr(0, shadow.size() - 1);
  EXPECT_EQ(std::string(manager.GetSnapPath(TQ::YString("d:\\Users\\a.txt"))),
            shadow + "Users\\a.txt")
      << "the volume root is sought without case";
  EXPECT_NE(manager.GetVolumeSnapCreationTime(TQ::YString(GuidPath('D'))), 0);
  EXPECT_EQ(std::string(manager.MapSnapToVolume(TQ::YString(shadow.c_str())).GetGuidPath()),
            GuidPath('D'));

  auto onD = std::make_shared<TQ::YFileDescriptor>(TQ::YString("D:\\Users\\*"), false);
  auto onC = std::make_shared<TQ::YFileDescriptor>(TQ::YString("C:\\data\\*"), false);
  // The wildcard is dropped from the descriptor's path: "D:\Users\*" gives the shadow root
  // followed by "Users\".
  EXPECT_EQ(std::string(manager.GetSnapPath(onD)), shadow + "Users\\");
  struct Row {
    const char* name;
    std::shared_ptr<TQ::YFileDescriptor> descriptor;
    std::string snapPath, live;
  };
  // In the first row the shadow root is replaced by "D:\", leaving "D:\Users\a.txt". The C: rows
  // use a descriptor on the unsnapped drive, where a GUID path still has to become a drive letter
  // path and a live path comes back unchanged.
  const Row rows[] = {
      {"below the shadow root", onD, shadow + "Users\\a.txt", "D:\\Users\\a.txt"},
      {"the root without its backslash", onD, bare, "D:\\"},
      {"the root with its backslash", onD, shadow, "D:\\"},
      {"a live volume's root", onC, "C:\\", "C:\\"},
      {"an unsnapped volume's GUID path", onC, GuidPath('C') + "data\\f.txt", "C:\\data\\f.txt"},
      {"a live path", onC, "C:\\data\\f.txt", "C:\\data\\f.txt"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(
        std::string(manager.GetOriginalPath(row.descriptor, TQ::YString(row.snapPath.c_str()))),
        row.live)
        << row.name;
  // Without a descriptor only exact-case occurrences are replaced, all of
  // them.
  EXPECT_EQ(std::string(manager.GetOriginalPath(TQ::YString((shadow + "x\\" + shadow).c_str()))),
            "D:\\x\\D:\\");
  // Here the first root is in its exact case and is replaced, while the lowered copy behind it
  // stays as text. The device prefix contains capitals, so the two spellings do differ.
  std::string lower = shadow;
  for (char& c : lower) c = char(std::tolower(c));
  EXPECT_EQ(std::string(manager.GetOriginalPath(TQ::YString((shadow + lower + "y").c_str()))),
            "D:\\" + lower + "y");
}

// The attributes of one path cannot be read, as when the entry a final
// path names is gone.
class UnreadableAttributes : public platform::FileSystemWrapper {
 public:
  explicit UnreadableAttributes(std::string path)
      : FileSystemWrapper(platform::PosixFileSystem()), path_(std::move(path)) {}
  // Matches on the end of the path, so "C:\data" also catches "\\?\C:\data" but not
  // "C:\data\f.txt". The length test comes first because the unsigned subtraction would wrap for a
  // shorter path. Other paths go on to the wrapped file system.
  uint32_t GetAttributes(const std::string& path, uint32_t* attributes) override {
    // The library hands over its long form ("\\?\C:\...").
    if (path.size() >= path_.size() &&
        path.compare(path.size() - path_.size(), path_.size(), path_) == 0)
      return ERROR_ACCESS_DENIED;
    return FileSystemWrapper::GetAttributes(path, attributes);
  }

 private:
  std::string path_;
};

// The descriptor is on Z: while the path is on C:, so the descriptor's roots do not fit, and the
// unreadable attributes block resolving the path itself. The error then carries the path as it was
// given.
TEST_F(VssSnapshotSetTest, AnUnresolvablePathIsDumpedAndGives64) {
  TestManager manager;
  auto onZ = std::make_shared<TQ::YFileDescriptor>(TQ::YString("Z:\\tmp\\*"), false);
  UnreadableAttributes unreadable("C:\\data");
  platform::FileSystem* previous = platform::SetFiles(&unreadable);
  TraceCapture trace({CRITICAL});
  const TQ::YError error = Thrown([&] { manager.GetOriginalPath(onZ, TQ::YString("C:\\data")); });
  // Restored before the expectations, because the replacement lives on this test's stack and must
  // not stay installed after it.
  platform::SetFiles(previous);
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "C:\\data");
  EXPECT_TRUE(trace.Contains("Failed to replace path C:\\data with either "));
  EXPECT_TRUE(trace.Contains("SnapPath C:\\data"));
  EXPECT_TRUE(trace.Contains("kttrace_9.txt")) << "the dump in the log folder";
}

// A stopped service of the machine's table.
void CreateService(const std::string& name, uint32_t startError = 0) {
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
  platform::ServiceConfig config;
  config.displayName = name;
  // The table outlives a test in the suite's machine: an earlier one is
  // stopped instead.
  if (platform::CreateService(manager, name, config, &service) != 0) {
    ASSERT_EQ(platform::OpenService(manager, name, &service), 0u);
    uint32_t state = 0;
    platform::ControlServiceStop(service, &state);
  }
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  // Set on both routes, new or reused. The default start error of 0 also replaces an error left by
  // an earlier test, such as the 5 that another test gives "vss".
  platform::ServiceBehaviour behaviour;
  behaviour.startError = startError;
  ASSERT_EQ(platform::SetServiceBehaviour(name, behaviour), 0u);
}

// The list is separated by commas, and a leading "-" marks a service that is checked but not
// started. So "vss" ends up running, while "swprv" is reported as not running and left alone
// without an error.
TEST_F(VssSnapshotSetTest, TheServiceListStartsOnlyWhatItMayStart) {
  CreateService("vss");
  CreateService("swprv");
  TestManager manager;
  {
    // Has its own scope so this capture ends before the one for the real list begins.
    TraceCapture trace({CRITICAL});
    manager.CheckVssServiceList("");
    EXPECT_FALSE(trace.Contains("Required service ")) << "nothing checked";
  }
  TraceCapture trace({CRITICAL});
  manager.CheckVssServiceList("vss,-swprv");
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "vss"), 1u);
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "swprv"), 0u);
  EXPECT_TRUE(trace.Contains("Service 'vss' (Microsoft VSS Writer) successfully started."));
  EXPECT_TRUE(trace.Contains(
      "Required service 'swprv' (Microsoft Software Shadow Copy Provider), is not running."));
  EXPECT_FALSE(trace.Contains("Attempting to start service 'Microsoft Software Shadow Copy"));
}

// A service that is required but refuses to start makes the check throw 59, naming the service
// from the list in the error's information.
TEST_F(VssSnapshotSetTest, ARefusedStartGives59) {
  CreateService("vss", 5);
  TestManager manager;
  TraceCapture trace({CRITICAL});
  const TQ::YError error = Thrown([&] { manager.CheckVssServiceList("vss"); });
  EXPECT_EQ(error.GetCcode(), 59u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "vss service not running");
  EXPECT_TRUE(trace.Contains("Unable to restart required service 'vss' (Microsoft VSS Writer).  "));
  // The pieces are not trimmed: " vss" is another name, which no start
  // finds.
  const TQ::YError blank = Thrown([&] { manager.CheckVssServiceList(", vss"); });
  EXPECT_EQ(std::string(blank.GetInfo().GetString()), " vss service not running");
}

// Last in the file: WinPE mode stays on for the rest of the process.
TEST_F(VssSnapshotSetTest, InWinpeTheWriterStatusIsNotChecked) {
  WriteVssService(
      Writers("  <state step=\"DoSnapshotSet\" state=\"9\" failure=\"0x800423F4\"/>\n"));
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;  // what the older builds ask
  TestManager manager;
  manager.SelectedWriterIds().push_back(TQ::YWinUtil::YWinGuid(TQ::YString(kClass)));
  manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  manager.AddVolumeToSnapSet(Volume('C'));
  EXPECT_EQ(CodeOf([&] { manager.CreateBackupSnapshot(); }), 0u);
  EXPECT_EQ(Count("IVssBackupComponents::GetWriterStatusCount"), 0u);
  // Takes back the global flag, the part of the mode that this test can undo with a plain bit
  // mask.
  SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
}

}  // namespace
