// The disaster-recovery object backed up through ktwinsvc by "ktspeer vam"
// on a machine with disk images: the object's road ends cleanly, no file
// is sent, and the model collected on the way holds the fixed disks only.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "sup++/test/support/disk_image_tools.h"

namespace {

namespace fs = std::filesystem;

class DrObjectBackupTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const std::string machine = Machine();
    fs::create_directories(machine);
    MakeGptImage(DiskImagePath(machine, 0), false);
    MakeEmptyImage(DiskImagePath(machine, 1), 64ull << 20);
    SfdiskImage(DiskImagePath(machine, 1),
                "label: dos\nunit: sectors\n\ndisk.img1 : start=2048, size=40960, type=7, "
                "bootable\n");
    MakeEmptyImage(DiskImagePath(machine, 2), 16ull << 20);
    SfdiskImage(DiskImagePath(machine, 2),
                "label: dos\nunit: sectors\n\ndisk.img1 : start=2048, size=20480, type=7\n");
    for (const char* dir : {"C/Windows", "E", "U"}) fs::create_directories(fs::path(machine) / dir);
    std::ofstream(fs::path(machine) / "machine.ini")
        << "[drives]\nC=C\nE=E\nU=U\n"
           "[disk0]\nimage=disk0.img\nbus=sata\n[disk1]\nimage=disk1.img\nbus=sata\n"
           "[disk2]\nimage=disk2.img\nbus=usb\n"
           "[volume:C]\npartitions=0:3\n[volume:E]\npartitions=1:1\n"
           "[volume:U]\npartitions=2:1\n";
  }

  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }
};

TEST_F(DrObjectBackupTest, TheObjectIsBackedUpWithTheModelOfTheFixedDisks) {
  HostProcess host = StartAgent("INIT,DR,VAM_OBJECT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const std::string xml = (fs::path(Machine()) / "object.xml").string();
  HostProcess vam(peer_, {"vam", target_, "System State/Disaster Recovery", "--save", xml},
                  Machine());
  const int code = vam.WaitForExit();
  const std::string out = vam.output();
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Has(out, ":object:xml:Offset-")) << out;
  EXPECT_FALSE(Has(out, " differs: ")) << out;
  EXPECT_FALSE(Has(out, ":file:")) << out;

  // The object XML passes xmllint and ends with the server info of disks 0
  // and 1, C: (holding C:\Windows) and E:, not the USB disk's U:.
  ToolOutput("xmllint --noout '" + xml + "'");
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile(xml.c_str())) << xml;
  const TiXmlElement* info = document.RootElement()->LastChild()->ToElement();
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Value(), "serverInfo");
  EXPECT_STREQ(info->Attribute("systemRoot"), "C:\\Windows");
  std::vector<std::string> disks, mounts;
  for (const TiXmlElement* d = info->FirstChildElement("disk"); d;
       d = d->NextSiblingElement("disk"))
    disks.push_back(d->Attribute("index"));
  for (const TiXmlElement* v = info->FirstChildElement("volume"); v;
       v = v->NextSiblingElement("volume"))
    mounts.push_back(v->FirstChildElement("mountPoint")->Attribute("path"));
  EXPECT_EQ(disks, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(mounts, (std::vector<std::string>{"C:\\", "E:\\"}));
  const std::string trace = TraceText("app");
  EXPECT_TRUE(Has(trace, "Successfully generated server info")) << trace;
  EXPECT_TRUE(Has(trace, "  Number of disks: 2")) << trace;
  EXPECT_TRUE(Has(trace, "  Number of volumes: 2")) << trace;
  EXPECT_TRUE(Has(trace, "Backup close successful Disaster Recovery:")) << trace;
  StopAgent(host);
}

}  // namespace
