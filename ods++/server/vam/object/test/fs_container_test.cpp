// The file-system container: its scans of volumes and folders, the
// exclusion filters (owners' requests, the build from a task-less job on
// the timer), the object's excludes, the scripts around a backup and the
// job's file-system selections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "dtb/client/path.h"
#include "dtb/client/selection_calls.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_fs_container.h"
#include "ods++/server/vam/object/win/y_fs_container_context.h"
#include "ods++/server/vam/test/support/task_record.h"
#include "ods/service/class_driver.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "platform/threads.h"
#include "platform/utf16_text.h"
#include "platform/volume_functions.h"
#include "sup++/core/y_variant.h"
#include "sup++/test/support/thrown.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_timer.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/timer_service.h"
#include "support/object_tree.h"
#include "support/vam_catalog_suite.h"

namespace {

// The timer service's clock: the host's, and ahead of it by what a test
// moved it on.
std::atomic<uint32_t> g_tick{0};
// Real time keeps running under the offset, so a test can jump ahead without waiting. The sum
// wraps at 32 bits.
uint32_t TestTick() { return SvcGetTimeInMilliseconds() + g_tick.load(); }
void TestPause(uint32_t ms) { SvcDelay(ms); }

// Polls until done() holds and gives up after 60 seconds of the host's steady clock, which moving
// g_tick does not affect. A false return lets the caller fail instead of hanging.
template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

_tagDTBCOMP Component(uint32_t classId, const std::string& name) {
  _tagDTBCOMP component{};
  component.classId = classId;
  component.nameType = 5;
  // The last byte stays zero from the initialization, so a name that fills the field is cut and
  // still ends in a null.
  std::strncpy(component.name, name.c_str(), sizeof component.name - 1);
  return component;
}

// An object of the tree whose files the container must leave alone.
class OtherObject : public TestObject {
 public:
  using TestObject::TestObject;
  void BackupInitialize(const Context& context) override {
    // Raises before either list is touched, so a failing object contributes nothing.
    if (fail) TQ::YRaise(VAM_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, __FILE__, "test");
    // A whole folder to back up and a single file to exclude: the container has to hide both,
    // since both are this object's concern.
    context->m_filesToBackup.push_back(
        std::make_shared<TQ::YFileDescriptor>("C:\\data\\owned\\", "*", true, false));
    context->m_filesToExclude.push_back(
        std::make_shared<TQ::YFileDescriptor>("C:\\data\\b.txt", false));
  }
  bool fail = false;
};

// A container that records the volumes it is asked to add.
class RecordingContainer : public YFsContainer {
 public:
  using YFsContainer::YFsContainer;
  void AddFileToBackup(const Context& context, const TQ::YString& path, const TQ::YString& spec,
                       bool recursive) override {
    // Only notes the request and does not call the base class, so the context's backup list stays
    // empty in tests that use this class.
    added.push_back(std::string(path.c_str()) + "|" + spec.c_str() + (recursive ? "|r" : "|n"));
  }
  std::vector<std::string> added;
};

class FsContainerTest : public VamCatalogSuite {
 protected:
  static void SetUpTestSuite() {
    VamCatalogSuite::SetUpTestSuite();
    // The first support event starts the pool thread its handlers run on,
    // which lives until shutdown.
    TQ::YEvent::Raise(0x40002, TQ::YVariant(uint32_t{0}));
    // A filter build over dozens of objects holds thousands of locks at
    // once: the lock table grows to that size here, before a test counts
    // its blocks.
    std::vector<std::unique_ptr<TQ::YMutex>> locks;
    // The vector keeps all 4096 alive at once; locks made and freed one by one would not make the
    // table grow.
    for (int i = 0; i < 4096; ++i) locks.push_back(std::make_unique<TQ::YMutex>("warm-up"));
  }

  void SetUp() override {
    VamCatalogSuite::SetUp();
    g_tick = 0;
    // TearDown takes this clock out again after the base class has finished with the timers.
    PrvSetTimerServiceClock(&TestTick, &TestPause);
    const std::filesystem::path root = LibraryMachine::root();
    for (const char* dir : {"C/data/sub", "C/data/empty", "C/data/owned", "C/OnlyHere", "F", "Vol"})
      std::filesystem::create_directories(root / dir);
    for (const char* file : {"C/data/a.txt", "C/data/b.txt"}) std::ofstream(root / file) << "x";
    // The link may still be there from an earlier test. The error code overload takes that without
    // throwing, and the code is not looked at.
    std::error_code exists;
    std::filesystem::create_directory_symlink(root / "C/data/sub", root / "C/data/link", exists);
    // C: is an ordinary fixed volume, F: a cluster shared one, and Vol a volume without a drive
    // letter. The scan and selection tests build on these three.
    WriteMachine("[drives]\nC=C\nF=F\n[volume:F]\nfs=CSVFS\n[volume:Vol]\ndir=Vol\n");
    // Needs the machine written above, as the volume is looked up in the machine's volume list.
    vol_ = VolumeWithoutLetter();
    c_ = Guid("C:\\");
    // Gives the volume without a letter a folder to be reached by, while it still has no drive
    // letter. TearDown removes the mount point.
    platform::SetVolumeMountPointW(u"C:\\OnlyHere\\", platform::Utf8ToUtf16Text(vol_).c_str());
    // Empties the configuration, so that scripts set by one test do not run in the next.
    WriteConfiguration("");
  }
  void TearDown() override {
    // Only tests that called Own have a container here. It lies outside the tree, so the test has
    // to deinitialize it itself.
    if (own_) own_->Deinitialize();
    own_.reset();
    tasks_.clear();
    platform::DeleteVolumeMountPointW(u"C:\\OnlyHere\\");
    VamCatalogSuite::TearDown();
    PrvSetTimerServiceClock(nullptr, nullptr);
  }

  static void WriteConfiguration(const std::string& text) {
    const std::filesystem::path config = LibraryMachine::root() / "C" / "App" / "config";
    std::filesystem::create_directories(config);
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete when the next step reads it.
    std::ofstream(config / "ktconfig.ini", std::ios::trunc) << text;
  }

  // A container outside the tree: its catalog path is the host and its
  // own name.
  std::shared_ptr<RecordingContainer> Own() {
    auto record = TestRecord(1814, "File Systems");
    // The tests that fill the catalog put "File Systems" there with the same class 1814 and
    // subclass 7.
    record->m_subclassId = 7;
    own_ = std::make_shared<RecordingContainer>(nullptr, record);
    return own_;
  }

  // A task of the prepared view.
  _tagODSTSK* Task() {
    // The fixture owns the records until TearDown, so the raw pointer stays valid for the job
    // contexts a test makes from it.
    tasks_.push_back(std::make_unique<TaskRecord>(view_));
    return tasks_.back()->get();
  }

  static void WriteMachine(const std::string& drives) {
    // The file is closed when this statement ends, before ReloadMachine reads it. Every machine
    // begins with the same Windows version lines; the caller supplies only the drives and volumes.
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n"
        << drives;
    platform::ReloadMachine();
    // The volume arrival event empties the volume cache.
    TQ::YEvent::Raise(0x40002, TQ::YVariant(uint32_t{0}));
  }

  static std::string Guid(const char* root) { return TQ::YVolume(root).GetGuidPath().c_str(); }

  static std::string VolumeWithoutLetter() {
    std::vector<TQ::YVolume> volumes;
    // Returns the first volume found without a letter, or an empty string if there is none.
    TQ::YVolUtil::BuildVolumeList(volumes, 0xFFFFFFFF);
    for (const TQ::YVolume& volume : volumes)
      if (!volume.HasDriveLetterPath()) return volume.GetGuidPath().c_str();
    return std::string();
  }

  // The tree's container, after the manager built the tree.
  std::shared_ptr<YFsContainer> Container() {
    manager().Initialize();
    auto found = manager().GetRootContainer()->FindObject(TQ::YString("File Systems"));
    // Null if the object found is of another type, which is what the tests' ASSERT_NE guards
    // against.
    return std::dynamic_pointer_cast<YFsContainer>(found);
  }

  struct Entry {
    std::string name;
    uint32_t classId;
    uint32_t flags;
    bool operator==(const Entry& o) const {
      return name == o.name && classId == o.classId && flags == o.flags;
    }
  };

  // A whole scan through the manager, the entry cleared before each read
  // as the data stream service does; the status that ended it.
  std::vector<Entry> Scan(const std::vector<_tagDTBCOMP>& below, uint32_t* status) {
    // Builds the full path of what is scanned: network, node and "File Systems", then the given
    // components. With nothing below, the container itself is scanned and lists volumes.
    DTB::YEntPath path;
    path.AddComponent(Component(1025, "Network"));
    path.AddComponent(Component(1027, "node1"));
    path.AddComponent(Component(1814, "File Systems"));
    for (const auto& component : below) path.AddComponent(component);
    auto scan = std::make_unique<_tagODSSCAN>();
    std::memset(scan.get(), 0, sizeof *scan);
    const _tagDTBPATH_HDR* record = path;
    // Copies just the path's own length; the rest of the record stays zero.
    std::memcpy(scan->scanPath, record, EntGetPathLength(record));
    // The class of the last component goes with each call: 1814 for the container, 1538 for a
    // volume or folder.
    const uint32_t classId = path.GetLeafComponentClassId();
    std::vector<Entry> entries;
    *status = 0;
    // The first pass opens the scan and the others read on. An error sets status, which ends the
    // loop; 64 reads are the limit for a scan that does not end.
    for (int read = 0; read < 64 && *status == 0; ++read) {
      std::memset(&scan->scanEntry, 0, sizeof scan->scanEntry);
      try {
        manager().ScanControl(classId, read == 0 ? IOCMD_ODS_SCAN_OPEN : IOCMD_ODS_SCAN_READ,
                              scan.get());
        // Reached only when the call did not raise, so these checks apply to real entries alone.
        EXPECT_EQ(scan->scanEntry.storedWord, 0u);
        EXPECT_EQ(scan->scanEntry.nameType, 5u);
        entries.push_back({scan->scanEntry.name, scan->scanEntry.classId, scan->scanEntry.flags});
      } catch (const TQ::YError& error) {
        *status = error.GetCcode();
      }
    }
    // The scan is closed after its end status as well, since the end of the data does not close
    // it.
    manager().ScanControl(classId, IOCMD_ODS_SCAN_CLOSE, scan.get());
    return entries;
  }

  static bool Lists(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
      if (e.name == name) return true;
    return false;
  }

  std::vector<std::unique_ptr<TaskRecord>> tasks_;
  std::shared_ptr<RecordingContainer> own_;
  std::string vol_, c_;  // GUID paths of the volume without a letter and of C:
};

TEST_F(FsContainerTest, TheVolumeScanListsFixedVolumesButClusterSharedOnes) {
  Container();
  uint32_t status = 0;
  std::vector<Entry> volumes = Scan({}, &status);
  EXPECT_EQ(status, 2u);
  std::string guid = vol_;
  // The volume list gives GUID paths with a closing "\", while the scan names the volume without
  // it.
  guid.pop_back();  // no trailing "\"
  // C: and the volume without a letter. F: is cluster shared and must be missing, so a count of 3
  // would mean it was listed.
  EXPECT_EQ(volumes.size(), 2u);
  EXPECT_TRUE(Lists(volumes, "C:"));
  EXPECT_TRUE(Lists(volumes, guid)) << guid;
  for (const Entry& e : volumes) {
    EXPECT_EQ(e.classId, 1538u);
    EXPECT_EQ(e.flags, 32u);
  }
}

TEST_F(FsContainerTest, OnlyClusterSharedVolumesEndTheVolumeScanAtOnce) {
  // Both drives are cluster shared and the volume without a letter is gone from the machine, so
  // nothing is left to list.
  WriteMachine("[drives]\nC=C\nF=F\n[volume:C]\nfs=CSVFS\n[volume:F]\nfs=CSVFS\n");
  Container();
  uint32_t status = 0;
  EXPECT_TRUE(Scan({}, &status).empty());
  EXPECT_EQ(status, 2u);
}

TEST_F(FsContainerTest, AFolderScanListsFoldersFilesAndLinksByLastComponent) {
  Container();
  const _tagDTBCOMP c = Component(1538, "C:");
  uint32_t status = 0;
  std::vector<Entry> entries = Scan({c, Component(1538, "data")}, &status);
  EXPECT_EQ(status, 2u);
  // The order of a folder's entries is not fixed, so each one is looked up by itself; the count of
  // 6 afterwards rules out extra ones. The link is listed like a folder.
  for (const Entry& expected :
       {Entry{"sub", 1538, 32}, Entry{"empty", 1538, 32}, Entry{"owned", 1538, 32},
        Entry{"a.txt", 1539, 0}, Entry{"b.txt", 1539, 0}, Entry{"link", 1538, 32}}) {
    bool found = false;
    for (const Entry& e : entries) found = found || e == expected;
    EXPECT_TRUE(found) << expected.name;
  }
  EXPECT_EQ(entries.size(), 6u);

  // Three paths whose scan must end at the first call: a folder with nothing in it, a link, which
  // is listed but not entered, and a component whose class is neither the folder's 1538 nor the
  // file's 1539.
  const struct {
    const char* what;
    std::vector<_tagDTBCOMP> below;
  } ends[] = {
      {"an empty folder", {c, Component(1538, "data"), Component(1538, "empty")}},
      {"a link", {c, Component(1538, "data"), Component(1538, "link")}},
      {"another class", {c, Component(1538, "data"), Component(1537, "a.txt")}},
  };
  for (const auto& row : ends) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(Scan(row.below, &status).empty());
    EXPECT_EQ(status, 2u);
  }
  // The manager sends no file scan; the container ends one at once.
  auto container = std::dynamic_pointer_cast<YFsContainer>(
      manager().GetRootContainer()->FindObject(TQ::YString("File Systems")));
  auto scan = std::make_unique<_tagODSSCAN>();
  std::memset(scan.get(), 0, sizeof *scan);
  // Called on the container directly, past the manager. Opening and reading both report the end,
  // and closing must not raise.
  EXPECT_EQ(Thrown([&] { container->ScanOpen(1539, scan.get()); }).GetCcode(), 2u);
  EXPECT_EQ(Thrown([&] { container->ScanRead(1539, scan.get()); }).GetCcode(), 2u);
  container->ScanClose(1539, scan.get());
}

TEST_F(FsContainerTest, TheTimerBuildsTheFilterOnceFromTheOtherObjects) {
  auto container = Container();
  ASSERT_NE(container, nullptr);
  auto other =
      std::make_shared<OtherObject>(manager().GetRootContainer(), TestRecord(1815, "Other"));
  // Has to be in the tree before the clock moves, because the build asks the objects it finds
  // there.
  manager().GetRootContainer()->AddObject(other);
  TraceCapture trace({VAM_OBJECT, CRITICAL});
  EXPECT_EQ(container->GetFilterTimerInterval(), 10000u);
  // Makes the 10000 ms timer due at once, without a real wait.
  g_tick += 10000;
  // The build disables the timer as its last step.
  ASSERT_TRUE(WaitUntil([&] { return container->GetFilterTimerInterval() == 0; }));
  EXPECT_TRUE(trace.Contains("YFsContainerBase rebuilding object tree"));
  EXPECT_TRUE(trace.Contains("Building fs filters"));
  // The folder that the other object backs up itself is kept out of the file systems, with
  // everything below it.
  EXPECT_TRUE(
      trace.Contains("Excluding Recursive descriptor: C:\\data\\owned\\ (*) from file systems"));
  // The single file was given as "C:\data\b.txt" and is traced as its folder with the name as
  // pattern.
  EXPECT_TRUE(
      trace.Contains("Excluding Non-recursive descriptor: C:\\data\\ (b.txt) from file systems"));
  EXPECT_TRUE(trace.Contains("Done building fs filters"));
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\owned\\x"));
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\b.txt"));
  // Lies in the same folder as b.txt, so the exclusion must hold for the one file and not for the
  // folder.
  EXPECT_TRUE(container->IsPathVisible("C:\\data\\a.txt"));

  // A timer due after the container's passes it; the container's timer
  // does not run again.
  std::atomic<bool> probed{false};
  // Has the same interval as the container's timer but starts later. Once it has run, a container
  // timer that was still active would have been due too.
  TQ::YTimer probe([&] { probed = true; }, 10000, "probe", true);
  probe.Start();
  g_tick += 10000;
  ASSERT_TRUE(WaitUntil([&] { return probed.load(); }));
  probe.Stop();
  size_t builds = 0;
  for (const std::string& text : trace.Texts())
    if (text.find("Building fs filters") != std::string::npos) ++builds;
  // The trace covers both jumps of the clock, so a second run of the timer would make this 2.
  EXPECT_EQ(builds, 1u);

  // A failing build leaves the filter as the failure found it.
  other->fail = true;
  // Called on this thread, so the result can be checked at once. The failure comes out as a trace
  // line, not as an exception.
  container->BuildFsFilters();
  EXPECT_TRUE(trace.Contains("Failed to add file system filters "));
  // The first build had hidden this file. It is visible now because the rebuild dropped the old
  // filter before the other object failed.
  EXPECT_TRUE(container->IsPathVisible("C:\\data\\b.txt"));
  // The lookup raises 64, so no job context with id 0 is to be found after the failed build.
  EXPECT_EQ(Thrown([&] { manager().GetJobContext(uint64_t{0}, nullptr); }).GetCcode(), 64u);
}

// Counts the second-long pauses of one thread (a contended lock may yield
// for a moment under load); the others sleep as the host does.
std::atomic<std::thread::id> g_counted;
std::atomic<uint32_t> g_countedPauses{0};
// The counted thread does not sleep here at all: pauses of 1000 ms or more are counted and shorter
// ones ignored, so a long pause shows in the count and not as a slow test.
void CountingPause(uint32_t ms) {
  if (std::this_thread::get_id() != g_counted.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else if (ms >= 1000)
    ++g_countedPauses;
}

TEST_F(FsContainerTest, TheFilterBuildOverThirtyObjectsMakesNoPause) {
  auto container = Container();
  ASSERT_NE(container, nullptr);
  // Each object gets a name of its own, "Other0" to "Other29".
  for (int i = 0; i < 30; ++i)
    manager().GetRootContainer()->AddObject(std::make_shared<OtherObject>(
        manager().GetRootContainer(), TestRecord(1815, ("Other" + std::to_string(i)).c_str())));
  // Set before the pause function is installed, so that function knows its thread from the first
  // call.
  g_counted = std::this_thread::get_id();
  g_countedPauses = 0;
  const platform::Pause previous = platform::SetPause(&CountingPause);
  TraceCapture trace({VAM_OBJECT, CRITICAL});
  container->BuildFsFilters();
  // Put back before the checks, so their own waits are not counted. The default thread id set next
  // belongs to no running thread.
  platform::SetPause(previous);
  g_counted = std::thread::id();
  EXPECT_TRUE(trace.Contains("Done building fs filters"));
  // BuildFsFilters does not throw on failure, so the trace has to be searched for it. Otherwise a
  // build that broke off early would also show no pauses.
  EXPECT_FALSE(trace.Contains("Failed to add file system filters "));
  EXPECT_EQ(g_countedPauses.load(), 0u);
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\owned\\x"));
}

TEST_F(FsContainerTest, ExcludesThatExistAreAppliedAndMissingOnesSkipped) {
  auto container = Own();
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = container->CreateObjectContext(&job);
  // The options have to be in the context before LoadObjectXml, which reads the excludes from
  // there. Of the two folders only C:\data\sub exists.
  context->m_optionsXml.Parse(
      "<Options><Excludes>"
      "<Exclude path=\"C:\\data\\sub\\\" fileSpec=\"*\" isRecursive=\"true\" report=\"false\"/>"
      "<Exclude path=\"C:\\nowhere\\\" fileSpec=\"*.tmp\" isRecursive=\"false\" report=\"false\"/>"
      "</Excludes></Options>");
  TraceCapture trace({VAM_EXCLUDE});
  container->LoadObjectXml(context);
  EXPECT_TRUE(trace.Contains("Processing exclude C:\\data\\sub\\ * true"));
  EXPECT_TRUE(trace.Contains("Skipping exclude C:\\nowhere\\ *.tmp false"));
  ASSERT_EQ(context->m_filesToExclude.size(), 1u);
  EXPECT_EQ(context->m_filesToExclude.front()->GetPath(), "C:\\data\\sub\\");
  // The exclude must reach the path filter as well as the list, as a path below the folder shows.
  EXPECT_NE(context->m_pathFilter.GetPathDeSelection("C:\\data\\sub\\x"), nullptr);
  // A task-less job's context excludes nothing.
  EXPECT_FALSE(container->IsFileExcludedFromAllSchedules(context, "C:\\data\\owned\\x"));
}

TEST_F(FsContainerTest, OwnersHidePathsFromScansButNotFromEarlierContexts) {
  auto container = Container();
  ASSERT_NE(container, nullptr);
  YJobContext job(Task(), YJobContextBase::INIT_LEVEL_BACKUP);
  // Made before the owner's requests, to show later that they do not reach a context that already
  // exists.
  auto before = container->CreateObjectContext(&job);

  // The first value is the path to hide, the second the owner's number. Both requests come from
  // owner 9, so one release can free them together.
  TQ::YEvent::Raise(0x70007, TQ::YVariant("C:\\data\\a.txt"), TQ::YVariant(uint64_t{9}));
  TQ::YEvent::Raise(0x70007, TQ::YVariant("C:\\data\\b.txt"), TQ::YVariant(uint64_t{9}));
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\a.txt"));
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\b.txt"));
  EXPECT_TRUE(container->IsPathVisible("C:\\data\\sub"));
  uint32_t status = 0;
  {
    TraceCapture trace({VAM_EXC});
    std::vector<Entry> entries = Scan({Component(1538, "C:"), Component(1538, "data")}, &status);
    EXPECT_FALSE(Lists(entries, "a.txt"));
    EXPECT_FALSE(Lists(entries, "b.txt"));
    EXPECT_TRUE(Lists(entries, "sub"));
    // The scan traces each entry it leaves out, and that entry does not end the scan: "sub" is
    // still listed.
    EXPECT_TRUE(trace.Contains("File in enumeration skipped for C:\\data\\a.txt"));
  }
  // Same container and same job as the earlier context, so the moment of creation alone makes the
  // difference in the next checks.
  auto after = container->CreateObjectContext(&job);
  EXPECT_FALSE(container->IsFileExcludedFromAllSchedules(before, "C:\\data\\a.txt"));
  EXPECT_TRUE(container->IsFileExcludedFromAllSchedules(after, "C:\\data\\a.txt"));
  EXPECT_TRUE(container->IsFileExcludedFromAllSchedules(after, "C:\\data\\b.txt"));

  // Owner 10 hid nothing, so its release must leave the paths of owner 9 hidden. The release by
  // owner 9 then frees both paths, without naming them.
  TQ::YEvent::Raise(0x70008, TQ::YVariant(uint64_t{10}));
  EXPECT_FALSE(container->IsPathVisible("C:\\data\\a.txt"));
  TQ::YEvent::Raise(0x70008, TQ::YVariant(uint64_t{9}));
  EXPECT_TRUE(container->IsPathVisible("C:\\data\\a.txt"));
  EXPECT_TRUE(container->IsPathVisible("C:\\data\\b.txt"));
  // The context keeps what it took.
  EXPECT_TRUE(container->IsFileExcludedFromAllSchedules(after, "C:\\data\\a.txt"));
}

TEST_F(FsContainerTest, ScriptsRunAroundABackupWithATaskOnly) {
  auto container = Container();
  const std::filesystem::path marks = LibraryMachine::root() / "marks";
  // No ";": it starts a comment in the configuration file.
  const std::string pre = "/bin/sh -c \"echo pre >> " + marks.string() + " && exit 3\"";
  const std::string post = "/bin/sh -c \"echo post >> " + marks.string() + "\"";
  WriteConfiguration("[configuration]\npreExecuteScript=" + pre + "\npostExecuteScript=" + post +
                     "\n");
  {
    YJobContext taskless(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    auto context = container->CreateObjectContext(&taskless);
    TraceCapture trace({CRITICAL});
    // The qualified call runs the base step itself, where the script is started, without any
    // override and its selection work.
    container->YFsContainerBase::BackupInitialize(context);
    container->BackupEnd(context);
    EXPECT_FALSE(trace.Contains("script"));
    EXPECT_FALSE(std::filesystem::exists(marks));
  }
  YJobContext job(Task(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = container->CreateObjectContext(&job);
  TraceCapture trace({CRITICAL});
  container->YFsContainerBase::BackupInitialize(context);
  EXPECT_TRUE(trace.Contains("About to run pre-execute script: " + pre));
  // A return code other than 0 is traced and nothing more: the post script still runs at
  // BackupEnd.
  EXPECT_TRUE(trace.Contains("pre-execute script completed with return code 3"));
  container->BackupEnd(context);
  EXPECT_TRUE(trace.Contains("About to run post-execute script: " + post));
  EXPECT_TRUE(trace.Contains("post-execute script completed with return code 0"));
  // Both scripts append to the same file, so the two words stand in the order in which the scripts
  // ran.
  std::ifstream file(marks);
  std::string first, second;
  file >> first >> second;
  EXPECT_EQ(first + second, "prepost");

  // Unset: nothing runs and nothing is written.
  WriteConfiguration("");
  TraceCapture quiet({CRITICAL});
  // The same context as before, now with an empty configuration: the script setting is not kept
  // from the earlier call.
  container->YFsContainerBase::BackupInitialize(context);
  EXPECT_FALSE(quiet.Contains("script"));
}

TEST_F(FsContainerTest, FileSystemPointsBecomeTheJobsDescriptors) {
  const std::filesystem::path root = LibraryMachine::root();
  std::filesystem::create_directories(root / "C/data/tmp");
  std::ofstream(root / "C/data/x.txt") << "x";
  // Builds the catalog from the host down: File Systems, C:, data, and below data the folder tmp
  // and the file x.txt.
  const _tagGuid host = ScriptedCatalog::HostId();
  const _tagGuid files = catalog_->Put(host, "File Systems", 1814, DTB_OBJ_CONTAINER, 7);
  const _tagGuid c = catalog_->Put(files, "C:", 1538, 0x20);
  const _tagGuid data = catalog_->Put(c, "data", 1538, 0x20);
  const _tagGuid tmp = catalog_->Put(data, "tmp", 1538, 0x20);
  const _tagGuid x = catalog_->Put(data, "x.txt", 1539, 0);
  // The selection calls take a pointer to an id that is not const, so each id is copied first.
  _tagGuid id = data;
  // Selects data as a whole; the two calls after it take the folder tmp and the file x.txt out
  // again.
  ASSERT_EQ(EntSelectObject(view_, &id), 0u);
  id = tmp;
  ASSERT_EQ(EntDeselectObject(view_, &id), 0u);
  id = x;
  ASSERT_EQ(EntDeselectObject(view_, &id), 0u);

  auto container = Own();
  YJobContext job(Task(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = container->CreateObjectContext(&job);
  TraceCapture trace({CRITICAL});
  container->BackupInitialize(context);
  const auto text = [](const YObjectBase::Descriptors& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
      out.push_back(std::string(d->GetPath().c_str()) + "|" + d->GetFileSpec().c_str() +
                    (d->IsRecursive() ? "|r" : "|n") + (d->IsReport() ? "|report" : ""));
    return out;
  };
  EXPECT_EQ(text(context->m_filesToBackup), std::vector<std::string>{"C:\\data\\|*|r"});
  // A deselected folder becomes a recursive "*" on itself, a deselected file its name as a pattern
  // on its folder without recursion. Both carry the report flag, so skipped files are signalled.
  EXPECT_EQ(text(context->m_filesToExclude),
            (std::vector<std::string>{"C:\\data\\tmp\\|*|r|report", "C:\\data\\|x.txt|n|report"}));
  EXPECT_TRUE(trace.Contains("Adding selection C:\\data to file system"));
  EXPECT_TRUE(trace.Contains("Adding deselection C:\\data\\x.txt to file system"));
  // A point of its own cancels the container's selection.
  EXPECT_TRUE(container->added.empty());
}

TEST_F(FsContainerTest, TheSelectedContainerTakesEveryFixedVolumeButClusterShared) {
  // The container itself is selected and nothing below it, so the volumes are taken one by one.
  const _tagGuid files = catalog_->Put(ScriptedCatalog::HostId(), "File Systems", 1814,
                                       DTB_OBJ_SELECTED | DTB_OBJ_CONTAINER, 7);
  (void)files;
  auto container = Own();
  YJobContext job(Task(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = container->CreateObjectContext(&job);
  TraceCapture trace({CRITICAL});
  container->BackupInitialize(context);
  const std::string guid = vol_;
  // C: is added by its letter and the other volume by its GUID path, both recursively. F: is
  // missing because it is cluster shared.
  EXPECT_EQ(container->added, (std::vector<std::string>{"C:\\|*|r", guid + "|*|r"}));
  // The trace names C: by its GUID path too, although the drive was added by its letter.
  EXPECT_TRUE(trace.Contains("Adding drive NO LABEL " + c_ + " to selection"));
  EXPECT_TRUE(trace.Contains("Adding drive NO LABEL " + guid + " to selection"));
  EXPECT_FALSE(trace.Contains("Adding drive NO LABEL F:"));
  EXPECT_TRUE(context->m_filesToBackup.empty());

  // Without a task only the base step runs and the lists stay.
  YJobContext taskless(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto plain = container->CreateObjectContext(&taskless);
  // An entry put in beforehand shows that the lists are not emptied when there is no task.
  plain->m_filesToBackup.push_back(std::make_shared<TQ::YFileDescriptor>("C:\\", "*", true, false));
  container->added.clear();
  container->BackupInitialize(plain);
  EXPECT_EQ(plain->m_filesToBackup.size(), 1u);
  EXPECT_TRUE(container->added.empty());
}

TEST_F(FsContainerTest, NamesAreCutToWholeCharactersOnAnNtfsDrive) {
  // Without access to the FUSE device the image cannot be mounted, so the test is skipped and not
  // failed.
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no FUSE: the NTFS drive is not tested";
  WriteMachine("[drives]\nC=C\nN=N\n[volume:N]\nntfs=N.ntfs\nsize=16\n");
  std::filesystem::create_directories(LibraryMachine::root() / "N");
  if (platform::UseNtfsImages() != 0) GTEST_SKIP() << "the NTFS image could not be mounted";
  std::string euros;
  // Each sign takes 3 bytes in UTF-8, so the name has 300 bytes. NTFS counts UTF-16 units, 100
  // here, and accepts it.
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  HANDLE file = nullptr;
  ASSERT_EQ(platform::Files()->CreateFile("N:\\" + euros, platform::GENERIC_WRITE, 0,
                                          platform::CREATE_ALWAYS, 0, &file),
            0u);
  // Only the file's name matters, so it stays empty and is closed before the scan.
  platform::Files()->CloseFile(file);
  Container();
  uint32_t status = 0;
  std::vector<Entry> entries = Scan({Component(1538, "N:")}, &status);
  // The image is left before the checks, so a failing one does not keep it mounted.
  platform::LeaveNtfsImages();
  bool found = false;
  // 255 bytes are 85 whole signs of 3 bytes, so the expected name ends on a character and not
  // inside one.
  for (const Entry& e : entries)
    if (e.name == euros.substr(0, 255) && e.classId == 1539) found = true;
  EXPECT_TRUE(found);
}

}  // namespace
