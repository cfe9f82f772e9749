// Registry values the library sets reach the machine's hive files when it
// shuts down, and outlive a restart of the staged ktwinsvc on that machine.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_registry.h"
#include "support/host_process.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class RegistryRestartTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    program_ = MakeTree("app", "ktwinsvc");
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    software_ = LibraryMachine::root() / "C" / "Windows" / "System32" / "config" / "SOFTWARE";
  }
  void TearDown() override {
    LibraryMachine::Remove();
    StagedTreeTest::TearDown();
  }

  std::string HiveValue(const std::string& name) const {
    return ShellOutput("hivexget '" + software_.string() + "' '\\Kt\\Restart' " + name + " 2>&1");
  }

  std::string program_;
  fs::path software_;
};

TEST_F(RegistryRestartTest, ValueSurvivesShutdownAndAgentRestart) {
  ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  ASSERT_EQ(SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Restart", "Kept",
                                       "value é"),
            0u);
  SvcDeinitialize(kFlags);
  // Written by the shutdown, long before this process ends.
  EXPECT_EQ(HiveValue("Kept"), "value é\n");

  HostProcess host(program_, {"-configuration.port=" + std::to_string(FreeLoopbackPort())},
                   LibraryMachine::root().string());
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(host.WaitForText("ktwinsvc: ready on port")) << host.output();
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  ASSERT_EQ(host.WaitForExit(), 0) << host.output();
  EXPECT_EQ(HiveValue("Kept"), "value é\n");

  // This process forgets its copy, so the next start reads the file again.
  platform::RegistryBoot();
  ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  char text[64] = {};
  EXPECT_EQ(SvcExtRegGetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Restart", "Kept",
                                       sizeof text, text),
            0u);
  EXPECT_STREQ(text, "value é");
  SvcDeinitialize(kFlags);
}

TEST_F(RegistryRestartTest, FailedWriteBackIsTracedAndRetried) {
  // The lazy write waits for the test clock: the shutdown's is the first.
  platform::StartTestClock();
  ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  ASSERT_EQ(
      SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Restart", "Late", "after"),
      0u);
  // A directory in the file's place: the rename into place fails.
  fs::remove(software_);
  fs::create_directories(software_ / "blocked");
  {
    TraceCapture trace({CRITICAL});
    SvcDeinitialize(kFlags);
    EXPECT_TRUE(
        trace.Contains("Reg: Unable to write the hive C:\\Windows\\System32\\config\\SOFTWARE ("))
        << trace.Texts().size();
  }
  platform::StopTestClock();
  // The hive stays changed and goes out once the place is free again.
  fs::remove_all(software_);
  EXPECT_EQ(platform::FlushRegistry(), 0u);
  EXPECT_EQ(HiveValue("Late"), "after\n");
}

}  // namespace
