// The volume agent in ktwinsvc: the configuration's detection starts the
// build of the machine's Windows version, a peer's task and scan reach its
// manager, and the agent stops cleanly.
#include <gtest/gtest.h>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class VamAgentTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    const fs::path bin = root_ / "app" / "win" / "x86_64";
    for (const char* module : {"ktwinods.so", "ktwinv60.so", "ktwinv52.so", "ktwinv51.so"})
      fs::create_symlink(fs::path(KT_STAGE_DIR "/win/x86_64") / module, bin / module);
  }
};

TEST_F(VamAgentTest, TheDefaultMachineStartsTheSixZeroBuild) {
  HostProcess host = StartAgent("INIT,MODULE,VAM_EXC");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Sup: Auto detecting module v60-v60"), std::string::npos) << trace;
  EXPECT_NE(trace.find("YV52Driver::Detect"), std::string::npos) << trace;
  EXPECT_NE(trace.find("YV51Driver::Detect"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("YV60Driver::Detect"), std::string::npos) << trace;
  StopAgent(host);
}

TEST_F(VamAgentTest, APeersTaskMakesAJobContextAndItsScanListsTheRootContainer) {
  HostProcess host = StartAgent("INIT,VAM_JOB,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess task(peer_, {"task", target_}, Machine());
  ASSERT_EQ(task.WaitForExit(), 0) << task.output() << TraceText("app");
  EXPECT_NE(task.output().find("ktspeer: phase 33: status 0"), std::string::npos) << task.output();
  ASSERT_TRUE(WaitForTrace("app", "Deconstructing for Backup")) << TraceText("app");
  const std::string trace = TraceText("app");
  const size_t constructed = trace.find(": Constructing for Backup");
  const size_t ended = trace.find(": De-initializing for Backup");
  EXPECT_NE(constructed, std::string::npos) << trace;
  EXPECT_NE(ended, std::string::npos) << trace;
  EXPECT_LT(constructed, ended) << trace;

  HostProcess scan(peer_, {"scan", target_, "/"}, Machine());
  ASSERT_EQ(scan.WaitForExit(), 0) << scan.output() << TraceText("app");
  EXPECT_NE(scan.output().find("System State class 1814"), std::string::npos) << scan.output();
  EXPECT_NE(scan.output().find("Operating System Files class 1815"), std::string::npos)
      << scan.output();
  StopAgent(host);
}

}  // namespace
