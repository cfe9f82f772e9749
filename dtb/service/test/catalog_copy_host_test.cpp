// ktspeer copying objects in a running agent's catalog: hives and the hive
// map of a copy, the names of copies within their parent, a container with
// its grandchildren, copies refused into the source's own subtree, and a
// user, whose class is never copied.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

// The tests judge the agent by what separate ktspeer runs print, return or write to files, and by
// the agent's trace. The helpers use EXPECT because they return values, which ASSERT does not
// allow, so a failed run is reported and the test goes on.
class CatalogCopyHostTest : public CatalogPeerTest {
 protected:
  std::string Copy(const std::string& path, const std::string& parent) {
    Run run = Peer({"cp", target_, path, parent});
    EXPECT_EQ(run.code, 0) << run.output;
    return run.output;
  }
  // The ls lines (class and name) below path.
  std::string Listing(const std::string& path, bool recursive) {
    Run run = recursive ? Peer({"ls", "-R", target_, path}) : Peer({"ls", target_, path});
    EXPECT_EQ(run.code, 0) << run.output;
    // Cuts at the first status line of ktspeer and keeps the object lines before it. Without such
    // a line find gives npos and the whole output stays.
    return run.output.substr(0, run.output.find("ktspeer:"));
  }
  std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so callers check the exit code of the
    // run that writes it first.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CatalogCopyHostTest, ACopyCarriesItsHivesAndSubtreeAndIsNamedWithinItsParent) {
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output();
  Adds({{"Jobs", "769"},
        {"Jobs/Data", "769"},
        {"Jobs/Data/child", "769"},
        {"Jobs/Data/child/grandchild", "833"},
        {"Jobs/Data/other", "833"},
        {"Target", "769"}});
  std::string big(600000, 0);
  // The pattern repeats every 253 bytes: byte 36 is 252, byte 37 is 259 % 253 = 6. As 253 shares
  // no factor with a power of two, blocks of such a size that change places do not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 253);
  const std::pair<const char*, std::string> hives[] = {{"0", big}, {"7", "seven"}, {"4090", "x"}};
  for (const auto& [hive, content] : hives) {
    const fs::path file = root_ / (std::string("hive") + hive);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // ktspeer reads it.
    std::ofstream(file, std::ios::binary) << content;
    Run put = Peer({"hive", "put", target_, "Jobs/Data", hive, file.string()});
    ASSERT_EQ(put.code, 0) << put.output;
  }

  const std::string into = Copy("Jobs/Data", "Target");
  EXPECT_NE(into.find("ktspeer: copied Jobs/Data: object id {"), std::string::npos) << into;
  EXPECT_NE(into.find(" name Data\n"), std::string::npos) << into;
  for (const char* hive : {"0", "7"}) {
    const fs::path file = root_ / (std::string("copied") + hive);
    Run get = Peer({"hive", "get", target_, "Target/Data", hive, file.string()});
    ASSERT_EQ(get.code, 0) << get.output;
    EXPECT_EQ(Read(file), Read(root_ / (std::string("hive") + hive))) << hive;
  }
  const fs::path map = root_ / "map";
  Run get = Peer({"get", target_, "Target/Data", "0xA001010B", "@" + map.string()});
  ASSERT_EQ(get.code, 0) << get.output;
  const std::string bits = Read(map);
  ASSERT_GE(bits.size(), 512u);
  // Bits 0 and 7 are set for hives 0 and 7: 0x01 + 0x80 = 0x81. The next 511 bytes stand for
  // numbers 8 to 4095 and must be zero, so hive 4090 leaves no mark in the copy's map.
  EXPECT_EQ(static_cast<uint8_t>(bits[0]), 0x81u);
  EXPECT_EQ(bits.substr(1, 511), std::string(511, '\0'));
  EXPECT_EQ(Listing("Target/Data", true), Listing("Jobs/Data", true));
  // The literal text keeps two equally empty listings from passing, and shows grandchild listed
  // directly after its parent.
  EXPECT_EQ(Listing("Target/Data", true), "769 child\n833 grandchild\n833 other\n");

  // The source's own parent already holds the name Data, so the first copy gets a prefix and the
  // second a number as well. The newline in the searched text keeps the first check from matching
  // a numbered name.
  EXPECT_NE(Copy("Jobs/Data", "Jobs").find(" name Copy of Data\n"), std::string::npos);
  EXPECT_NE(Copy("Jobs/Data", "Jobs").find(" name Copy of Data (1)\n"), std::string::npos);
  EXPECT_EQ(Listing("Jobs", false), "769 Copy of Data\n769 Copy of Data (1)\n769 Data\n");
  StopAgent(host);
}

TEST_F(CatalogCopyHostTest, CopiesIntoTheSourceAreRefusedAndAUserIsNeverCopied) {
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output();
  Adds({{"Jobs", "769"}, {"Jobs/Data", "769"}, {"Jobs/Data/child", "769"}});
  // Taken before the refused copies and compared at the end, so an object left by a half-done copy
  // shows up.
  const std::string before = Listing("", true);
  ExpectStatus(Peer({"cp", target_, "Jobs/Data", "Jobs/Data"}), "1036");
  ExpectStatus(Peer({"cp", target_, "Jobs/Data", "Jobs/Data/child"}), "1036");
  EXPECT_NE(TraceText("app").find("Dtb: Unable to copy object "), std::string::npos);

  // The default user's class is not copied: no copy, and the copy's
  // would-be name does not log in.
  const std::string users = Listing("Security", false);
  Run user = Peer({"cp", target_, "Security/admin", "Security"});
  // Skipping the user is not an error to ktspeer: it exits with 0, and only its message and the
  // unchanged listing tell that nothing was copied.
  EXPECT_EQ(user.code, 0) << user.output;
  EXPECT_NE(user.output.find("ktspeer: Security/admin is not copied"), std::string::npos)
      << user.output;
  EXPECT_EQ(Listing("Security", false), users);
  EXPECT_EQ(Listing("", true), before);
  HostProcess login(peer_, {"catalog", "login", target_, "Copy of admin", "KTAGENT1"}, Machine());
  EXPECT_NE(login.WaitForExit(), 0) << login.output();
  StopAgent(host);
}

}  // namespace
