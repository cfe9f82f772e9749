// The boot configuration object in process over the scripted snapshot
// service's ASR writer, with a recording bcdedit on the PATH (its
// arguments a line each in bcdedit.log, its exit code from bcdedit.exit,
// the export written where KT_BCD_EXPORT names): in WinPE, where X: is the
// boot volume, the export, the partition's selections, the clean-up and
// the import into the restored boot drive; outside WinPE, where the boot
// volume is a GUID path, the export backed up alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sysstate/y_boot_cfg_object.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/test/support/disk_image_tools.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/task_record.h"

namespace {

namespace fs = std::filesystem;

const char kAsrWriter[] = "BE000CBE-11FE-4426-9C58-531AA6355FC4";

// A backup or exclude descriptor cut down to the three values the tests compare.
struct Rule {
  std::string folder, spec;
  bool recursive;
  bool operator==(const Rule& other) const {
    return folder == other.folder && spec == other.spec && recursive == other.recursive;
  }
};

// Lets gtest print the rules in words when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rule& rule) {
  return out << "(" << rule.folder << ", " << rule.spec << ", " << rule.recursive << ")";
}

// Keeps the order of the descriptors, so the tests compare order as well as content.
std::vector<Rule> Rules(const YObjectBase::Descriptors& descriptors) {
  std::vector<Rule> rules;
  for (const auto& d : descriptors)
    rules.push_back({d->GetPath().c_str(), d->GetFileSpec().c_str(), d->IsRecursive()});
  return rules;
}

// A file that is missing gives an empty string and no error. BcdeditCalls relies on this when the
// tool was not run and there is no log.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class BootCfgTest : public VamSuite {
 protected:
  // Sets up a machine on disk first and the library on top of it: the drive folders, machine.ini
  // and the scripted writer must be there before the manager initialises and refreshes, so that
  // the object found below is bound.
  void SetUp() override {
    VamSuite::SetUp();
    root_ = LibraryMachine::root();
    for (const char* dir : {"C", "D", "S", "X", "bin"}) {
      // The folders are emptied as well as created, so files of an earlier test under the same
      // root do not count in this one.
      fs::remove_all(root_ / dir);
      fs::create_directories(root_ / dir);
    }
    WriteMachine("");
    WriteVssService("<writers>\n" +
                    WriterXml(kAsrWriter, "a5a5a5a5", 1, "ASR Writer",
                              "<component name=\"asr\" logicalPath=\"\" type=\"2\"/>") +
                    "</writers>\n");
    scope_.manager().Initialize();
    scope_.manager().RefreshObjects(true);
    auto state = scope_.manager().GetRootContainer()->FindObject(TQ::YString("System State"));
    ASSERT_NE(state, nullptr);
    object_ = std::dynamic_pointer_cast<YBootCfgObject>(
        state->FindObject(TQ::YString("Boot Configuration Data")));
    ASSERT_NE(object_, nullptr);
    // Without a bound writer the later checks would say little, so the set-up stops here.
    ASSERT_TRUE(object_->IsBound());

    const fs::path tool = root_ / "bin" / "bcdedit";
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << (root_ / "bcdedit.log").string() << "'\n"
                        << "if [ -n \"$KT_BCD_EXPORT\" ] && [ \"$1\" = /EXPORT ]; then "
                        << "echo store > \"$KT_BCD_EXPORT\"; fi\n"
                        << "exit $(cat '" << (root_ / "bcdedit.exit").string()
                        << "' 2>/dev/null || echo 0)\n";
    // The script is run as a program found on the PATH, so it needs the execute permission.
    chmod(tool.c_str(), 0755);
    // A log or exit code left by an earlier test would otherwise be taken for this one's.
    fs::remove(root_ / "bcdedit.log");
    fs::remove(root_ / "bcdedit.exit");
    savedPath_ = getenv("PATH");
    // Put in front of the old PATH, so that this bcdedit is found before one the host may have.
    setenv("PATH", ((root_ / "bin").string() + ":" + savedPath_).c_str(), 1);
    task_ = std::make_unique<TaskRecord>();
  }
  // Undoes what outlives the fixture, namely the environment and the global WinPE flag, and lets
  // go of the object before its manager is shut down.
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KT_BCD_EXPORT");
    SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
    object_.reset();
    scope_.manager().Deinitialize();
    task_.reset();
    VamSuite::TearDown();
  }

  // Writes machine.ini from the start each time, so the extra text of an earlier call is gone. The
  // reload is needed for a change made after set-up to take effect.
  void WriteMachine(const std::string& more) {
    std::ofstream(root_ / "machine.ini")
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\nS=S\nX=X\n"
        << more;
    platform::ReloadMachine();
  }
  // WinPE mode is kept in two places, the utility object and the global flags, and both are set so
  // that code asking either one gets the same answer.
  static void EnterWinpe() {
    SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
    SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  }

  // A context of a job with a task (made in the task-less job, which
  // reads nothing of the catalog), its manager open for backup.
  YObjectBase::Context TaskContext(YJobContext& job) {
    auto context = object_->CreateObjectContext(&taskless_);
    // Stored as a plain pointer, so the job must outlive the context; the tests declare the job
    // first for that reason.
    context->m_jobContext = &job;
    // A restore job skips this, as the snapshot manager is opened for backup alone.
    if (job.IsModeBackup()) job.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    return context;
  }
  // Returns the arguments logged since the last call and deletes the log, so each check sees just
  // the calls made after the one before it.
  std::vector<std::string> BcdeditCalls() {
    std::vector<std::string> lines;
    std::istringstream log(Slurp(root_ / "bcdedit.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    fs::remove(root_ / "bcdedit.log");
    return lines;
  }

  fs::path root_;
  std::string savedPath_;
  ManagerScope scope_;
  std::shared_ptr<YBootCfgObject> object_;
  std::unique_ptr<TaskRecord> task_;
  YJobContext taskless_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(BootCfgTest, InWinpeTheExportAndThePartitionButItsLiveStoreAreBackedUp) {
  EnterWinpe();
  // Names the host file behind X:\bootcfg, so the tool leaves an export where the object expects
  // one.
  setenv("KT_BCD_EXPORT", (root_ / "X" / "bootcfg").c_str(), 1);
  YJobContext job(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = TaskContext(job);
  {
    TraceCapture trace({VAM_OBJECT});
    object_->BackupInitialize(context);
    EXPECT_TRUE(trace.Contains("Exporting EISA boot configuration"));
  }
  EXPECT_EQ(BcdeditCalls(), (std::vector<std::string>{"/EXPORT", "X:\\bootcfg"}));
  // In WinPE the whole boot partition is selected, which takes in the export at its root; the
  // exclusion checked next leaves out the live store.
  EXPECT_EQ(Rules(context->m_filesToBackup), (std::vector<Rule>{{"X:\\", "*", true}}));
  EXPECT_EQ(Rules(context->m_filesToExclude), (std::vector<Rule>{{"X:\\boot\\", "BCD*", false}}));
  ASSERT_TRUE(fs::exists(root_ / "X" / "bootcfg"));
  // An unrelated file beside the export shows that the clean-up deletes the export and not the
  // folder's content.
  std::ofstream(root_ / "X" / "keep");
  object_->BackupEnd(context);
  EXPECT_FALSE(fs::exists(root_ / "X" / "bootcfg"));
  EXPECT_TRUE(fs::exists(root_ / "X" / "keep"));
}

TEST_F(BootCfgTest, AnEfiMachineLeavesOutTheStoreOfItsEfiFolder) {
  EnterWinpe();
  // A 64 MiB disk with two partitions of 8 MiB. The first has type ef00, the EFI system partition,
  // which is what sets this machine apart from the one in the test before.
  MakeEmptyImage(DiskImagePath(root_.string(), 0), 64ull << 20);
  ToolOutput("sgdisk -n 1:2048:+8M -t 1:ef00 -n 2:0:+8M -t 2:0700 '" +
             DiskImagePath(root_.string(), 0) + "'");
  // The disk is attached after it has been partitioned, since writing machine.ini reloads the
  // machine.
  WriteMachine("[disk0]\n");
  YJobContext job(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = TaskContext(job);
  TraceCapture trace({VAM_OBJECT});
  object_->BackupInitialize(context);
  EXPECT_TRUE(trace.Contains("Exporting EFI boot configuration"));
  // Compared with the test before, the excluded folder moves from \boot to \efi\microsoft\boot,
  // while the pattern stays the same.
  EXPECT_EQ(Rules(context->m_filesToExclude),
            (std::vector<Rule>{{"X:\\efi\\microsoft\\boot\\", "BCD*", false}}));
}

TEST_F(BootCfgTest, AFailedExportFailsTheInitialisation) {
  EnterWinpe();
  // The tool still logs its call but ends with 3, and that number has to come back as the error's
  // code.
  std::ofstream(root_ / "bcdedit.exit") << "3\n";
  YJobContext job(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = TaskContext(job);
  TraceCapture trace({CRITICAL});
  const TQ::YError error = Thrown([&] { object_->BackupInitialize(context); });
  EXPECT_EQ(error.GetOriginalCcode(), 3u);
  EXPECT_TRUE(trace.Contains("Failed to export BCD store"));
  // The failure comes before the selections are made, so a caller that catches the error finds no
  // half-filled context.
  EXPECT_TRUE(context->m_filesToBackup.empty());
}

TEST_F(BootCfgTest, TheRestoreImportsIntoTheRestoredBootDriveAsOneArgument) {
  EnterWinpe();
  YJobContext job(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = TaskContext(job);
  // No restored boot drive yet: nothing runs.
  EXPECT_EQ(Thrown([&] { object_->RestoreEnd(context); }).GetOriginalCcode(), 36u);
  // The error 36 has to be raised before the tool is started, not after a failed import.
  EXPECT_TRUE(BcdeditCalls().empty());

  // The disk restore has mapped the machine's C: to D:, where the
  // restored boot drive is reached.
  SvcGetGlobal()->GetWinpeUtil().AddWinpeRestoreMap("C:\\", "D:\\");
  // The folder name holds a space, dollar signs and a %PATH% reference. Passed through a shell or
  // an expansion, it would be split or altered, and the logged argument would no longer match.
  const fs::path odd = root_ / "D" / "a $x$ %PATH%";
  fs::create_directories(odd);
  const struct {
    const char* drive;
    fs::path folder;
  } rows[] = {{"D:\\", root_ / "D"}, {"D:\\a $x$ %PATH%\\", odd}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.drive);
    SvcGetGlobal()->GetWinpeUtil().SetRestoredBootDrive(row.drive);
    std::ofstream(row.folder / "bootcfg") << "restored";
    object_->RestoreEnd(context);
    // Exactly two lines are expected for each row, the switch and the full path, which proves that
    // the odd name arrived as one argument.
    EXPECT_EQ(BcdeditCalls(),
              (std::vector<std::string>{"/IMPORT", std::string(row.drive) + "bootcfg"}));
    // The restored export has served its purpose after the import and must not stay on the boot
    // drive.
    EXPECT_FALSE(fs::exists(row.folder / "bootcfg"));
  }
  // The import's exit code reaches the caller too, as the export's does in the test above.
  std::ofstream(root_ / "bcdedit.exit") << "5\n";
  EXPECT_EQ(Thrown([&] { object_->RestoreEnd(context); }).GetOriginalCcode(), 5u);
}

TEST_F(BootCfgTest, OutsideWinpeTheExportOfTheGuidPathIsBackedUpAlone) {
  ASSERT_TRUE(SetSystemPartition('S'));
  // The volume name ends with a backslash, so the file name can be appended to it directly in the
  // checks below.
  const std::string volume = TQ::YVolUtil::GetUniqueVolumeNameForPath("S:\\").c_str();
  ASSERT_TRUE(TQ::YVolUtil::IsGuidPath(TQ::YString(volume.c_str()))) << volume;
  setenv("KT_BCD_EXPORT", (root_ / "S" / "bootcfg").c_str(), 1);
  YJobContext job(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = TaskContext(job);
  object_->BackupInitialize(context);
  EXPECT_EQ(BcdeditCalls(), (std::vector<std::string>{"/EXPORT", volume + "bootcfg"}));
  // One file, not recursive: outside WinPE the rest of the partition is not selected, so there is
  // nothing to exclude either.
  EXPECT_EQ(Rules(context->m_filesToBackup), (std::vector<Rule>{{volume, "bootcfg", false}}));
  EXPECT_TRUE(context->m_filesToExclude.empty());
  ASSERT_TRUE(fs::exists(root_ / "S" / "bootcfg"));

  // A job without a task (the file systems' filter build) neither exports
  // nor deletes the running backup's export.
  auto filter = object_->CreateObjectContext(&taskless_);
  // The context from taskless_ gets the same selection as the running backup, but it must leave
  // the tool and the export alone.
  object_->BackupInitialize(filter);
  EXPECT_EQ(Rules(filter->m_filesToBackup), (std::vector<Rule>{{volume, "bootcfg", false}}));
  object_->BackupEnd(filter);
  EXPECT_TRUE(BcdeditCalls().empty());
  EXPECT_TRUE(fs::exists(root_ / "S" / "bootcfg"));

  // The context with the task did the export, so its end is the one that deletes the file.
  object_->BackupEnd(context);
  EXPECT_FALSE(fs::exists(root_ / "S" / "bootcfg"));

  YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  // Unlike the WinPE restore with no boot drive set, this one returns without raising and does not
  // run the tool.
  object_->RestoreEnd(TaskContext(restore));
  EXPECT_TRUE(BcdeditCalls().empty()) << "nothing of the partition was restored to import";
}

}  // namespace
