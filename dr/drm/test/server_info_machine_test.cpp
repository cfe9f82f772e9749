// The server info of a machine with disk images: what collection keeps
// (fixed disks and volumes) and leaves out (USB, removable, folder
// drives), checked against what sgdisk and sfdisk read in the images, and
// ktdrtest's file form read back and written again byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "dr/drm/test/support/dr_machine.h"
#include "dr/drm/y_server_info_manager.h"
#include "model_fixture.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using drm_test::ReadHostFile;
using TQ::DR::YServerInfoContext;
using TQ::DR::YServerInfoManager;

std::string Root() { return LibraryMachine::root().string(); }

class ServerInfoMachine : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  // The machine files must exist before the reload, and the library must run before the ESP is
  // looked up and mounted. The tests compare against the volume stored in Esp(), so it has to be
  // filled here, once for the suite.
  static void SetUpTestSuite() {
    LibraryMachine::Create("ServerInfoMachine");
    dr_machine::MakeFiles(Root());
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    Esp() = dr_machine::Volume("ESP");
    dr_machine::MountAndSetSystemPartition();
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // Returns a reference to a function-local static, so the value assigned during suite setup is
  // the one that the tests read later.
  static platform::MachineVolume& Esp() {
    static platform::MachineVolume esp;
    return esp;
  }

  YServerInfoManager manager_;
};

TEST_F(ServerInfoMachine, CollectionKeepsTheFixedDisksAndVolumesAsTheToolsSeeThem) {
  TraceCapture trace({DR_TRACE});
  YServerInfoContext model;
  manager_.LoadFromSystem(model);
  EXPECT_TRUE(trace.Contains("  Number of disks: 2"));
  EXPECT_EQ(model.GetSystemRoot(), "C:\\Windows");
  // The boot path is the volume name of the ESP, not a drive letter path.
  EXPECT_EQ(std::string(model.GetBootPath().c_str()), platform::VolumeName(Esp()));

  const std::string text = manager_.SaveAsXmlString(model).c_str();
  const std::string path = Root() + "/string.xml";
  // The temporary stream closes at the end of this statement, so xmllint reads a complete file. It
  // judges the text independently of the TinyXML parse that follows.
  std::ofstream(path) << text;
  ToolOutput("xmllint --noout '" + path + "'");
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* root = document.RootElement();

  std::vector<std::string> indexes;
  for (const TiXmlElement* d = root->FirstChildElement("disk"); d;
       d = d->NextSiblingElement("disk"))
    indexes.push_back(d->Attribute("index"));
  // Comparing the whole list checks the order as well, and shows that no further disk was written.
  EXPECT_EQ(indexes, (std::vector<std::string>{"0", "1"}));

  // Disk 0 against sgdisk's and sfdisk's view of its image.
  const TiXmlElement* gpt = root->FirstChildElement("disk");
  const DumpedTable gptTable = SfdiskDump(DiskImagePath(Root(), 0));
  EXPECT_STREQ(gpt->Attribute("gptId"), gptTable.labelId.c_str());
  const TiXmlElement* part = gpt->FirstChildElement("partition");
  // Walks the sfdisk partitions and the XML elements side by side, so both must be in the same
  // order. The assertion stops the test if the elements run out first, before a null pointer is
  // used. sfdisk counts in sectors and the document in bytes, hence the factor 512: a start of
  // 2048 would be 1048576. Types, ids and names must match in letter case too.
  for (const DumpedPartition& p : gptTable.partitions) {
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::stoull(part->Attribute("offset")), p.start * 512);
    EXPECT_EQ(std::stoull(part->Attribute("length")), p.size * 512);
    EXPECT_STREQ(part->Attribute("type"), p.type.c_str());
    EXPECT_STREQ(part->Attribute("id"), p.uuid.c_str());
    EXPECT_STREQ(part->Attribute("name"), p.name.c_str());
    part = part->NextSiblingElement("partition");
  }
  EXPECT_NE(ToolOutput("sgdisk -p '" + DiskImagePath(Root(), 0) + "'").find(gptTable.labelId),
            std::string::npos);

  // Disk 1's signature and its active partition.
  const TiXmlElement* mbr = gpt->NextSiblingElement("disk");
  // The signature is written in decimal: std::stoul reads base 10 here, and 0x0badcafe is
  // 195939070.
  EXPECT_EQ(std::stoul(mbr->Attribute("mbrSignature")), 0x0badcafeul);
  const DumpedTable mbrTable = SfdiskDump(DiskImagePath(Root(), 1));
  const TiXmlElement* first = mbr->FirstChildElement("partition");
  EXPECT_EQ(std::stoull(first->Attribute("offset")), mbrTable.partitions[0].start * 512);
  EXPECT_STREQ(first->Attribute("bootIndicator"), "1");
  EXPECT_STREQ(first->Attribute("type"), "7");

  // A volume is filed under its first mount path, or under its GUID path when it has none. The ESP
  // is expected under its GUID path, which means that its mount is not in the document.
  std::map<std::string, std::string> mounts;  // mount path or GUID path, per volume
  for (const TiXmlElement* v = root->FirstChildElement("volume"); v;
       v = v->NextSiblingElement("volume")) {
    const TiXmlElement* m = v->FirstChildElement("mountPoint");
    mounts[m ? m->Attribute("path") : v->Attribute("guid")] = v->Attribute("guid");
  }
  // Four entries are the three mounted volumes plus the ESP, so any other volume collected under a
  // path of its own would raise the count.
  EXPECT_EQ(mounts.size(), 4u);
  for (const char* kept : {"C:\\", "E:\\", "C:\\Mnt\\Data\\"})
    EXPECT_EQ(mounts.count(kept), 1u) << kept;
  EXPECT_EQ(mounts.count(platform::VolumeName(Esp())), 1u);
}

// Runs the tool against this suite's machine and returns its exit code, which the test compares
// with 0, 18 and 2.
int Ktdrtest(const std::string& arguments, std::string* output) {
  return dr_machine::RunKtdrtest(Root(), arguments, output);
}

TEST_F(ServerInfoMachine, KtdrtestSavesTheFileFormAndShowWritesItAgainUnchanged) {
  const std::string file = Root() + "/C/saved/serverinfo.xml";
  const std::string out = Root() + "/C/saved/again.xml";
  std::string output;
  ASSERT_EQ(Ktdrtest("save '" + file + "'", &output), 0) << output;
  const std::string bytes = ReadHostFile(file);
  // Calling rfind with position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n", 0), 0u);
  // The first LF must sit right behind the first CR. The declaration has 39 characters, so CR is
  // at 39 and LF at 40. A bare LF earlier in the file would break the equality.
  EXPECT_EQ(bytes.find('\n', 0), bytes.find("\r\n", 0) + 1);
  ToolOutput("xmllint --noout '" + file + "'");

  output.clear();
  ASSERT_EQ(Ktdrtest("show '" + file + "' --save '" + out + "'", &output), 0) << output;
  EXPECT_NE(output.find("systemRoot C:\\Windows"), std::string::npos) << output;
  EXPECT_NE(output.find("bootPath " + platform::VolumeName(Esp())), std::string::npos) << output;
  EXPECT_NE(output.find("disk 1 style 0 size 67108864 bus 11"), std::string::npos) << output;
  EXPECT_NE(output.find("  mountPoint C:\\Mnt\\Data\\"), std::string::npos) << output;
  // The trailing space keeps the search from matching a longer index such as 20.
  EXPECT_EQ(output.find("disk 2 "), std::string::npos) << output;
  // The tool has read the file into a model and written it out again, so equal bytes show that
  // neither step loses or reorders anything in this document.
  EXPECT_EQ(ReadHostFile(out), bytes);

  output.clear();
  // A file that does not exist gives exit code 18, while an unknown command gives 2.
  EXPECT_EQ(Ktdrtest("show '" + Root() + "/missing.xml'", &output), 18) << output;
  output.clear();
  EXPECT_EQ(Ktdrtest("frobnicate", &output), 2) << output;
}

}  // namespace
