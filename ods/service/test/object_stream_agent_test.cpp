// ktspeer streaming one catalog object's data through the class layer's
// object stream against a running agent: an object of the test driver's
// class read to a file and checked with md5sum, and a file written to it
// that the driver keeps, checked with cmp.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "ods/service/test/support/ods_agent.h"
#include "sup/test/support/shell_output.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
// A catalog class that may sit right below a host; the test driver serves
// it.
constexpr char kClass[] = "1569";

class ObjectStreamAgentTest : public OdsAgentTest {
 protected:
  // The agent's own node below %Network%.
  std::string NodeName() {
    const Run hosts = Peer({"ls", target_, "%Network%"});
    std::istringstream lines(hosts.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("1027 ", 0) == 0) return line.substr(5);
    ADD_FAILURE() << hosts.output;
    return "";
  }
  // The object of the driver's class that its scan of the node lists,
  // so that the node's load keeps it; its display path.
  std::string AddObject() {
    const std::string node = NodeName();
    const Run add = Peer({"add", target_, "%Network%/" + node + "/odt1-0", kClass});
    EXPECT_EQ(add.code, 0) << add.output;
    return "%Network%\\" + node + "\\odt1-0";
  }
  // The driver's bytes of stream s: byte i is (i / 7 + s) * 31.
  static std::string Bytes(uint64_t size, uint32_t s) {
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) bytes[i] = char(uint8_t((i / 7 + s) * 31));
    return bytes;
  }
  std::string Md5Of(const std::string& bytes, const std::string& name) {
    const fs::path file = root_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string out = ShellOutput("md5sum '" + file.string() + "'");
    return out.substr(0, out.find(' '));
  }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ObjectStreamAgentTest, SavesAnObjectsStreamsAndSendsAFileToIt) {
  Script(std::string("classes=") + kClass + "\nentries=1\nentryClass=" + kClass +
         "\nstreams=3145728,1048577\n");
  HostProcess host = StartAgent("INIT,ODS,ODSOBJECT");
  ASSERT_TRUE(AgentRuns()) << host.output();
  const std::string path = AddObject();

  const fs::path saved = root_ / "saved";
  const Run save = Ktspeer({"stream", target_, path, "--save", saved.string()});
  ASSERT_EQ(save.code, 0) << save.output << TraceText("app");
  const std::string first = Bytes(3145728, 0), second = Bytes(1048577, 1);
  EXPECT_NE(
      save.output.find("ktspeer: physical stream 0: 3145728 bytes, md5 " + Md5Of(first, "first")),
      std::string::npos)
      << save.output;
  EXPECT_NE(
      save.output.find("ktspeer: physical stream 1: 1048577 bytes, md5 " + Md5Of(second, "second")),
      std::string::npos)
      << save.output;
  EXPECT_NE(save.output.find("ktspeer: buffer of logical stream 0, physical stream 0: "),
            std::string::npos)
      << save.output;
  // The file holds the data streams in order.
  EXPECT_TRUE(Read(saved) == first + second);

  // More than the 32 buffers; the close follows the last write at once.
  std::string sent(40 * kMiB + 3, '\0');
  std::mt19937 random(7);
  for (char& c : sent) c = char(random());
  const fs::path outgoing = root_ / "outgoing";
  std::ofstream(outgoing, std::ios::binary) << sent;
  fs::remove(root_ / "machine" / "odt" / "odt1.log");
  const Run send = Ktspeer({"stream", target_, path, "--send", outgoing.string()});
  ASSERT_EQ(send.code, 0) << send.output << TraceText("app");
  EXPECT_NE(send.output.find("ktspeer: sent 41943043 bytes"), std::string::npos) << send.output;
  const fs::path kept = root_ / "machine" / "odt" / "odt1.out";
  EXPECT_EQ(ShellOutput("cmp '" + outgoing.string() + "' '" + kept.string() + "' && echo same"),
            "same\n");
  const auto opcodes = Opcodes();
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "06000003"), 1) << opcodes.size();
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "06000007"), 1) << opcodes.size();
  StopAgent(host);
}

TEST_F(ObjectStreamAgentTest, AFailedReadIsReportedWithItsLevelCodeAndFunction) {
  Script(std::string("classes=") + kClass + "\nentries=1\nentryClass=" + kClass +
         "\nstreams=1048576\nfail=0x6000004:" + kClass + ":7\n");
  HostProcess host = StartAgent();
  ASSERT_TRUE(AgentRuns()) << host.output();
  const std::string path = AddObject();
  const Run save = Ktspeer({"stream", target_, path, "--save", (root_ / "saved").string()});
  EXPECT_EQ(save.code, 1) << save.output;
  EXPECT_NE(save.output.find("ktspeer: stream failed: level 24, code 7, "
                             "ODS::YEntOdsObject::Run_Backup"),
            std::string::npos)
      << save.output;
  StopAgent(host);
}

}  // namespace
