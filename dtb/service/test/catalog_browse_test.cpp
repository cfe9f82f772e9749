// ktspeer browsing a running agent's catalog: listing children by path,
// property values through files, refused values, and hive content put and
// got back, each as its own ktspeer run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogBrowseTest : public CatalogPeerTest {
 protected:
  // The class ids of ls's lines, in order.
  static std::vector<uint32_t> Classes(const std::string& output, std::string* firstName) {
    std::vector<uint32_t> classes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // Only lines that begin with a digit describe an object; others are passed over.
      if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
      const size_t space = line.find(' ');
      classes.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, space))));
      // The name is everything after the first space, so names with spaces stay whole.
      if (firstName && classes.size() == 1) *firstName = line.substr(space + 1);
    }
    return classes;
  }

  std::string Temp(const std::string& name) const { return (root_ / name).string(); }
  static void WriteFile(const std::string& path, const std::string& content) {
    // Binary mode keeps every byte as it is, and the temporary stream is closed when the statement
    // ends, before a peer reads the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Each Peer call is a run of its own, so what a later call reads back must have been kept by the
// agent. The steps build on each other: the first listing yields the path that the others use.
TEST_F(CatalogBrowseTest, PeerListsPutsAndGetsThroughASession) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();

  Run root = Peer({"ls", target_});
  ASSERT_EQ(root.code, 0) << root.output;
  std::string security;
  // Also takes the name of the first object listed, the one of class 624.
  EXPECT_EQ(Classes(root.output, &security), (std::vector<uint32_t>{624, 768, 1025}))
      << root.output;
  Run users = Peer({"ls", target_, security});
  ASSERT_EQ(users.code, 0) << users.output;
  EXPECT_EQ(Classes(users.output, nullptr), (std::vector<uint32_t>{625, 626})) << users.output;
  // A path macro may begin the path: the service maps it as a display path.
  Run macro = Peer({"ls", target_, "%security%"});
  ASSERT_EQ(macro.code, 0) << macro.output;
  EXPECT_EQ(macro.output, users.output);
  Run missing = Peer({"ls", target_, security + "/no such name"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("status 64"), std::string::npos) << missing.output;

  // One byte over the accepted length: the first 12000 bytes are stored, all 12001 are refused
  // with 1006. Since 13 is odd, the pattern runs through all 256 byte values before it repeats.
  std::string value(12001, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 13 + 1);
  WriteFile(Temp("value"), value.substr(0, 12000));
  WriteFile(Temp("long"), value);
  Run put = Peer({"put", target_, security, "0x10000001", "@" + Temp("value")});
  ASSERT_EQ(put.code, 0) << put.output;
  Run get = Peer({"get", target_, security, "0x10000001", "@" + Temp("back")});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(Temp("back")), value.substr(0, 12000));
  // The last two rows send the very file that was accepted above, so it is the property that is
  // refused there, not the length.
  struct {
    const char* property;
    std::string file;
    const char* status;
  } refused[] = {{"0x10000002", Temp("long"), "status 1006"},
                 {"0x40000001", Temp("value"), "status 1006"},
                 {"0x08000001", Temp("value"), "status 64"}};
  for (const auto& row : refused) {
    Run run = Peer({"put", target_, security, row.property, "@" + row.file});
    EXPECT_EQ(run.code, 1) << row.property;
    EXPECT_NE(run.output.find(row.status), std::string::npos) << run.output;
  }
  // The refused put must have stored nothing.
  Run stored = Peer({"get", target_, security, "0x08000001"});
  EXPECT_NE(stored.output.find("status 64"), std::string::npos) << stored.output;

  std::string hive(40000, '\0');
  // The i / 300 term shifts the pattern slowly; without it, blocks a multiple of 256 bytes apart
  // would be equal and a mix-up would go unseen. At i = 300 the byte is 2100 + 1 = 2101, cut to
  // 53.
  for (size_t i = 0; i < hive.size(); ++i) hive[i] = static_cast<char>(i * 7 + i / 300);
  WriteFile(Temp("hive"), hive);
  Run hivePut = Peer({"hive", "put", target_, security, "3", Temp("hive")});
  ASSERT_EQ(hivePut.code, 0) << hivePut.output;
  Run hiveGet = Peer({"hive", "get", target_, security, "3", Temp("hive back")});
  ASSERT_EQ(hiveGet.code, 0) << hiveGet.output;
  EXPECT_EQ(ReadFile(Temp("hive back")), hive);
  // Hive number 4096 is refused with 36, where number 3 worked.
  Run badHive = Peer({"hive", "get", target_, security, "4096", Temp("none")});
  EXPECT_EQ(badHive.code, 1);
  EXPECT_NE(badHive.output.find("status 36"), std::string::npos) << badHive.output;

  StopAgent(host);
}

}  // namespace
