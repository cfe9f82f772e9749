// "ktspeer restore" against the volume agent in ktwinsvc: its words, and a
// restore of what the store does not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class VamRestoreCommandTest : public CatalogPeerTest {
 protected:
  struct Run {
    int code;
    std::string output;
  };
  Run Restore(std::vector<std::string> args) {
    args.insert(args.begin(), "restore");
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }
};

// Words that name no restore: the usage (2), and nothing is sent.
TEST_F(VamRestoreCommandTest, WordsThatNameNoRestoreGiveTheUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {target_},
      {target_, "C:", "D:"},
      {target_, "C:", "--to"},
      {target_, "C:", "--store"},
      {target_, "data"},
      {target_, "C:data"},
      {target_, "C:\\a\\\\b"},
      {target_, "C:", "--to", "r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    const Run run = Restore(row);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_EQ(run.output.find("logged in"), std::string::npos) << run.output;
  }
}

// A drive the store holds no backup of is refused before the agent is
// asked anything.
TEST_F(VamRestoreCommandTest, ADriveTheStoreDoesNotHoldFailsBeforeTheAgentIsAsked) {
  fs::create_directories(root_ / "store");
  const Run run = Restore({"127.0.0.1:1", "C:\\data", "--store", (root_ / "store").string()});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("C:\\data"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("cannot connect"), std::string::npos) << run.output;
}

}  // namespace
