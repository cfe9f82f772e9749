// The staged ktwinsvc as a process: it starts the library in a temporary
// application tree, runs until a console signal, and stops cleanly.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace {

class HostTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    program_ = MakeTree("app", "ktwinsvc");
    port_ = "-configuration.port=" + std::to_string(FreeLoopbackPort());
  }

  std::string TraceText() const { return StagedTreeTest::TraceText("app"); }
  bool WaitForTrace(const std::string& text) const {
    return StagedTreeTest::WaitForTrace("app", text);
  }

  std::string program_;
  std::string port_;
};

TEST_F(HostTest, RunsUntilTerminatedAndExitsCleanly) {
  // RESOURCE: the shutdown reports blocks and handles left alive.
  HostProcess host(program_, {"-debug.debugOutput=INIT,MODULE,RESOURCE", port_}, Machine());
  ASSERT_GT(host.pid(), 0);
  // Before the trace file is open, start-up lines reach standard error.
  ASSERT_TRUE(host.WaitForText("Svc: Initializing Basic Services")) << host.output();
  ASSERT_TRUE(WaitForTrace("Svc: ktwinsvc is running")) << TraceText() << host.output();
  // Once it runs, one line on the console says where it serves and writes.
  ASSERT_TRUE(host.WaitForText("ktwinsvc: ready on port " + port_.substr(port_.find('=') + 1) +
                               ", machine root " + Machine() + ", trace file " +
                               (root_ / "app" / "log" / "kttrace.txt").string() +
                               "; Ctrl-C stops it\n"))
      << host.output();
  EXPECT_TRUE(fs::is_directory(root_ / "app" / "temp"));

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  const std::string trace = TraceText();
  for (const char* line :
       {"YLog: <!---Log opened: ", "Sup: Completed initialization of: Basic Services",
        "Svc: ktwinsvc is stopping", "Svc: Deinitializing Basic Services", "Log closed---!>",
        // The support library's own module and instance.
        "Mod: Driver sup has been loaded", "of driver sup has been started",
        "Sup: Auto detecting profile instances for key sup", "of driver sup has been stopped",
        "of driver sup has been released", "Mod: Driver sup has been unloaded"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  // A clean run leaves nothing unreleased to report.
  EXPECT_EQ(trace.find("Unreleased object"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("was not released"), std::string::npos) << trace;
  EXPECT_EQ(host.output().find("was not released"), std::string::npos) << host.output();
}

TEST_F(HostTest, FailedStartUpExitsWithStatus) {
  HostProcess host(program_, {"-configuration.scrambleKey=bad", port_}, Machine());
  ASSERT_GT(host.pid(), 0);
  EXPECT_EQ(host.WaitForExit(), 1);
  EXPECT_NE(host.output().find("ktwinsvc: start-up failed with status 36: "), std::string::npos)
      << host.output();
}

}  // namespace
