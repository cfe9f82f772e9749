// A running agent registers its own instances in its catalog: the catalog
// instance shows below the node's host object as registered, and the
// node's identity names that host object, also after a restart that finds
// the host through its node's link.
#include <gtest/gtest.h>

#include <sstream>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class RegistrationAgentTest : public CatalogPeerTest {
 protected:
  // What "ls -l" printed before " CLASS NAME" ("FLAGS ID"), "" when none.
  static std::string Listed(const std::string& output, const std::string& classAndName) {
    std::istringstream lines(output);
    std::string line;
    const std::string end = " " + classAndName;
    while (std::getline(lines, line))
      if (line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
        return line.substr(0, line.size() - end.size());
    return "";
  }

  // The rest of the line after the text, "" when the text is not there.
  static std::string After(const std::string& output, const std::string& text) {
    const size_t at = output.find(text);
    if (at == std::string::npos) return "";
    const size_t from = at + text.size();
    return output.substr(from, output.find('\n', from) - from);
  }

  // The registration timer runs at its first pass after start-up.
  void CheckRegistered() {
    ASSERT_TRUE(WaitForTrace("app", "Reg: Registration completed")) << TraceText("app");
    HostProcess node(peer_, {"node", target_}, Machine());
    ASSERT_EQ(node.WaitForExit(), 0) << node.output();
    const std::string name = After(node.output(), "node name of " + target_ + ": ");
    const std::string id = After(node.output(), "ktspeer: object id: ");
    ASSERT_FALSE(name.empty()) << node.output();

    Run network = Peer({"ls", "-l", target_, "%Network%"});
    ASSERT_EQ(network.code, 0) << network.output;
    const std::string host = Listed(network.output, "1027 " + name);
    ASSERT_GT(host.size(), 9u) << network.output;
    EXPECT_EQ(host.substr(9), id) << network.output << node.output();

    // The instance container is hidden from clients, but its path resolves.
    Run instances = Peer({"ls", "-l", target_, "%Network%/" + name + "/Instances"});
    ASSERT_EQ(instances.code, 0) << instances.output << TraceText("app");
    const std::string dtb = Listed(instances.output, "1280 dtb");
    ASSERT_GT(dtb.size(), 8u) << instances.output;
    const uint32_t flags = static_cast<uint32_t>(std::stoul(dtb.substr(0, 8), nullptr, 16));
    EXPECT_EQ(flags & 0xC0000000u, 0xC0000000u) << instances.output;
  }
};

TEST_F(RegistrationAgentTest, TheCatalogShowsTheRegisteredInstanceBelowTheNodesHost) {
  {
    HostProcess host = StartAgent("INIT,REGISTRAR");
    ASSERT_GT(host.pid(), 0);
    ASSERT_TRUE(AgentRuns()) << host.output();
    CheckRegistered();
    StopAgent(host);
  }
  // The same catalog again: the host is found through its node's link.
  fs::remove(root_ / "app" / "log" / "kttrace.txt");
  target_ = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  HostProcess host = StartAgent("INIT,REGISTRAR");
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();
  CheckRegistered();
  StopAgent(host);
}

}  // namespace
