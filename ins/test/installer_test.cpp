/*
 * Drives the installer through its life cycle and checks what it leaves behind. Initialize empties
 * the setup log and reads the script, Start launches the run on another thread, and Finish waits
 * for its result. A refused call throws at once, whereas a failure during the run is kept and
 * thrown by IsComplete. Stop takes effect between rules, not in the middle of one. Results are
 * read from the counters, the shared path map, the log, the host's files and Windows' list of
 * pending renames.
 */
#include "ins/installer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "ins/test/support/install_machine.h"
#include "sup++/file/y_file.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_pending_rename.h"
#include "sup/test/support/pending_renames.h"

namespace {

using install_machine::Host;
using install_machine::InOrder;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;

class Installer : public InstallSuite {};

bool HasPending(const std::string& path) {
  for (const std::string& entry : PendingRenameStrings())
    if (entry.find(path) != std::string::npos) return true;
  return false;
}

TEST_F(Installer, EmptyPathTargetsTheDefaultUnexpanded) {
  // The default folder goes into the map as written, macros included, with a backslash added: D:\X
  // becomes D:\X\.
  const struct {
    const char* script;
    const char* appRoot;
  } rows[] = {
      {"[install]\n", "$programfiles$\\$mfgDir$\\$productDir$\\"},
      // The default folder's line is no rule.
      {"[install]\ndefaultPath.win=D:\\X\n", "D:\\X\\"},
  };
  for (const auto& row : rows) {
    YINS::YInstaller installer;
    installer.Initialize(Script(row.script));
    installer.Start("", YINS::YInstaller::MODE_INSTALL);
    EXPECT_EQ(install_machine::Finish(installer), 0u) << row.script;
    EXPECT_EQ(TQ::YUtil::GetPathMap(57), row.appRoot);
    EXPECT_EQ(installer.GetMaxCount(), 0u) << row.script;
  }
}

TEST_F(Installer, RefusedModesAndEmptyPaths) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\ndirectory=create,C:\\T\\a\n[remove]\n"));
  // The refused mode is still what GetMode reports afterwards. IsComplete returns true without
  // throwing, so a refused start leaves no failed run behind.
  for (uint32_t mode : {0u, 6u}) {
    EXPECT_EQ(ThrownCode([&] { installer.Start("C:\\T", YINS::YInstaller::MODE(mode)); }), 36u);
    EXPECT_EQ(installer.GetMode(), mode);
    EXPECT_TRUE(installer.IsComplete());
    EXPECT_EQ(installer.GetMaxCount(), 0u);
  }
  // Unlike Start, which falls back to the default folder for an empty path, these two refuse it.
  EXPECT_EQ(ThrownCode([&] { installer.StartInstall(""); }), 36u);
  EXPECT_EQ(ThrownCode([&] { installer.StartUninstall(""); }), 36u);
  EXPECT_EQ(installer.GetMaxCount(), 0u);
}

TEST_F(Installer, AutoUninstallWithoutProductRunsNothing) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[remove]\ndirectory=delete,C:\\T\n"));
  // The precondition: with a product recorded, AutoUninstall would have something to remove.
  EXPECT_FALSE(installer.IsProductInstalled());
  installer.AutoUninstall();
  EXPECT_TRUE(std::filesystem::exists(Host("C:\\T")));
  // The [remove] section is not even loaded, so the delete rule does not get as far as the log.
  EXPECT_EQ(Read(SetupLog()).find("Processing section"), std::string::npos);
}

TEST_F(Installer, UnreadableScriptThrowsTheOpenError) {
  const TQ::YString path = "C:\\missing\\install.ini";
  // The expected code is taken from opening the same path directly, so the test asks for the same
  // error without fixing its number.
  const uint32_t openCode = ThrownCode([&] { TQ::YFile(path, 5); });
  // Zero would mean that the file opened, and the comparison below would prove nothing.
  ASSERT_NE(openCode, 0u);
  YINS::YInstaller installer;
  EXPECT_EQ(ThrownCode([&] { installer.Initialize(path); }), openCode);
  EXPECT_NE(Read(SetupLog()).find("Failed to open install script " + path + " "),
            std::string::npos);
}

TEST_F(Installer, SecondRunEmptiesTheSetupLog) {
  {
    // The inner block destroys the first installer before the second one begins its log.
    YINS::YInstaller installer;
    installer.Initialize(Script("[install]\n"));
  }
  EXPECT_NE(Read(SetupLog()).find("Loading install script E:\\media\\install.ini"),
            std::string::npos);
  // A different file name is needed: other.ini does not contain install.ini, so finding
  // install.ini later would mean that old log text survived.
  install_machine::Write(Host("E:\\media\\other.ini"), "[install]\n");
  YINS::YInstaller installer;
  installer.Initialize("E:\\media\\other.ini");
  const std::string log = Read(SetupLog());
  EXPECT_NE(log.find("Loading install script E:\\media\\other.ini"), std::string::npos);
  EXPECT_EQ(log.find("install.ini"), std::string::npos) << log;
}

TEST_F(Installer, InstallStartDropsPendingRenamesOfTheTarget) {
  {
    // One entry lies under the target and one outside it, to show that an install drops just those
    // of its own folder.
    TQ::YPendingRename renames;
    renames += TQ::YString("C:\\T\\old.dll");
    renames += TQ::YString("C:\\Other\\keep.dll");
    renames.Commit();
  }
  ASSERT_TRUE(HasPending("C:\\T\\old.dll"));
  {
    YINS::YInstaller installer;
    installer.Initialize(Script("[install]\n[remove]\n"));
    installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
    EXPECT_EQ(install_machine::Finish(installer), 0u);
  }
  EXPECT_FALSE(HasPending("C:\\T\\old.dll"));
  EXPECT_TRUE(HasPending("C:\\Other\\keep.dll"));

  {
    TQ::YPendingRename renames;
    renames += TQ::YString("C:\\T\\again.dll");
    renames.Commit();
  }
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\n[remove]\n"));
  // An uninstall with the same script and target leaves the pending entry in place; the clean-up
  // belongs to starting an install.
  installer.StartUninstall("C:\\T");
  EXPECT_EQ(install_machine::Finish(installer), 0u);
  EXPECT_TRUE(HasPending("C:\\T\\again.dll"));
}

TEST_F(Installer, IsCompleteKeepsThrowingAfterAFailedRun) {
  YINS::YInstaller installer;
  EXPECT_EQ(RunInstall(installer, "[install]\nservice=pause,KtInsAbsent\n"), 7000u);
  // RunInstall has already reported the failure, so both calls show that reading it does not clear
  // it.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ThrownCode([&] { installer.IsComplete(); }), 7000u);
}

TEST_F(Installer, CancelFinishesTheRunningRuleAndStopsBeforeTheNext) {
  install_machine::Write(Host("E:\\media\\src\\big.bin"), std::string(200 * 1024, 'b'));
  YINS::YInstaller installer;
  installer.Initialize(
      Script("[install]\ndirectory=create,C:\\T\\1\ndirectory=create,C:\\T\\2\n"
             "file=copy,big.bin,E:\\media\\src,C:\\T\n"
             "directory=create,C:\\T\\4\ndirectory=create,C:\\T\\5\n"));
  // Atomic because the callback sets it on the run's thread while the test thread polls it.
  std::atomic<bool> copying{false};
  installer.SetCallback([&](const TQ::YString&, double percent) {
    // Reports without a percentage return before the flag is touched. The exchange yields the old
    // value, so the first percentage report waits for the cancel and later ones pass straight
    // through.
    if (percent == YINS::YInstallRuleManagerBase::NO_PERCENT || copying.exchange(true)) return;
    // Hold the copy after its first step until the run is cancelled.
    EXPECT_TRUE(runtime_fixture::WaitUntil([&] { return installer.IsCancelled(); }));
  });
  installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
  // Stop must wait until the copy is under way; an earlier cancel would end the run with fewer
  // than three rules completed.
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return copying.load(); }));
  installer.Stop();
  EXPECT_EQ(install_machine::Finish(installer), 66u);
  // Two directories and the copy are counted. The copy reaches 100%, yet the cancelled run leaves
  // no big.bin in the target.
  EXPECT_EQ(installer.GetCompletedCount(), 3u);
  EXPECT_EQ(installer.GetStatus(), "Copying file big.bin (100%)");
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\T\\big.bin")));
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\T\\4")));
  const std::string log = Read(SetupLog());
  // The rule after the copy is logged as executing before the cancel is noticed, so C:\T\4 appears
  // in the log but not on disk, and C:\T\5 appears in neither.
  EXPECT_TRUE(InOrder(log, {"Executing rule -> File copy E:\\media\\src\\big.bin to C:\\T",
                            "Executing rule -> Create path C:\\T\\4"}))
      << log;
  EXPECT_EQ(log.find("Executing rule -> Create path C:\\T\\5"), std::string::npos);
}

}  // namespace
