// A running agent with the volume agent loads its catalog from scans: ls
// shows at each level what the scan lists, a load waits for its interval
// unless forced, and a forced load follows what was added and removed on
// the drive but keeps what the catalog stamped.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogLoadHostTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const fs::path data = fs::path(Machine()) / "C" / "data";
    fs::create_directories(data / "sub");
    fs::create_directories(data / "gone");
    std::ofstream(data / "a.txt") << "a";
    std::ofstream(data / "gone" / "inner.txt") << "i";
  }

  // The names "ktspeer scan" lists below the path ("/" the host).
  std::set<std::string> Scanned(const std::string& path) {
    HostProcess scan(peer_, {"scan", target_, path}, Machine());
    EXPECT_EQ(scan.WaitForExit(), 0) << scan.output();
    std::set<std::string> names;
    std::istringstream lines(scan.output());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" class ");
      if (line.rfind("ktspeer: ", 0) == 0 && at != std::string::npos)
        names.insert(line.substr(9, at - 9));
    }
    return names;
  }
  // The names "ktspeer catalog ls" lists below the host's path.
  std::set<std::string> Listed(const std::string& path) {
    Run ls = Peer({"ls", target_, Host(path)});
    EXPECT_EQ(ls.code, 0) << ls.output;
    std::set<std::string> names;
    std::istringstream lines(ls.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos && line.rfind("ktspeer:", 0) != 0)
        names.insert(line.substr(space + 1));
    }
    return names;
  }
  std::string Host(const std::string& path) const {
    return "%Network%/" + node_ + (path.empty() ? "" : "/" + path);
  }
  void Load(const std::string& path) {
    Run load = Peer({"load", target_, Host(path), "--force"});
    ASSERT_EQ(load.code, 0) << load.output;
  }

  std::string node_;
};

TEST_F(CatalogLoadHostTest, ListingsFollowTheScansAndForcedLoadsFollowTheDrive) {
  HostProcess host = StartAgent("INIT,REGISTRAR");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_TRUE(WaitForTrace("app", "Reg: Registration completed")) << TraceText("app");
  HostProcess node(peer_, {"node", target_}, Machine());
  ASSERT_EQ(node.WaitForExit(), 0) << node.output();
  const std::string marker = "node name of " + target_ + ": ";
  const size_t at = node.output().find(marker);
  ASSERT_NE(at, std::string::npos) << node.output();
  node_ = node.output().substr(at + marker.size());
  node_ = node_.substr(0, node_.find('\n'));

  const struct {
    const char* catalog;
    const char* scan;
  } levels[] = {
      {"", "/"},
      {"File Systems", "/File Systems"},
      {"File Systems/C:", "/File Systems/C:"},
      {"File Systems/C:/data", "/File Systems/C:/data"},
  };
  for (const auto& level : levels) {
    SCOPED_TRACE(level.catalog);
    const std::set<std::string> scanned = Scanned(level.scan);
    EXPECT_FALSE(scanned.empty());
    EXPECT_EQ(Listed(level.catalog), scanned) << TraceText("app");
  }

  // Not due yet: the new file waits for a forced load.
  const fs::path data = fs::path(Machine()) / "C" / "data";
  std::ofstream(data / "new.txt") << "n";
  const std::string folder = "File Systems/C:/data";
  EXPECT_EQ(Listed(folder).count("new.txt"), 0u);
  Load(folder);
  EXPECT_EQ(Listed(folder).count("new.txt"), 1u);

  // A folder gone from the drive goes with its subtree; a stamped child
  // the catalog added stays.
  EXPECT_EQ(Listed(folder + "/gone"), std::set<std::string>{"inner.txt"});
  Adds({{Host(folder + "/stamped"), "560"}});
  fs::remove_all(data / "gone");
  Load(folder);
  const std::set<std::string> after = Listed(folder);
  EXPECT_EQ(after.count("gone"), 0u);
  EXPECT_EQ(after.count("stamped"), 1u);
  EXPECT_EQ(after.count("a.txt"), 1u);
  Run inner = Peer({"ls", target_, Host(folder + "/gone/inner.txt")});
  ExpectStatus(inner, "64");
  StopAgent(host);
}

}  // namespace
