// A value the library sets reaches its hive file by the delayed write,
// while the process still runs, so that killing the process loses nothing;
// a delayed write that fails is traced at CRITICAL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_registry.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class RegistryDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    software_ = (LibraryMachine::root() / "C/Windows/System32/config/SOFTWARE").string();
  }
  void TearDown() override { LibraryMachine::Remove(); }

  std::string InFile(const std::string& name) const {
    return ShellOutput("hivexget '" + software_ + "' '\\Kt\\Durable' " + name + " 2>/dev/null");
  }
  ino_t Inode() const {
    struct stat st {};
    return stat(software_.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string software_;
};

// One byte each way between the test and the agent it forked.
bool Tell(int fd, char what) { return write(fd, &what, 1) == 1; }
bool Heard(int fd, char what) {
  char got = 0;
  return read(fd, &got, 1) == 1 && got == what;
}

TEST_F(RegistryDurability, DelayedWriteKeepsAValueThroughAKillOfTheAgent) {
  int toTest[2], toAgent[2];
  ASSERT_EQ(pipe(toTest), 0);
  ASSERT_EQ(pipe(toAgent), 0);
  const pid_t agent = fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    // The agent: this process never touched the registry before the fork.
    platform::StartTestClock();
    if (LibraryMachine::Start(kFlags) != 0 ||
        SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Durable", "Kept",
                                   "value") != 0)
      _exit(2);
    Tell(toTest[1], 's');
    if (!Heard(toAgent[0], 'a')) _exit(3);
    platform::AdvanceTestClock(platform::kRegistryLazyWriteMs);
    Tell(toTest[1], 'a');
    for (;;) pause();
  }
  close(toTest[1]);
  close(toAgent[0]);

  ASSERT_TRUE(Heard(toTest[0], 's'));
  const ino_t before = Inode();
  EXPECT_NE(before, 0u);
  EXPECT_EQ(InFile("Kept"), "") << "written before its delay passed";
  ASSERT_TRUE(Tell(toAgent[1], 'a'));
  ASSERT_TRUE(Heard(toTest[0], 'a'));
  EXPECT_TRUE(runtime_fixture::WaitUntil([&] { return Inode() != before; }));
  EXPECT_EQ(InFile("Kept"), "value\n") << "in the file while the agent runs";

  ASSERT_EQ(kill(agent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(InFile("Kept"), "value\n");
  close(toTest[0]);
  close(toAgent[1]);
}

TEST_F(RegistryDurability, FailedDelayedWriteIsTracedAtCritical) {
  platform::StartTestClock();
  ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  {
    TraceCapture trace({CRITICAL});
    ASSERT_EQ(SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Durable", "Late",
                                         "after"),
              0u);
    // A folder in the file's place: the rename into place fails.
    fs::remove(software_);
    fs::create_directories(software_ + "/blocked");
    platform::AdvanceTestClock(platform::kRegistryLazyWriteMs);
    EXPECT_TRUE(runtime_fixture::WaitUntil([&] {
      return trace.Contains(
          "Reg: Unable to write the hive C:\\Windows\\System32\\config\\SOFTWARE (");
    }));
  }
  fs::remove_all(software_);
  {
    // The shutdown writes what the delayed write could not.
    TraceCapture trace({CRITICAL});
    SvcDeinitialize(kFlags);
    EXPECT_FALSE(trace.Contains("Reg: Unable to write the hive"));
  }
  EXPECT_EQ(InFile("Late"), "after\n");
  platform::StopTestClock();
}

}  // namespace
