// The Windows job context: backup levels from the job flags, the refusal
// in directory services restore mode, the snapshot set of each object's
// choice, the snapshot's broadcast, the end of a backup, the mount-point
// map and the change-journal statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_view.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/test/support/object_tree.h"
#include "ods++/server/vam/test/support/task_record.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "platform/registry.h"
#include "platform/utf16_text.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_volume.h"
#include "sup/test/support/trace_capture.h"

namespace {

std::vector<std::string> g_log;

// An object that names its steps in the log and includes one folder.
template <typename Base>
class StepObject : public Base {
 public:
  StepObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info,
             const char* include)
      : Base(parent, info), include_(include) {}
  void InstantiateObjects() override {}
  // The qualified call bypasses any path override in Base, so one template serves both YObject and
  // YVssObject.
  DTB::YEntPath GetPath(const DTB::YEntView& view) override { return YObjectBase::GetPath(); }
  void BackupInitialize(const YObjectBase::Context& context) override {
    Log("init");
    // This folder is what links the object to a volume: with C:\data, the snapshot set is expected
    // to hold the volume of C:.
    context->m_filesToBackup.push_back(
        std::make_shared<TQ::YFileDescriptor>(include_, "*", true, false));
  }
  void BackupBegin(const YObjectBase::Context& context) override { Log("begin"); }
  void PostSnap(const YObjectBase::Context& context) override { Log("postsnap"); }
  void BackupEnd(const YObjectBase::Context& context) override { Log("end"); }

 private:
  void Log(const char* step) {
    // Base is a template parameter, so GetDisplayName is found only through this->. An entry reads
    // "init A".
    g_log.push_back(std::string(step) + " " + this->GetDisplayName().c_str());
  }
  TQ::YString include_;
};

class TestJob : public YJobContext {
 public:
  using YJobContext::GetSnapModeFromJob;
  using YJobContext::YJobContext;
  // The tests choose the selected objects themselves.
  void BuildSelectedObjectList() override {}
};

class WindowsJobContextTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    for (const char* dir : {"C/data", "C/Mount/Data", "D", "E", "Vol"})
      std::filesystem::create_directories(root / dir);
    // C, D and E get letters, while Vol is a volume without one.
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\nE=E\n[volume:Vol]\ndir=Vol\n";
    // Has the platform read the machine file just written, so this must follow the write.
    platform::ReloadMachine();
    g_log.clear();
    root_ = MakeChild(nullptr, "ROOT");
  }
  void TearDown() override {
    // Puts the value back to 0, so that the 1 or 4 a test wrote does not stay behind in the
    // registry.
    SetSafeBoot(0);
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  template <typename Base = YObject>
  std::shared_ptr<YObject> Add(YJobContext& job, const char* name, uint32_t perObjectSnapshot,
                               const char* include) {
    auto record = TestRecord(1815, name);
    record->m_perObjectSnapshot = perObjectSnapshot;
    auto object = std::make_shared<StepObject<Base>>(root_, record, include);
    // Both registrations are needed: the tree lets FindObject reach the object, and the selection
    // makes the job call it.
    root_->AddObject(object);
    job.AddSelectedObject(object);
    return object;
  }

  static void SetSafeBoot(uint32_t value) {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Option", 0,
               platform::KEY_ALL_ACCESS);
    key.SetValueDWORD("OptionValue", value);
  }

  // The snapshot set lists volumes by GUID path and not by letter, so expected values are
  // converted the same way.
  static std::string GuidOf(const char* root) { return TQ::YVolume(root).GetGuidPath().c_str(); }

  // A backup job, with a task whose job flags are flags when task is set.
  // Stored in the manager under its task, as job control stores it.
  std::shared_ptr<TestJob> Job(bool task, uint32_t flags) {
    _tagODSTSK* record = nullptr;
    if (task) {
      // Each record has its own allocation, so the raw pointer given to an earlier job stays valid
      // when the vector grows.
      tasks_.push_back(std::make_unique<TaskRecord>());
      tasks_.back()->SetJobFlags(flags);
      record = tasks_.back()->get();
    }
    auto job = std::make_shared<TestJob>(record, YJobContextBase::INIT_LEVEL_BACKUP);
    scope_.manager().StoreJobContext(job, nullptr);
    return job;
  }

  // Before the manager, which holds the jobs: a job goes before its task.
  std::vector<std::unique_ptr<TaskRecord>> tasks_;
  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
};

// 0x400 alone gives incremental and 0x800 alone differential. 0xC00 has both bits and 0x1000
// neither, and both give full. In the last row Job() drops the flags because there is no task, so
// 0x400 still gives full.
TEST_F(WindowsJobContextTest, JobFlagsGiveTheSnapshotLevel) {
  struct Case {
    bool task;
    uint32_t flags;
    YVssManager::SNAP_MODE mode;
  } cases[] = {
      {true, 0xC00, YVssManager::SNAP_MODE_FULL},
      {true, 0x400, YVssManager::SNAP_MODE_INCREMENTAL},
      {true, 0x800, YVssManager::SNAP_MODE_DIFFERENTIAL},
      {true, 0x1000, YVssManager::SNAP_MODE_FULL},
      {false, 0x400, YVssManager::SNAP_MODE_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto made = Job(c.task, c.flags);
    TestJob& job = *made;
    EXPECT_EQ(job.GetSnapModeFromJob(), c.mode);
  }
}

TEST_F(WindowsJobContextTest, DirectoryServicesRestoreModeRefusesTheBackupBeforeAnyObject) {
  for (uint32_t value : {1u, 4u}) {
    SCOPED_TRACE(value);
    SetSafeBoot(value);
    g_log.clear();
    auto made = Job(true, 0x400);
    TestJob& job = *made;
    // Each round's object is its own: the tree keeps the round before's.
    Add(job, value == 1 ? "A" : "B", 0, "C:\\data");
    if (value == 1) {
      TQ::YError error = Thrown([&] { job.Initialize(); });
      EXPECT_EQ(error.GetCcode(), 12013u);
      EXPECT_EQ(error.GetMessageMask(), CRITICAL);
      EXPECT_STREQ(error.GetFunction(), "YJobContext::BackupInitialize");
      // An empty log shows that the error was raised before A's BackupInitialize was called.
      EXPECT_TRUE(g_log.empty());
    } else {
      job.Initialize();
      // A is still in the tree, but only the first round's job selected it, so this job logs B
      // alone.
      EXPECT_EQ(g_log, std::vector<std::string>{"init B"});
    }
  }
}

TEST_F(WindowsJobContextTest, WithoutATaskWritersAreReadiedButNoVolumeIsAdded) {
  auto made = Job(false, 0x800);
  TestJob& job = *made;
  Add(job, "A", 0, "C:\\data");
  Add<YVssObject>(job, "B", 1, "E:\\");
  job.Initialize();
  EXPECT_TRUE(job.VssMgr().IsInitializedForBackup());
  // Job() passes flags on only with a task, so the 0x800 above has no effect and the mode is full,
  // not differential.
  EXPECT_EQ(job.VssMgr().GetSnapMode(), YVssManager::SNAP_MODE_FULL);
  EXPECT_EQ(g_log, (std::vector<std::string>{"init A", "init B"}));
  EXPECT_TRUE(job.VssMgr().GetSnapVolumes().empty());
  job.BackupBegin();
  EXPECT_EQ(g_log, (std::vector<std::string>{"init A", "init B", "begin A", "begin B"}))
      << "no snapshot, no PostSnap";
}

TEST_F(WindowsJobContextTest, EachObjectsSnapshotChoiceFillsTheSnapshotSet) {
  auto made = Job(true, 0x400);
  TestJob& job = *made;
  Add(job, "A", 0, "C:\\data");
  Add<YVssObject>(job, "B", 1, "E:\\");
  // The object named C reads drive D:, and its choice of 2 is why D: is absent from the set
  // expected below.
  Add(job, "C", 2, "D:\\");
  job.Initialize();
  EXPECT_EQ(job.VssMgr().GetSnapMode(), YVssManager::SNAP_MODE_INCREMENTAL);
  EXPECT_EQ(job.VssMgr().GetSnapVolumes(),
            (std::vector<TQ::YString>{GuidOf("C:\\"), GuidOf("E:\\")}));
  g_log.clear();
  job.BackupBegin();
  // Every object begins before the first PostSnap. Object C gets PostSnap as well, though its own
  // volume was not snapped: the call goes to the whole selection once there is a snapshot.
  EXPECT_EQ(g_log, (std::vector<std::string>{"begin A", "begin B", "begin C", "postsnap A",
                                             "postsnap B", "postsnap C"}));
}

TEST_F(WindowsJobContextTest, NoVolumeToSnapshotMeansNoPostSnap) {
  auto made = Job(true, 0);
  TestJob& job = *made;
  // The task is there, but the only object opts out with 2, so the set stays empty and BackupBegin
  // stops after the begin calls.
  Add(job, "A", 2, "C:\\data");
  job.Initialize();
  g_log.clear();
  job.BackupBegin();
  EXPECT_EQ(g_log, std::vector<std::string>{"begin A"});
}

TEST_F(WindowsJobContextTest, EndingABackupCompletesTheSnapshotBackupOnce) {
  auto made = Job(true, 0);
  TestJob& job = *made;
  Add(job, "A", 0, "C:\\data");
  job.Initialize();
  job.BackupEnd();     // the end opcode
  job.Deinitialize();  // the removal
  EXPECT_TRUE(VssCallsOf("IVssBackupComponents::BackupComplete").empty())
      << "nothing was snapped, so there is no backup to complete";
  // BackupEnd already ended A, so the later Deinitialize must not log a second "end A".
  EXPECT_EQ(g_log, (std::vector<std::string>{"init A", "end A"}));
  // A is still found in the tree, but the job no longer has a context for it and the lookup
  // throws.
  EXPECT_EQ(Thrown([&] { job.GetObjectContext(root_->FindObject("A")); }).GetCcode(), 64u);
}

TEST_F(WindowsJobContextTest, TheMountPointMapFollowsFolderMountsAndPinnedVolumes) {
  // Mounted before the volume cache first looks at D:.
  platform::MachineVolume volume;
  ASSERT_TRUE(platform::FindVolumeByLetter('D', &volume));
  // The mount call wants a trailing backslash on the volume name as well as on the folder.
  const std::string d = "\\\\?\\Volume" + volume.guid + "\\";
  ASSERT_TRUE(
      platform::SetVolumeMountPointW(u"C:\\Mount\\Data\\", platform::Utf8ToUtf16Text(d).c_str()));
  auto made = Job(false, 0);
  TestJob& job = *made;
  job.Initialize();
  // This is a copy, so the effect of AddMountPoint further down has to be read through a new call.
  std::map<TQ::YString, TQ::YString> map = job.GetMountPointMap();
  ASSERT_EQ(map.count("C:\\Mount\\Data\\"), 1u);
  EXPECT_EQ(map["C:\\Mount\\Data\\"], d);

  TraceCapture trace({VAM});
  // The volume comes first here, although the map is keyed by folder. The folder is already in the
  // map, so its entry for D: is replaced.
  job.AddMountPoint("\\\\?\\Volume{pinned}\\", "C:\\Mount\\Data\\");
  EXPECT_EQ(job.GetMountPointMap()["C:\\Mount\\Data\\"], "\\\\?\\Volume{pinned}\\");
  EXPECT_TRUE(
      trace.Contains("Updated m_mountPointMap with volume \\\\?\\Volume{pinned}\\ mounted "
                     "at C:\\Mount\\Data\\"));
  EXPECT_TRUE(trace.Contains("Map now contains:"));
  EXPECT_TRUE(trace.Contains("        C:\\Mount\\Data\\ -> \\\\?\\Volume{pinned}\\"));
  // The lines from AddMountPoint also contain the mapping searched for below, so without this the
  // check on LogDump could pass on old text.
  trace.Clear();
  job.LogDump(CRITICAL);
  EXPECT_TRUE(trace.Contains("Dumping Job Context VSS manager:"));
  EXPECT_TRUE(trace.Contains(" C:\\Mount\\Data\\ -> \\\\?\\Volume{pinned}\\"));
  // The mount was made on the machine and not in the job, so the test removes it itself.
  platform::DeleteVolumeMountPointW(u"C:\\Mount\\Data\\");
}

TEST_F(WindowsJobContextTest, UsnStatsKeepTheLastRecord) {
  auto made = Job(false, 0);
  TestJob& job = *made;
  TQ::YString volume = "x";
  std::pair<int64_t, int64_t> values(7, 7);
  int64_t value = 7;
  // All three arguments are outputs, the volume included: it does not select a record. They start
  // as "x" and 7 so that a value left untouched would show; before the first SetUsnStats they come
  // back empty and zero.
  job.GetUsnStats(volume, values, value);
  EXPECT_EQ(volume, "");
  EXPECT_EQ(values, (std::pair<int64_t, int64_t>(0, 0)));
  EXPECT_EQ(value, 0);
  job.SetUsnStats("C:\\", {1, 2}, 3);
  job.SetUsnStats("E:\\", {-4, 5}, 6);
  job.GetUsnStats(volume, values, value);
  EXPECT_EQ(volume, "E:\\");
  EXPECT_EQ(values, (std::pair<int64_t, int64_t>(-4, 5)));
  EXPECT_EQ(value, 6);
}

}  // namespace
