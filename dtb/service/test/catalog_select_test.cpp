// ktspeer adding a tree to a running agent's catalog, selecting in it (the
// marks of the selected folder, what lies below it and above it, the
// selection list, a path that is not there) and walking a subtree.
#include <gtest/gtest.h>

#include <sstream>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogSelectTest : public CatalogPeerTest {
 protected:
  // The marks select printed for a path ("" when it printed none).
  static std::string Marks(const std::string& output, const std::string& path) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
      if (line.size() > 9 && line.substr(9) == path) return line.substr(0, 8);
    return "";
  }
};

TEST_F(CatalogSelectTest, PeerAddsATreeAndSeesTheMarksOfItsSelection) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();

  const std::string hostPath = "%Network%/testhost", p = hostPath + "/P", f = p + "/F";
  const std::pair<std::string, const char*> tree[] = {{hostPath, "1027"}, {p, "1815"},
                                                      {f, "1538"},        {f + "/a", "1539"},
                                                      {f + "/b", "1539"}, {f + "/c", "1539"}};
  for (const auto& [path, classId] : tree) {
    Run add = Peer({"add", target_, path, classId});
    ASSERT_EQ(add.code, 0) << add.output;
  }

  Run select = Peer({"select", target_, f, f, "-" + f + "/b"});
  ASSERT_EQ(select.code, 0) << select.output;
  EXPECT_EQ(Marks(select.output, p), "08000000") << select.output;
  EXPECT_EQ(Marks(select.output, f), "0c000000") << select.output;
  EXPECT_EQ(Marks(select.output, f + "/a"), "04000000") << select.output;
  EXPECT_EQ(Marks(select.output, f + "/b"), "00000000") << select.output;
  EXPECT_EQ(Marks(select.output, f + "/c"), "04000000") << select.output;
  // F twice is one entry; b's deselection the other.
  EXPECT_NE(select.output.find("ktspeer: 2 selection entries"), std::string::npos) << select.output;

  Run missing = Peer({"select", target_, f + "/none"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("status 64"), std::string::npos) << missing.output;
  Run badClass = Peer({"add", target_, f + "/d", "many"});
  EXPECT_EQ(badClass.code, 2) << badClass.output;

  StopAgent(host);
}

TEST_F(CatalogSelectTest, PeerWalksASubtreeContainersBeforeTheirChildren) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();

  const std::string a = "%Network%/testhost/A";
  const std::pair<std::string, const char*> tree[] = {{"%Network%/testhost", "1027"},
                                                      {a, "1538"},
                                                      {a + "/B", "1538"},
                                                      {a + "/B/c", "1539"},
                                                      {a + "/d", "1539"}};
  for (const auto& [path, classId] : tree) {
    Run add = Peer({"add", target_, path, classId});
    ASSERT_EQ(add.code, 0) << add.output;
  }
  Run walk = Peer({"ls", "-R", target_, a});
  ASSERT_EQ(walk.code, 0) << walk.output;
  EXPECT_EQ(walk.output.substr(0, walk.output.find("ktspeer:")), "1538 B\n1539 c\n1539 d\n")
      << walk.output;

  StopAgent(host);
}

}  // namespace
