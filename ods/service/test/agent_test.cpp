// The object data stream service in the agent: tasks and scans from a
// ktspeer process over a session, and a peer killed in the middle.
#include <gtest/gtest.h>

#include "ods/service/test/support/ods_agent.h"

namespace {

using AgentTest = OdsAgentTest;

TEST_F(AgentTest, ATaskRunsItsBackupPhasesAndIsReleased) {
  Script("classes=5\nentries=2\n");
  HostProcess host = StartAgent("INIT,ODS,ODSOBJECT");
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run run = Ktspeer({"task", target_});
  EXPECT_EQ(run.code, 0) << run.output << TraceText("app");
  EXPECT_NE(run.output.find("ktspeer: phase 33: status 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ktspeer: task released"), std::string::npos) << run.output;
  EXPECT_EQ(Opcodes(), (std::vector<std::string>{"0600000a", "0600000b", "0600000c"}));
  const Run restore = Ktspeer({"task", target_, "--restore"});
  EXPECT_EQ(restore.code, 0) << restore.output;
  EXPECT_NE(restore.output.find("ktspeer: phase 48: status 0"), std::string::npos)
      << restore.output;
  EXPECT_EQ(restore.output.find("ktspeer: phase 32:"), std::string::npos) << restore.output;
  EXPECT_EQ(Opcodes().size(), 6u);
  StopAgent(host);
}

TEST_F(AgentTest, AScanOfTheHostListsTheDriversEntries) {
  Script("classes=1814\nentries=3\nentryClass=1814\n");
  HostProcess host = StartAgent();
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run run = Ktspeer({"scan", target_, "/"});
  EXPECT_EQ(run.code, 0) << run.output << TraceText("app");
  for (const char* name : {"odt1-0 class 1814", "odt1-1 class 1814", "odt1-2 class 1814"})
    EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("3 entries"), std::string::npos) << run.output;
  // Below the host the first entry's class picks the driver.
  const Run below = Ktspeer({"scan", target_, "odt1-0"});
  EXPECT_EQ(below.code, 0) << below.output;
  EXPECT_NE(below.output.find("3 entries"), std::string::npos) << below.output;
  StopAgent(host);
}

// The peer dies while its driver holds the backup begin: the lost
// connection cancels and releases the task, which ends the backup.
TEST_F(AgentTest, AKilledPeersTaskIsReleased) {
  Script("classes=5\nhold=0x600000B\n");
  HostProcess host = StartAgent("INIT,ODS,ODSOBJECT");
  ASSERT_TRUE(AgentRuns()) << host.output();
  {
    HostProcess peer(peer_, {"task", target_}, Machine());
    ASSERT_TRUE(WaitForTrace("app", "Odt: holding 0600000b")) << TraceText("app");
    ASSERT_EQ(kill(peer.pid(), SIGKILL), 0);
    peer.WaitForExit();
  }
  ASSERT_TRUE(WaitForTrace("app", "Ods: Releasing ods task")) << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(StopAgent(host));
  EXPECT_EQ(Opcodes(), (std::vector<std::string>{"0600000a", "0600000b", "0600000c"}));
}

}  // namespace
