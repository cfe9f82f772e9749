// The disaster-recovery object backed up through ktwinsvc by "ktspeer vam"
// on a machine with disk images: the object's road ends cleanly, no file
// is sent, and its object XML ends with the server info of the fixed
// disks and volumes, which ktdrtest writes to a file the same way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dr/drm/test/support/dr_machine.h"
#include "dtb/service/test/support/catalog_agent.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

class DrObjectBackupTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    fs::create_directories(Machine());
    dr_machine::MakeFiles(Machine());
    // The mount and the registry value go into the machine root before
    // the agent starts.
    setenv("KT_MACHINE", Machine().c_str(), 1);
    platform::ReloadMachine();
    dr_machine::MountAndSetSystemPartition();
  }

  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }

  // The element printed without its time stamp.
  static std::string WithoutTimeStamp(const TiXmlElement* element) {
    TiXmlElement copy(*element);
    copy.RemoveAttribute("timeStamp");
    TiXmlPrinter printer;
    copy.Accept(&printer);
    return printer.CStr();
  }

  int Ktdrtest(const std::string& arguments, std::string* output) {
    return dr_machine::RunKtdrtest(Machine(), arguments, output);
  }
  // The object XML in xml passes xmllint and ends with the server info of
  // disks 0 and 1 and of C:, E:, the ESP and the folder-mounted volume, as
  // sfdisk reads the images and as ktdrtest writes it to a file.
  void CheckObjectXml(const std::string& xml) {
    ToolOutput("xmllint --noout '" + xml + "'");
    TiXmlDocument document;
    ASSERT_TRUE(document.LoadFile(xml.c_str())) << xml;
    const TiXmlNode* last = document.RootElement()->LastChild();
    ASSERT_NE(last, nullptr);
    const TiXmlElement* info = last->ToElement();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Value(), "serverInfo");
    EXPECT_STREQ(info->Attribute("systemRoot"), "C:\\Windows");
    EXPECT_EQ(std::string(info->Attribute("bootPath")),
              platform::VolumeName(dr_machine::Volume("ESP")));
    std::vector<std::string> disks, volumes;
    for (const TiXmlElement* d = info->FirstChildElement("disk"); d;
         d = d->NextSiblingElement("disk"))
      disks.push_back(d->Attribute("index"));
    for (const TiXmlElement* v = info->FirstChildElement("volume"); v;
         v = v->NextSiblingElement("volume")) {
      const TiXmlElement* mount = v->FirstChildElement("mountPoint");
      volumes.push_back(mount ? mount->Attribute("path") : v->Attribute("guid"));
    }
    EXPECT_EQ(disks, (std::vector<std::string>{"0", "1"}));
    std::sort(volumes.begin(), volumes.end());
    std::vector<std::string> expected = {"C:\\", "C:\\Mnt\\Data\\", "E:\\",
                                         platform::VolumeName(dr_machine::Volume("ESP"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(volumes, expected);
    // Disk 1's signature and partitions as sfdisk reads them.
    const TiXmlElement* mbr = info->FirstChildElement("disk")->NextSiblingElement("disk");
    EXPECT_EQ(std::stoul(mbr->Attribute("mbrSignature")), 0x0badcafeul);
    const DumpedTable table = SfdiskDump(DiskImagePath(Machine(), 1));
    const TiXmlElement* partition = mbr->FirstChildElement("partition");
    for (const DumpedPartition& p : table.partitions) {
      ASSERT_NE(partition, nullptr);
      EXPECT_EQ(std::stoull(partition->Attribute("offset")), p.start * 512);
      EXPECT_EQ(std::stoull(partition->Attribute("length")), p.size * 512);
      partition = partition->NextSiblingElement("partition");
    }

    // ktdrtest on the same machine: the same element in the file form.
    const std::string file = (fs::path(Machine()) / "C" / "dr" / "serverinfo.xml").string();
    std::string output;
    ASSERT_EQ(Ktdrtest("save '" + file + "'", &output), 0) << output;
    ToolOutput("xmllint --noout '" + file + "'");
    TiXmlDocument saved;
    ASSERT_TRUE(saved.LoadFile(file.c_str()));
    EXPECT_EQ(WithoutTimeStamp(saved.RootElement()), WithoutTimeStamp(info));
  }
};

TEST_F(DrObjectBackupTest, ARawObjectRoadCarriesTheServerInfoInTheObjectXml) {
  HostProcess host = StartAgent("INIT,DR,VAM_OBJECT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const std::string xml = (fs::path(Machine()) / "object.xml").string();
  HostProcess vam(peer_, {"vam", target_, "System State/Disaster Recovery", "--save", xml},
                  Machine());
  const int code = vam.WaitForExit();
  const std::string out = vam.output();
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Has(out, ":object:xml:Offset-")) << out;
  EXPECT_FALSE(Has(out, ":file:")) << out;
  EXPECT_FALSE(Has(out, " differs: ")) << out;
  const std::string trace = TraceText("app");
  EXPECT_TRUE(Has(trace, "  Number of disks: 2")) << trace;
  EXPECT_TRUE(Has(trace, "Backup close successful Disaster Recovery:")) << trace;
  StopAgent(host);
  CheckObjectXml(xml);
}

TEST_F(DrObjectBackupTest, TheScanPathBackupStoresTheObjectXmlAndNoFile) {
  HostProcess host = StartAgent("INIT,DR,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const fs::path store = fs::path(Machine()) / "store";
  HostProcess backup(
      peer_, {"backup", target_, "System State/Disaster Recovery", "--store", store.string()},
      Machine());
  const int code = backup.WaitForExit();
  const std::string out = backup.output();
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Has(TraceText("app"), "  Number of disks: 2")) << TraceText("app");
  StopAgent(host);

  // The object's index: its own stream (the object XML) and no file.
  std::string index;
  for (const auto& entry : fs::directory_iterator(store / "objects"))
    if (entry.path().filename().string().find("Disaster") != std::string::npos)
      index = ReadText(entry.path());
  ASSERT_FALSE(index.empty()) << out;
  EXPECT_FALSE(Has(index, "\nfile ")) << index;
  std::istringstream lines(index);
  // The first stream's parts, before any file: the object XML.
  std::string line, xmlText;
  int streams = 0;
  while (std::getline(lines, line) && line.rfind("file ", 0) != 0) {
    std::istringstream words(line);
    std::string kind, offset, size, hash;
    words >> kind >> offset >> size >> hash;
    if (kind == "stream") ++streams;
    if (kind == "part" && streams == 1)
      xmlText += ReadText(store / "content" / hash.substr(0, 2) / hash);
  }
  const std::string xml = (fs::path(Machine()) / "stored.xml").string();
  std::ofstream(xml, std::ios::binary) << xmlText;
  CheckObjectXml(xml);
}

}  // namespace
