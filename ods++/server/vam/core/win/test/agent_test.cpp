// The volume agent in ktwinsvc: the configuration's detection starts the
// build of the machine's Windows version, and the agent stops cleanly.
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

}  // namespace
