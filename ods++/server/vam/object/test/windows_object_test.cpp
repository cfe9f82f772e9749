// The Windows file object: the choice of the backup pass, the file index's
// removal report and uncommitted records, descriptors split at mount
// points, and restores finished with reboot-time operations behind the
// restore guard.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/clock.h"
#include "platform/power.h"
#include "platform/registry_security.h"
#include "platform/threads.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_pending_rename.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup/config/path_map.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

std::mutex g_pauseLock;
std::vector<uint32_t> g_pauses;
// Returns at once instead of sleeping, so the long waits of the third pass cost the test no time.
// The lock lets the hook be called from more than one thread.
void RecordPause(uint32_t ms) {
  std::lock_guard<std::mutex> hold(g_pauseLock);
  g_pauses.push_back(ms);
}

// A file object whose enumeration, selection test and snapshot paths a
// test chooses, and which records the descriptor lists it is asked to
// enumerate.
class FileObject : public YObject {
 public:
  using YObject::YObject;
  // Left empty so that the object gets no children and a backup concerns its own descriptors
  // alone.
  void InstantiateObjects() override {}
  // Nothing is read from disk: each call appends one list of paths, so the size of the record is
  // the number of passes that reached enumeration.
  void BackupFileDescriptors(const Context& context, const Descriptors& descriptors) override {
    std::vector<std::string> paths;
    for (const auto& d : descriptors) paths.push_back(d->GetPath().c_str());
    enumerated.push_back(paths);
  }
  bool ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                             const TQ::YString& path) override {
    return processes;
  }
  // Raises 205 for paths below the chosen prefix, as if no snapshot volume matched. The test for
  // empty comes first because every string starts with an empty prefix.
  TQ::YString GetSnapPath(const Context& context, const TQ::YString& path) override {
    if (!unmapped.empty() && path.StartsWith(unmapped.c_str(), false))
      TQ::YRaise(VAM_EXC, 205, TQ::YERROR_KIND_STATUS, __LINE__, __FILE__, "test");
    return YObject::GetSnapPath(context, path);
  }
  // The base commits before the error is raised, so a caller sees a failure that comes after the
  // pending operations were processed. Raising first would leave nothing to roll back.
  void CommitPendingOperations(const Context& context) override {
    YObject::CommitPendingOperations(context);
    if (failCommit) TQ::YRaise(CRITICAL, 5, TQ::YERROR_KIND_STATUS, __LINE__, __FILE__, "test");
  }

  std::vector<std::vector<std::string>> enumerated;
  bool processes = true;
  bool failCommit = false;
  std::string unmapped;
};

// Gives each test a small machine with drive C: and one volume without a drive letter, a file
// object below a bare root, and contexts that share one backup job. Make chooses the object's
// flags, and Context readies what a backup open would have set up.
class WindowsObjectTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    for (const char* dir : {"C/data/sub", "C/OnlyHere", "Vol"})
      std::filesystem::create_directories(root / dir);
    std::ofstream(root / "C/data/file.txt") << "x";
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\n[volume:Vol]\ndir=Vol\n";
    // The machine description is read again here, so the file has to be complete and closed by
    // now.
    platform::ReloadMachine();
    WriteConfiguration("");
    // Index names start again at index1 in every test, so the folder mapped as the database path
    // is emptied first; otherwise a test could meet records of an earlier one.
    std::filesystem::remove_all(root / "C" / "db");
    std::filesystem::create_directories(root / "C" / "db");
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
    root_ = MakeChild(nullptr, "ROOT");
    object_ = Make(0);
  }
  // The pause hook, the clock and the path map are global to the process, so they are reset even
  // after tests that did not touch them.
  void TearDown() override {
    platform::SetPause(nullptr);
    platform::StopTestClock();
    root_->Deinitialize();
    SvcSetPathMap(PATHDATABASE, nullptr);
    VamSuite::TearDown();
  }

  std::shared_ptr<FileObject> Make(uint32_t flags) {
    auto record = TestRecord(1815, "Files");
    record->m_objectFlags = flags;
    return std::make_shared<FileObject>(root_, record);
  }

  std::shared_ptr<YObjectContext> Context(const std::shared_ptr<YObject>& object,
                                          const char* options = nullptr) {
    auto context = std::make_shared<YObjectContext>(object, &job_);
    if (options) context->m_optionsXml.Parse(options);
    // The backup open gives every context its file index; one file each.
    context->m_fileIndex = std::make_shared<YVamDatabase>(
        TQ::YString(("index" + std::to_string(++indexes_)).c_str()), [](const TQ::YString&) {});
    context->m_filesToBackup.push_back(
        std::make_shared<TQ::YFileDescriptor>("C:\\data\\", "*", true, false));
    // The filter is filled from the include list, so the include has to be added before this.
    context->m_pathFilter.Add(context->m_filesToBackup, false);
    context->m_piecesManager.Cast<YPiecesBackupManager>()->Initialize(context.get(), TQ::YGuid());
    return context;
  }

  static std::string Guid(const char* path) { return TQ::YVolume(path).GetGuidPath().c_str(); }

  // Reads the configuration back from disk, which shows whether a backup rewrote it.
  static std::string Config() {
    std::ifstream file(LibraryMachine::root() / "C" / "App" / "config" / "ktconfig.ini");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<FileObject> object_;
  // Shared by all contexts of a test, so warnings and mount points added through one are seen by
  // the next.
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  // Makes each context's index name different within a test.
  int indexes_ = 0;
};

TEST_F(WindowsObjectTest, TheThirdPassRunsOnlyForJournalClassesAndHonoursEveryDisable) {
  struct Case {
    const char* name;
    uint32_t flags;
    const char* options;
    const char* objectXml;
    const char* config;
    bool journal;   // the journal manager was asked
    bool disabled;  // and told to stay off
  } cases[] = {
      {"no journal class", 0, "<Options><Option Type=\"DisableThirdPass\"/></Options>", nullptr, "",
       false, false},
      {"journal class", 0x40, nullptr, nullptr, "", true, false},
      {"option without attributes", 0x40, "<Options><Option Type=\"DisableThirdPass\"/></Options>",
       nullptr, "", true, true},
      {"configuration", 0x40, nullptr, nullptr, "[debug]\ndisableThirdPass=yes\n", true, true},
      {"file error last time", 0x40, nullptr, "<Object><DisableThirdPassDueToFileError/></Object>",
       "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for every case, also when empty, so that the disabling setting of one case does not
    // carry over to the next.
    WriteConfiguration(c.config);
    // A new object per case starts with an empty record of enumerations, which the count of one
    // below relies on.
    auto object = Make(c.flags);
    auto context = Context(object, c.options);
    if (c.objectXml) context->m_objectXml.Parse(c.objectXml);
    TraceCapture trace({USN, CRITICAL});
    object->BackupFiles(context);
    // This line also appears when the pass is disabled, as the last three cases expect. It shows
    // that the journal road was entered, not that the pass covered anything.
    EXPECT_EQ(trace.Contains("Starting 3rd pass."), c.journal);
    // The first case carries the disabling option too, but without flag 0x40 the journal manager
    // is not asked and its switch stays off.
    EXPECT_EQ(context->m_usnJournalManager.IsThirdPassDisabled(), c.disabled);
    EXPECT_EQ(trace.Contains("Third pass disabled due to a file error on the last backup.  It "
                             "will be reenabled on a successful backup"),
              c.objectXml != nullptr);
    // The include is listed once: by the base's full pass, or as the 3rd
    // pass's fallback to it.
    ASSERT_EQ(object->enumerated.size(), 1u);
    EXPECT_EQ(object->enumerated[0], std::vector<std::string>{"C:\\data\\"});
    EXPECT_EQ(trace.Contains("Top level done with 3rd pass, but falling back to 2nd pass on the "
                             "following descriptors:"),
              c.journal);
    if (c.journal) {
      EXPECT_TRUE(trace.Contains("    C:\\data\\"));
    }
  }
}

TEST_F(WindowsObjectTest, AJournalStateOfAnotherVersionTakesTheFullPass) {
  // The server sends this document again with every backup: failing the
  // object would fail them all, the full pass saves a state this agent
  // reads.
  auto object = Make(0x40);
  auto context = Context(object);
  context->m_objectXml.Parse("<Object><JournalInfo version=\"1.1\"/></Object>");
  TraceCapture trace({USN, CRITICAL});
  // The error must not leave this call: both failures are traced, 3022 among them, and the backup
  // goes on to list the include once by the full pass.
  object->BackupFiles(context);
  EXPECT_TRUE(trace.Contains("Failed to initialize USN journal manager: "));
  EXPECT_TRUE(trace.Contains("3022"));
  EXPECT_TRUE(trace.Contains("Failed to backup journaled changes: "));
  EXPECT_FALSE(trace.Contains("Starting 3rd pass."));
  ASSERT_EQ(object->enumerated.size(), 1u);
  EXPECT_EQ(object->enumerated[0], std::vector<std::string>{"C:\\data\\"});
}

TEST_F(WindowsObjectTest, DebugSettingsOfTheThirdPass) {
  // The literal leaves two backslashes after C: in the file, and the volume is expected back as
  // plain C: without any.
  WriteConfiguration(
      "[debug]\nForceApplyExclusions=yes\ndisableThirdPassVolume=C:\\\\\nverifyThirdPass=yes\n");
  // Without the hook the backup below would really wait 15 and then 60 seconds.
  platform::SetPause(&RecordPause);
  g_pauses.clear();
  auto object = Make(0x40);
  auto context = Context(object);
  TraceCapture trace({CRITICAL});
  object->BackupFiles(context);
  const std::string config = Config();
  // Forcing the exclusions works once: the backup takes the setting out of the file. The verify
  // setting stays and would act again on the next run.
  EXPECT_EQ(config.find("ForceApplyExclusions"), std::string::npos) << config;
  EXPECT_NE(config.find("verifyThirdPass=yes"), std::string::npos) << config;
  EXPECT_EQ(context->m_usnJournalManager.GetDisabledThirdPassVolume(), "C:");
  {
    std::lock_guard<std::mutex> hold(g_pauseLock);
    // Each of the two waits must occur exactly once; pauses of other lengths are tolerated because
    // only these two are counted.
    std::multiset<uint32_t> waits(g_pauses.begin(), g_pauses.end());
    EXPECT_EQ(waits.count(15000), 1u);
    EXPECT_EQ(waits.count(60000), 1u);
  }
  EXPECT_TRUE(trace.Contains("Detected 3rd pass verify, waiting for queue to empty"));
  EXPECT_TRUE(trace.Contains(
      "Forcing 2nd pass after 3rd pass, checking if we missed anything, waiting 60s"));
  EXPECT_EQ(job_.m_warningQueue.GetWarningCount(), 1u);

  // Disabled, the verification is not even read.
  g_pauses.clear();
  auto disabled = Context(object, "<Options><Option Type=\"DisableThirdPass\"/></Options>");
  object->BackupFiles(disabled);
  std::lock_guard<std::mutex> hold(g_pauseLock);
  // Other pauses may still occur in a disabled run; only the wait of the verification is ruled
  // out.
  for (uint32_t ms : g_pauses) EXPECT_NE(ms, 60000u);
  // The job is the same as in the first backup, so a count still at one means the disabled run
  // added no warning.
  EXPECT_EQ(job_.m_warningQueue.GetWarningCount(), 1u);
}

TEST_F(WindowsObjectTest, RemovedFilesAreReportedOnlyWhenGoneOrUnselected) {
  struct Case {
    const char* path;
    bool processes;
    bool answer;
    // In the table 1 goes with paths that are gone and 2 with paths no longer selected. The loop
    // compares it with zero only.
    int reason;  // of the base report; 0: none
    const char* line;
  } cases[] = {
      {"C:\\elsewhere\\x.txt", true, false, 2, nullptr},
      {"C:\\data\\gone.txt", true, false, 1,
       "Report non-existent removed file without further checks: C:\\data\\gone.txt"},
      {"C:\\data\\unmapped\\x", true, false, 1,
       "The database path has no recognizable or existing volume prefix, and is being removed: "
       "C:\\data\\unmapped\\x"},
      {"C:\\data\\file.txt", false, false, 2, nullptr},
      {"C:\\data\\FILE.txt", true, false, 1, nullptr},  // the case differs
      {"C:\\data\\sub", true, true, 0, nullptr},        // a file record, a folder stands
      {"C:\\data\\sub\\", true, false, 0, nullptr},
      {"C:\\data\\file.txt\\", true, true, 0, nullptr},  // a folder record, a file stands
      {"C:\\data\\file.txt", true, false, 0, nullptr},
  };
  // The prefix lies inside the include, so such a path passes the selection and fails at the
  // snapshot lookup instead.
  object_->unmapped = "C:\\data\\unmapped";
  auto context = Context(object_);
  context->m_pathFilter.Add(context->m_filesToBackup.front(), false, TQ::YNullable<bool>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One object serves all cases, so the answer of its selection test is set anew each time.
    object_->processes = c.processes;
    YVamDatabase::YFileRecord record;
    record.path = c.path;
    record.sequenceId = 7;
    record.backupSessionTime = context->m_piecesManager->GetSessionTime();
    TraceCapture trace({VAM_OBJECT, VAM_FSTORE});
    // A trailing backslash marks a folder record. The answer is true in just the two cases where
    // the path exists as the other kind, for example a record C:\data\sub without backslash while
    // sub is a folder; the base is not reached then.
    EXPECT_EQ(object_->ReportRemovedFile(context, record, IVamDatabase::FileNotSelected), c.answer);
    // The record is of the current session, so the base keeps it and says
    // so; the lines show which cases reach the base.
    const std::string base = "Session times match, not removing ";
    EXPECT_EQ(trace.Contains(base), c.reason != 0);
    if (c.reason) {
      EXPECT_TRUE(trace.Contains(base + c.path));
    }
    if (c.line) {
      EXPECT_TRUE(trace.Contains(c.line));
    }
  }
}

TEST_F(WindowsObjectTest, UncommittedRecordsGoWhenWrittenAfterTheLastCommit) {
  auto context = Context(object_);
  YVamDatabase::YFileRecord file;
  file.path = "C:\\data\\file.txt";
  file.sequenceId = 101;
  YVamDatabase::YXmlRecord xml;
  xml.sequenceId = 101;
  TraceCapture trace({VAM_FSTORE});
  // Sequence 101 lies after the last commit, 100, so the record goes.
  EXPECT_TRUE(object_->RemoveUncommittedFileKey(context, file, 100));
  EXPECT_TRUE(
      trace.Contains("Removing uncommitted file key:  record: Path: C:\\data\\file.txt, "
                     "backupSessionTime: 0, sequenceId: 101"));
  EXPECT_TRUE(object_->RemoveUncommittedXmlKey(context, xml, 100));
  EXPECT_TRUE(trace.Contains("Removing uncommitted XML key:  record: doc: , sequenceId: 101"));
  // The boundary itself counts as committed: a record numbered 100 stays when the last commit is
  // 100.
  file.sequenceId = xml.sequenceId = 100;
  EXPECT_FALSE(object_->RemoveUncommittedFileKey(context, file, 100));
  EXPECT_FALSE(object_->RemoveUncommittedXmlKey(context, xml, 100));
}

TEST_F(WindowsObjectTest, DescriptorsAreSplitAtFolderMounts) {
  const std::string c = Guid("C:\\");
  std::vector<TQ::YVolume> volumes;
  TQ::YVolUtil::BuildVolumeList(volumes, 0xFFFFFFFF);
  std::string vol;
  // Drive C: has a letter, so this picks the volume that the machine description defines by its
  // folder alone.
  for (const TQ::YVolume& volume : volumes)
    if (!volume.HasDriveLetterPath()) vol = volume.GetGuidPath().c_str();
  ASSERT_FALSE(vol.empty());
  job_.AddMountPoint(c.c_str(), "C:\\");
  job_.AddMountPoint(vol.c_str(), "C:\\OnlyHere\\");
  job_.AddMountPoint(vol.c_str(), "C:\\ClusterStorage\\Volume1\\");
  auto context = Context(object_);

  struct Case {
    const char* folder;
    const char* spec;
    bool recursive;
    std::vector<std::string> added;  // "path|spec|r" or "path|spec|n"
    bool removed;
  } cases[] = {
      // The drive's own root is no mount point: C:\ stays the one
      // descriptor of its volume, without a twin under the GUID path.
      {"C:\\", "*", true, {vol + "|*|r"}, false},
      {"C:\\OnlyHere\\x\\", "*", true, {vol + "x\\|*|r", "C:\\|OnlyHere|n"}, true},
      {"C:\\ClusterStorage\\Volume1\\data\\", "*", true, {}, false},
      {"C:\\", "Only*", false, {vol + "|Only*|n"}, false},
      {"C:\\", "*.txt", false, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.folder) + k.spec);
    auto descriptor = std::make_shared<TQ::YFileDescriptor>(k.folder, k.spec, k.recursive, false);
    YObjectBase::Descriptors added;
    YObjectBase::Descriptors removed;
    // The two lists are results for the caller to apply. A replaced descriptor is returned as the
    // same pointer, not as an equal copy.
    object_->CheckDescriptorForMountPoint(context, descriptor, added, removed);
    std::vector<std::string> got;
    for (const auto& d : added)
      got.push_back(std::string(d->GetPath().c_str()) + "|" + d->GetFileSpec().c_str() + "|" +
                    (d->IsRecursive() ? "r" : "n"));
    EXPECT_EQ(got, k.added);
    ASSERT_EQ(removed.size(), k.removed ? 1u : 0u);
    if (k.removed) {
      EXPECT_EQ(removed.front(), descriptor);
    }
  }
}

// Adds a clock the test moves by hand and a machine booted on it, since the restore guard depends
// on whether a boot came after the last recorded restore.
class WindowsObjectRestoreTest : public WindowsObjectTest {
 protected:
  void SetUp() override {
    WindowsObjectTest::SetUp();
    platform::StartTestClock();
    platform::BootMachine();
    // Puts some time between the boot and the first restore, so that the restore is clearly the
    // later of the two.
    platform::AdvanceTestClock(5000);
    key_ = TQ::YString("SOFTWARE\\$mfgRegistry$\\$productRegistry$").ExpandMacros();
  }

  // The state is a registry value named by the object's path. A key or value that cannot be read
  // counts as no record, and the output is then left untouched.
  bool RestoreStateOf(const std::shared_ptr<YObject>& object, uint64_t* value) {
    try {
      TQ::YRegistry key;
      key.Open(HKEY_LOCAL_MACHINE, key_, 0, platform::KEY_ALL_ACCESS);
      *value = key.GetValueQWORD(TQ::YString(object->GetPath()));
      return true;
    } catch (const TQ::YError&) {
      return false;
    }
  }

  // Returns the raw bytes, so a comparison also covers order and separators. An absent value gives
  // an empty vector, while failing to open the key itself raises.
  static std::vector<unsigned char> PendingRenames() {
    TQ::YRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
             platform::KEY_ALL_ACCESS);
    TQ::YRegistryMultiString value;
    try {
      key.GetValueMultiString("PendingFileRenameOperations", value);
    } catch (const TQ::YError&) {
      return {};
    }
    return std::vector<unsigned char>(value.GetRawValuePointer(),
                                      value.GetRawValuePointer() + value.GetRawValueLength());
  }

  TQ::YString key_;
};

TEST_F(WindowsObjectRestoreTest, ARestoreWithRebootWorkBlocksTheNextUntilABoot) {
  std::filesystem::create_directories(LibraryMachine::root() / "C" / "tmp1");
  auto context = Context(object_);
  // The temporary path is what gives this restore work for the next boot; the plain restore at the
  // end of the test has none.
  context->m_tempPaths.push_back("C:\\tmp1");
  object_->RestoreBegin(context);
  object_->FinalizeRestore(context);
  uint32_t status = 0;
  object_->RestoreClose_Successful(context, status);
  EXPECT_EQ(status & 0x2, 0x2u);
  uint64_t restored = 0;
  ASSERT_TRUE(RestoreStateOf(object_, &restored));
  // Exact equality holds because the clock stands still between the close and this check.
  EXPECT_EQ(restored, platform::CalendarTime());

  platform::AdvanceTestClock(60000);
  auto second = Context(object_);
#if KT_VAM_WINVER >= 0x600
  // No boot has happened since the recorded restore, so the next one is refused with 5116 in
  // builds for 0x600 and later; older targets let it through.
  TQ::YError refused = Thrown([&] { object_->RestoreBegin(second); });
  EXPECT_EQ(refused.GetCcode(), 5116u);
#else
  object_->RestoreBegin(second);
#endif
  // Time moves on both sides of the boot, so the boot falls after the recorded restore and before
  // the next attempt.
  platform::AdvanceTestClock(1000);
  platform::BootMachine();
  platform::AdvanceTestClock(1000);
  object_->RestoreBegin(second);

  // Without reboot work nothing is recorded.
  auto plain = Context(object_);
  platform::AdvanceTestClock(5000);
  // The earlier close left bit 0x2 in the variable, so it is cleared before the plain close is
  // judged.
  status = 0;
  object_->RestoreClose_Successful(plain, status);
  EXPECT_EQ(status, 0u);
  ASSERT_TRUE(RestoreStateOf(object_, &restored));
  // The clock was advanced just before the plain close, so a value written by that close would be
  // the current time and fail this comparison.
  EXPECT_LT(restored, platform::CalendarTime() - 5);
}

TEST_F(WindowsObjectRestoreTest, AFailedFinalizeLeavesThePendingRenamesAsTheyWere) {
  {
    // Stands for a rename that some other program has pending. The block ends the object's life
    // before the restore begins.
    TQ::YPendingRename earlier;
    earlier += std::make_pair(TQ::YString("C:\\data\\a"), TQ::YString("C:\\data\\b"));
    earlier.Commit();
  }
  const std::vector<unsigned char> before = PendingRenames();
  // Guards the final comparison, which would prove nothing if both sides were empty.
  ASSERT_FALSE(before.empty());
  object_->failCommit = true;
  auto context = Context(object_);
  context->m_tempPaths.push_back("C:\\data\\sub");
  TraceCapture trace({CRITICAL});
  // The commit has already run when the error is raised, so equal bytes afterwards mean the
  // earlier list was put back. The error still reaches the caller once it has been traced.
  TQ::YError error = Thrown([&] { object_->FinalizeRestore(context); });
  EXPECT_EQ(error.GetCcode(), 5u);
  EXPECT_TRUE(trace.Contains("Failed to finalize restore for object Files:"));
  EXPECT_EQ(PendingRenames(), before);
}

TEST_F(WindowsObjectRestoreTest, AFailedRestoreDeletesItsTemporaryPathsPastOneThatStays) {
  const std::filesystem::path root = LibraryMachine::root() / "C";
  std::filesystem::create_directories(root / "t1" / "inner");
  std::ofstream(root / "t1" / "inner" / "kept") << "x";
  std::ofstream(root / "t1" / "file") << "x";
  std::filesystem::create_directories(root / "t2");
  std::ofstream(root / "t2" / "file") << "x";
  auto context = Context(object_);
  // The folder that cannot go and the one that does not exist stand before t2, so the removal of
  // t2 shows that neither ends the loop.
  context->m_tempPaths = {"C:\\t1", "C:\\missing", "C:\\t2"};
  TraceCapture trace({VAM});
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
  EXPECT_TRUE(trace.Contains("Failed to restore object Files:"));
  for (const char* path : {"C:\\t1", "C:\\missing", "C:\\t2"})
    EXPECT_TRUE(trace.Contains(std::string("Removing temporary path ") + path)) << path;
  // Not recursive: the folder below t1 keeps t1.
  EXPECT_TRUE(std::filesystem::exists(root / "t1" / "inner" / "kept"));
  EXPECT_FALSE(std::filesystem::exists(root / "t1" / "file"));
  EXPECT_FALSE(std::filesystem::exists(root / "t2"));
}

// Last in the file: WinPE mode stays on for the rest of the process.
TEST_F(WindowsObjectRestoreTest, InWinpeTheGuardRefusesNothingAndNothingIsRecorded) {
  auto context = Context(object_);
  // Recorded while the mode is still off and with no boot afterwards, so the begin below meets a
  // record that would otherwise refuse it where the guard is built in.
  object_->LogRestoreSuccessful(context);
  platform::AdvanceTestClock(1000);
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  object_->RestoreBegin(context);
  auto other = Make(0);
  // The value's name comes from the object's path, so a second name keeps this check apart from
  // the record written above.
  other->SetDisplayName("Other");
  other->LogRestoreSuccessful(Context(other));
  uint64_t value = 0;
  EXPECT_FALSE(RestoreStateOf(other, &value));
}

}  // namespace
