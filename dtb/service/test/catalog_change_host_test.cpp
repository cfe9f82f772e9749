// ktspeer changing a running agent's catalog: moves refused into the
// object's own subtree or a non-container, a move to the current parent
// that writes nothing to the database folder, collisions and numbered
// names, renames, the root refused, a property deleted alone, and an
// object's hive files gone from the database folder with it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogChangeHostTest : public CatalogPeerTest {
 protected:
  // The names ls shows below the path.
  std::set<std::string> Names(const std::string& path) {
    Run run = Peer({"ls", target_, path});
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(run.code, 0) << run.output;
    // A set, so the comparisons do not depend on the order of the listing.
    std::set<std::string> names;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
      if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])))
        names.insert(line.substr(line.find(' ') + 1));
    return names;
  }
  fs::path Database() const { return root_ / "app" / "database"; }
  // Every file of the database folder with its content.
  std::map<std::string, std::string> DatabaseContent() const {
    // Keyed by file name, so an added, removed or changed file makes two snapshots differ.
    std::map<std::string, std::string> content;
    for (const auto& entry : fs::directory_iterator(Database())) {
      std::ifstream in(entry.path(), std::ios::binary);
      content[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return content;
  }
  std::set<std::string> HiveFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Database())) {
      const std::string name = entry.path().filename().string();
      // A search pinned to position 0 tests for the prefix, and the space belongs to it.
      if (name.rfind("hive ", 0) == 0 || name.rfind("rhive ", 0) == 0) names.insert(name);
    }
    return names;
  }
};

// The refused moves come first and must leave the tree as it was, since the later moves rely on
// the same objects.
TEST_F(CatalogChangeHostTest, MovesAreRefusedInsideTheirSubtreeAndNumberedWhenAsked) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();
  // The name itself is accepted, but a number such as " (1)" would bring it to 251 characters. The
  // --unique move below therefore still ends with the collision status 62.
  const std::string longName(247, 'n');
  // Parents stand before their children. Both x and the long name exist in the root and in b,
  // which sets up the collisions.
  Adds({{"a", "1538"},
        {"a/child", "1538"},
        {"a/child/grand", "1538"},
        {"b", "1538"},
        {"b/x", "1538"},
        {"x", "1538"},
        {"file", "1539"},
        {longName, "1538"},
        {"b/" + longName, "1538"}});
  // Moving a below its own grandchild, or into itself, would cut it off from the root; both give
  // 1036.
  ExpectStatus(Peer({"mv", target_, "a", "a/child/grand"}), "1036");
  ExpectStatus(Peer({"mv", target_, "a", "a"}), "1036");
  // The target has class 1539, which takes no children.
  ExpectStatus(Peer({"mv", target_, "a", "file"}), "1004");
  ExpectStatus(Peer({"mv", target_, "x", "b"}), "62");
  ExpectStatus(Peer({"mv", target_, longName, "b", "--unique"}), "62");
  EXPECT_EQ(Names("a"), (std::set<std::string>{"child"}));

  // To where it is: nothing reaches the database folder.
  const auto before = DatabaseContent();
  Run same = Peer({"mv", target_, "a/child", "a"});
  ASSERT_EQ(same.code, 0) << same.output;
  // EXPECT_TRUE keeps a failure from printing the binary content of the files.
  EXPECT_TRUE(DatabaseContent() == before);

  Run unique = Peer({"mv", target_, "x", "b", "--unique"});
  ASSERT_EQ(unique.code, 0) << unique.output;
  // The plain name is taken in b, so the moved object gets the first number.
  EXPECT_EQ(Names("b"), (std::set<std::string>{"x", "x (1)", longName}));
  Run moved = Peer({"mv", target_, "a", "b"});
  ASSERT_EQ(moved.code, 0) << moved.output;
  // The subtree went along: grand is still found below child, now under b.
  EXPECT_EQ(Names("b/a/child"), (std::set<std::string>{"grand"}));
  EXPECT_EQ(Names("").count("a"), 0u);
  StopAgent(host);
}

// Covers renames first, then single properties, and last the removal of a subtree with hives in
// it.
TEST_F(CatalogChangeHostTest, RenamesDeletesAndPropertiesThroughThePeer) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();
  Adds({{"t", "1539"}, {"c", "1538"}, {"c/k0", "1539"}, {"c/k1", "1538"}, {"c/k1/deep", "1539"}});
  ExpectStatus(Peer({"rename", target_, "t", ""}), "36");
  // An object's own name does not count as a collision.
  Run same = Peer({"rename", target_, "t", "t"});
  ASSERT_EQ(same.code, 0) << same.output;
  Run renamed = Peer({"rename", target_, "t", "renamed"});
  ASSERT_EQ(renamed.code, 0) << renamed.output;
  EXPECT_EQ(Names("").count("renamed"), 1u);
  EXPECT_EQ(Names("").count("t"), 0u);

  // Three neighbouring properties: after the middle one is deleted, both others must still be
  // readable.
  for (const char* property : {"0x10010115", "0x10010116", "0x10010117"}) {
    Run put = Peer({"put", target_, "renamed", property, "value"});
    ASSERT_EQ(put.code, 0) << put.output;
  }
  Run rmprop = Peer({"rmprop", target_, "renamed", "0x10010116"});
  ASSERT_EQ(rmprop.code, 0) << rmprop.output;
  ExpectStatus(Peer({"get", target_, "renamed", "0x10010116"}), "64");
  for (const char* property : {"0x10010115", "0x10010117"}) {
    Run get = Peer({"get", target_, "renamed", property});
    EXPECT_EQ(get.code, 0) << property << ": " << get.output;
  }

  // The empty path names the root, whose removal is refused with 3.
  ExpectStatus(Peer({"rm", target_, ""}), "3");
  // The folder may hold other hive files already, so the test compares with this set instead of
  // expecting none.
  const std::set<std::string> before = HiveFiles();
  const fs::path content = root_ / "hive content";
  std::ofstream(content, std::ios::binary) << "hive content";
  // The hives belong to an object two levels below c, so removing c has to reach down to them.
  // Each hive number adds one file, hence the size + 2.
  for (const char* hive : {"0", "4090"}) {
    Run put = Peer({"hive", "put", target_, "c/k1/deep", hive, content.string()});
    ASSERT_EQ(put.code, 0) << put.output;
  }
  ASSERT_EQ(HiveFiles().size(), before.size() + 2);
  Run rm = Peer({"rm", target_, "c"});
  ASSERT_EQ(rm.code, 0) << rm.output;
  EXPECT_EQ(Names("").count("c"), 0u);
  // Equal sets show that both new files are gone and that no other hive file went with them.
  EXPECT_EQ(HiveFiles(), before);
  ExpectStatus(Peer({"ls", target_, "c/k1"}), "64");
  StopAgent(host);
}

}  // namespace
