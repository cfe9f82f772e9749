// Module "drm" in ktwinsvc through autodetection: on Windows 7 its service
// answers every command with 36 and the connection stays usable; on Vista
// without a service pack the module is refused and the service is not
// there (59).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

// Both agent tests write machine.ini before StartAgent, so the agent starts as the Windows version
// under test. The peer is a separate process, and the checks combine its printed output with the
// agent's trace.
class DrmServiceCommandTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
  }

  // The ids follow the service number unchanged, so Command({"0", "7"}) runs "command <target>
  // 0x36070707 0 7" in a single peer process.
  Run Command(const std::vector<std::string>& ids) {
    std::vector<std::string> args = {"command", target_, "0x36070707"};
    args.insert(args.end(), ids.begin(), ids.end());
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }
};

TEST_F(DrmServiceCommandTest, EveryCommandIsRefusedWith36ThenThePingAnswers) {
  std::ofstream(root_ / "machine" / "machine.ini") << "[windows]\nmajor=6\nminor=1\n";
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run run = Command({"0", "7"});
  // The peer exits with 0 although both commands were refused: a status in the reply is an answer,
  // not a failed run.
  EXPECT_EQ(run.code, 0) << run.output;
  // The blank after 36 keeps a longer number such as 360 from matching.
  const size_t first = run.output.find("command 0 to service 0x36070707: status 36 ");
  const size_t second = run.output.find("command 7 to service 0x36070707: status 36 ");
  const size_t ping = run.output.find("ktspeer: ping reply from ");
  // These must be fatal: npos is the largest size_t, so with no ping in the output the order check
  // "second < ping" would still pass.
  ASSERT_NE(first, std::string::npos) << run.output;
  ASSERT_NE(second, std::string::npos) << run.output;
  ASSERT_NE(ping, std::string::npos) << run.output;
  EXPECT_LT(first, second);
  EXPECT_LT(second, ping);
  EXPECT_NE(TraceText("app").find("TQ::DR::YDrmDriver::ServiceDispatch"), std::string::npos);
  StopAgent(host);
}

TEST_F(DrmServiceCommandTest, VistaWithoutAServicePackHasNoDrmService) {
  std::ofstream(root_ / "machine" / "machine.ini")
      << "[windows]\nmajor=6\nminor=0\nproductType=workstation\nservicePack=\n";
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run run = Command({"0"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("command 0 to service 0x36070707: status 59 "), std::string::npos)
      << run.output;
  const std::string trace = TraceText("app");
  // The number is traced in decimal and in hex, 0x69 being 6 * 16 + 9 = 105.
  EXPECT_NE(trace.find("Original: 105 - 0x00000069 Mapped:105 Location:TQ::DR::YDrmDriver::Detect"),
            std::string::npos)
      << trace;
  StopAgent(host);
}

TEST_F(DrmServiceCommandTest, ABadNumberIsAUsageError) {
  // The cases are no command id, a service that is no number, and an id of 2^32, one more than 32
  // bits hold. No agent is started, so the exit code 2 needs no connection.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"command", target_, "0x36070707"},
        std::vector<std::string>{"command", target_, "drm", "0"},
        std::vector<std::string>{"command", target_, "0x36070707", "0x100000000"}}) {
    HostProcess peer(peer_, args, Machine());
    EXPECT_EQ(peer.WaitForExit(), 2) << peer.output();
  }
}

}  // namespace
