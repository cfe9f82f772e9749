// Process rules: programs run to their end or the run's cancellation,
// processes ended by image name (a program name of the test's own, never
// one other tests or machines run), and the file-system redirection of a
// 32-bit process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/win_path.h"
#include "platform/wow64.h"
#include "sup++/core/y_raise.h"
#include "sup++/service/y_shell_command.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"

namespace {

namespace fs = std::filesystem;
using install_machine::Host;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;

// A copy of sleep under a name of this test process's own.
class OwnSleeper {
 public:
  // Lookup and kill both go by image name alone, so the process id in the name keeps two test
  // processes running at once from seeing or ending each other's sleepers.
  OwnSleeper() : name_("ktisl" + std::to_string(getpid())) {
    path_ = Host("C:\\T") / name_;
    // The target folder must exist already, which the suite's SetUp sees to. Without the overwrite
    // option a file left under this name would make the copy throw.
    fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
  }
  // Ends the sleeper whatever the test's outcome, so a failed assertion does not leave a program
  // asleep for ten minutes.
  ~OwnSleeper() { SvcKillProcess(name_.c_str(), 0); }
  const std::string& name() const { return name_; }
  // The command line that sleeps for seconds.
  std::string Command(int seconds) const {
    // The quotes keep the seconds a separate argument even when the path holds a space.
    return "\"" + platform::ToWindowsPath(path_.string()) + "\" " + std::to_string(seconds);
  }
  bool Runs() const { return SvcExtFindProcessByName(name_.c_str(), 0, nullptr) == 1; }

 private:
  std::string name_;
  fs::path path_;
};

class ProcessRule : public InstallSuite {
 protected:
  // The emulation flag and the recorded calls live in the platform layer, outside the fixture, so
  // they would carry over into the next test.
  void TearDown() override {
    platform::SetEmulatedProcess(false);
    platform::ClearRedirectionCalls();
  }
};

// What a program does has no bearing on the rule: an exit code of 3, a missing program and a stop
// that matches nothing all end the run with 0.
TEST_F(ProcessRule, StartsAndStopsWithoutLookingAtThePrograms) {
  const struct {
    const char* rule;
    const char* logged;
  } rows[] = {
      {"process=start,sh -c \"exit 3\"", "Starting process: sh -c \"exit 3\""},
      {"process=start,C:\\no\\such\\program.exe", "Starting process: C:\\no\\such\\program.exe"},
      {"process=stop,ktins-not-running.exe", "Stopping process: ktins-not-running.exe"},
      // Another operation does nothing.
      {"process=wait,anything", "Executing rule -> Execute command wait,anything"},
  };
  for (const auto& row : rows) {
    YINS::YInstaller installer;
    EXPECT_EQ(RunInstall(installer, std::string("[install]\n") + row.rule + "\n"), 0u) << row.rule;
    // The unknown operation "wait" counts as a completed rule too.
    EXPECT_EQ(installer.GetCompletedCount(), 1u) << row.rule;
    EXPECT_NE(Read(SetupLog()).find(row.logged), std::string::npos) << Read(SetupLog());
  }
}

TEST_F(ProcessRule, StopEndsTheProcessesOfTheImage) {
  OwnSleeper sleeper;
  TQ::YShellCommand running{TQ::YString(sleeper.Command(600).c_str())};
  // The program must be up before the stop rule runs. Otherwise the rule would find nothing to end
  // and the last check would prove nothing.
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return sleeper.Runs(); }));
  EXPECT_EQ(RunInstall("[install]\nprocess=stop," + sleeper.name() + "\n"), 0u);
  // Checked without waiting: the process has to be gone by the time the run is over.
  EXPECT_FALSE(sleeper.Runs());
}

TEST_F(ProcessRule, CancelEndsTheWaitForAProgramThatNeverEnds) {
  OwnSleeper sleeper;
  YINS::YInstaller installer;
  // The directory rule is a witness. Its folder would appear if the run went on to the next rule
  // after the cancellation.
  installer.Initialize(Script("[install]\nprocess=start," + sleeper.Command(600) +
                              "\ndirectory=create,C:\\T\\after\n"));
  installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
  // Stop must arrive while the rule is waiting for the program, not before the rule has started
  // it.
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return sleeper.Runs(); }));
  installer.Stop();
  // The sleep of 600 seconds is far longer than the 60 that Finish allows, so a cancellation that
  // did not break the wait would show as a failure.
  EXPECT_EQ(install_machine::Finish(installer), 66u);
  EXPECT_FALSE(fs::exists(Host("C:\\T\\after")));
  EXPECT_FALSE(sleeper.Runs()) << "the shell command ends its program";
}

TEST_F(ProcessRule, EmulatedProcessSwitchesRedirectionAroundTheRule) {
  const std::vector<std::string> around = {"disable", "revert"};
  platform::SetEmulatedProcess(true);
  EXPECT_EQ(RunInstall("[install]\nprocess=start,sh -c \"exit 0\"\n"), 0u);
  // The whole list is compared, so one rule must give exactly one disable followed by one revert.
  EXPECT_EQ(platform::RedirectionCalls(), around);

  // Also when the rule throws: here from the status report.
  platform::ClearRedirectionCalls();
  YINS::YInstaller installer;
  // The callback throws from inside the rule, after redirection is switched off. The revert must
  // still be recorded, and the raised code 36 becomes the run's result.
  installer.SetCallback([](const TQ::YString&, double) {
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, "test", "report");
  });
  EXPECT_EQ(RunInstall(installer, "[install]\nprocess=stop,ktins-not-running.exe\n"), 36u);
  EXPECT_EQ(platform::RedirectionCalls(), around);

  platform::ClearRedirectionCalls();
  platform::SetEmulatedProcess(false);
  EXPECT_EQ(RunInstall("[install]\nprocess=start,sh -c \"exit 0\"\n"), 0u);
  EXPECT_TRUE(platform::RedirectionCalls().empty());
}

// Windows before 6.0 has no redirection switch to use.
class ProcessRuleOn52 : public ProcessRule {
 protected:
  // Hides the base suite's function of the same name, so the machine starts with this version
  // section instead of an empty one.
  static void SetUpTestSuite() { StartMachine("[windows]\nmajor=5\nminor=2\nbuild=3790\n"); }
};

TEST_F(ProcessRuleOn52, EmulatedProcessLeavesRedirectionAlone) {
  // The flag is set as in the test above, so the empty call list is due to the Windows version
  // alone.
  platform::SetEmulatedProcess(true);
  EXPECT_EQ(RunInstall("[install]\nprocess=start,sh -c \"exit 0\"\n"), 0u);
  EXPECT_TRUE(platform::RedirectionCalls().empty());
}

}  // namespace
