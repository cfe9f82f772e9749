// The server-info document: the writer's forms, the reader's refusals and
// what survives them, and the byte texts.
#include <gtest/gtest.h>

#include "dr/drm/y_dr_util.h"
#include "dr/drm/y_server_info_manager.h"
#include "model_fixture.h"
#include "sup/test/support/trace_capture.h"

namespace {

using namespace drm_test;
using TQ::YString;
using TQ::DR::YServerInfoContext;
using TQ::DR::YServerInfoManager;

const char kEsp[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char kC[] = "\\\\?\\Volume{11111111-0000-0000-0000-000000000001}\\";

// Builds a document with a valid version and a time stamp of 5, so that a case can fail only
// through the attributes or children it passes in. Without children the element closes itself.
std::string Root(const std::string& attributes, const std::string& children = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<serverInfo version=\"1.0\" "
         "timeStamp=\"5\" " +
         attributes + (children.empty() ? " />" : ">" + children + "</serverInfo>");
}

// The %s is a plain marker that MbrDisk replaces; the text is never used as a printf format. The
// partition values agree with each other: 2048 hidden sectors of 512 bytes are the offset of
// 1048576.
const char kMbrDisk[] =
    "<disk index=\"0\" style=\"0\" cylinderCount=\"1\" tracksPerCylinder=\"255\" "
    "bytesPerSector=\"512\" size=\"1073741824\" busType=\"11\" vendor=\"A\" product=\"B\" "
    "revision=\"\" serial=\"\" isFixed=\"1\" isSuperFloppy=\"0\" mbrSignature=\"%s\">"
    "<partition index=\"1\" style=\"0\" length=\"1048576\" offset=\"1048576\" "
    "hiddenSectors=\"2048\" bootIndicator=\"1\" type=\"7\" /></disk>";

// The signature is put in as it is, without any check, so the tests can pass values that are not
// numbers.
std::string MbrDisk(const std::string& signature) {
  std::string text = kMbrDisk;
  text.replace(text.find("%s"), 2, signature);
  return text;
}

class ServerInfoDocument : public ModelSuite {
 protected:
  YServerInfoManager manager_;

  // Returns the thrown code, or 0 when the load succeeds. The model stays with the caller, so a
  // test can also look at what a failed load has left in it.
  uint32_t Load(YServerInfoContext& model, const std::string& text) {
    return ThrownCode([&] { manager_.LoadFromXmlString(model, text.c_str()); });
  }

  // The structure is cleared first, so the style-specific fields read as zero until a test sets
  // them. Clearing it later would wipe the common fields. Offsets follow the index in MiB:
  // partition 2 starts at 2097152.
  static TQ::YDisk::_tagPART_INFO Partition(uint32_t index, uint32_t style) {
    TQ::YDisk::_tagPART_INFO p;
    std::memset(&p, 0, sizeof p);
    p.index = index;
    p.style = style;
    p.offset = index * 1048576ull;
    p.length = 1048576;
    return p;
  }
};

TEST_F(ServerInfoDocument, AnEmptyModelIsTheDeclarationAndOneLine) {
  YServerInfoContext model;
  // The expected text is compared whole, which fixes the attribute order, the empty attributes and
  // the closing newline.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<serverInfo version=\"1.0\" timeStamp=\"" +
      std::to_string(SvcGetTime()) + "\" systemRoot=\"\" bootPath=\"\" p2vStatus=\"\" />\n";
  EXPECT_EQ(std::string(manager_.SaveAsXmlString(model).c_str()), expected);
}

TEST_F(ServerInfoDocument, DisksAndPartitionsCarryTheGroupsOfTheirStyles) {
  YServerInfoContext model;
  TQ::YDisk mbr = Disk(0);
  TQ::YDisk::_tagPART_INFO ntfs = Partition(1, 0);
  ntfs.mbr.type = 7;
  mbr.AddPartition(ntfs);
  TQ::YDisk gpt = Disk(1, 11, true, 1);
  TQ::YDisk::_tagPART_INFO esp = Partition(1, 1);
  esp.gpt.type = TQ::YWinUtil::GuidFromString("c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
  const char16_t name[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 characters
  // The name fills the field with 36 characters and leaves the terminator behind. The writer must
  // therefore stop at the end of the field and not search for a zero.
  std::memcpy(esp.gpt.name, name, sizeof esp.gpt.name);
  gpt.AddPartition(esp);
  TQ::YDisk raw = Disk(2, 11, true, 2);
  raw.AddPartition(Partition(2, 2));
  model.AddDisks({mbr, gpt, raw});
  TQ::YLdmPack::_tagPACK_INFO packInfo;
  packInfo.name = "Dg0";
  // The top bit is set on purpose. The writer prints the flags as a signed number, 2147483649 -
  // 4294967296 = -2147483647, and the reader must turn that back into 0x80000001.
  packInfo.flags = 0x80000001;
  TQ::YLdmPack pack(packInfo);
  pack.AddDisk(1);
  model.AddLdmPack(pack);

  const std::string text = manager_.SaveAsXmlString(model).c_str();
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* disk = root->FirstChildElement("disk");
  EXPECT_NE(disk->Attribute("mbrSignature"), nullptr);
  EXPECT_EQ(disk->Attribute("gptId"), nullptr);
  const TiXmlElement* part = disk->FirstChildElement("partition");
  EXPECT_STREQ(part->Attribute("type"), "7");
  // Steps past the MBR and GPT disks to the third one. The full list of names shows that its
  // partition has only the four common attributes, with nothing from the MBR or GPT group.
  const TiXmlElement* rawPart =
      disk->NextSiblingElement("disk")->NextSiblingElement("disk")->FirstChildElement("partition");
  std::vector<std::string> names;
  for (const TiXmlAttribute* a = rawPart->FirstAttribute(); a; a = a->Next())
    names.push_back(a->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"index", "style", "length", "offset"}));
  // The disk element of the third disk does carry a gptId, as the GPT disk does, even though its
  // partitions carry no GPT fields.
  for (const TiXmlElement* d : {disk->NextSiblingElement("disk"),
                                disk->NextSiblingElement("disk")->NextSiblingElement("disk")}) {
    EXPECT_NE(d->Attribute("gptId"), nullptr);
    EXPECT_EQ(d->Attribute("mbrSignature"), nullptr);
  }
  const TiXmlElement* gptPart = disk->NextSiblingElement("disk")->FirstChildElement("partition");
  // The GUID was parsed from lower case text, and the document has it in upper case.
  EXPECT_STREQ(gptPart->Attribute("type"), kEsp);
  EXPECT_STREQ(gptPart->Attribute("name"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  EXPECT_STREQ(root->FirstChildElement("ldmPack")->Attribute("flags"), "-2147483647");

  YServerInfoContext back;
  ASSERT_EQ(Load(back, text), 0u);
  EXPECT_EQ(back.GetLdmPack(0u).GetPackInfo().flags, 0x80000001u);
  EXPECT_EQ(back.GetDiskCount(), 3u);  // the pack's member disk is no disk
  const TQ::YDisk::_tagPART_INFO read = back.GetDisk(1u).GetPartition(0u);
  // One character is lost on the way back: the document holds all 36, but the reader keeps 35, so
  // the text now ends in 8.
  EXPECT_EQ(YString(read.gpt.name), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
  // The RAW disk's partitions read neither group.
  EXPECT_EQ(back.GetDisk(2u).GetPartition(0u).mbr.type, 0u);
  EXPECT_EQ(back.GetDisk(2u).GetPartition(0u).offset, 2 * 1048576ull);
}

TEST_F(ServerInfoDocument, TheFileFormBreaksLinesWithCrLfAndReadsBackTheSame) {
  YServerInfoContext model;
  model.SetSystemRoot("C:\\Windows");
  model.AddDisk(Disk(0));
  model.AddVolume(Volume(kC, {{0, 0}}, {"C:\\"}, true));
  const std::string host = (LibraryMachine::root() / "C" / "out" / "info.xml").string();
  // The library writes to C:\out, which is the folder C/out under the machine root, so the test
  // can read the raw bytes from the host.
  manager_.SaveAsXmlFile(model, "C:\\out\\info.xml");
  const std::string file = ReadHostFile(host);
  EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<serverInfo", 0), 0u);
  // The difference of 5 is one newline and four spaces, so the first disk element stands on its
  // own line, one level in.
  EXPECT_EQ(file.find("\n    <disk"), file.find("<disk") - 5);
  // The closing tag has 13 characters and CR LF adds two, which makes 15. Nothing may follow the
  // last line break.
  EXPECT_EQ(file.substr(file.size() - 15), "</serverInfo>\r\n");
  size_t lf = 0;
  for (size_t i = 0; i < file.size(); ++i)
    if (file[i] == '\n') {
      ++lf;
      // Each LF must have a CR in front of it. The count of more than 4 afterwards makes sure that
      // the loop has really seen several lines.
      EXPECT_EQ(file[i - 1], '\r');
    }
  EXPECT_GT(lf, 4u);

  YServerInfoContext back;
  manager_.LoadFromXmlFile(back, "C:\\out\\info.xml");
  EXPECT_EQ(back.GetSystemRoot(), "C:\\Windows");
  ASSERT_EQ(back.GetVolumeCount(), 1u);
  EXPECT_EQ(back.GetVolume(0).GetMountPath(0).first, "C:\\");
  manager_.SaveAsXmlFile(back, "C:\\out\\again.xml");
  // The second file equals the first, time stamp included, so the reader takes the stamp from the
  // document and the writer does not renew it.
  EXPECT_EQ(ReadHostFile((LibraryMachine::root() / "C" / "out" / "again.xml").string()), file);
  EXPECT_EQ(ThrownCode([&] { manager_.LoadFromXmlFile(back, "C:\\out\\missing.xml"); }), 18u);
}

// One row of the table below: a label for the failure message, the document text and the code
// expected from Load, where 0 means accepted.
struct BadInput {
  const char* what;
  std::string text;
  uint32_t code;
};

TEST_F(ServerInfoDocument, ReaderAcceptsNumberFormsAndRefusesBadValues) {
  const std::string attrs = "systemRoot=\"S\" bootPath=\"B\" p2vStatus=\"OK\"";
  // A number may be hexadecimal with 0x, and text after it is ignored, but a value without a
  // leading number gives 176. Flags accept TRUE and False in any of these spellings, but not 2 or
  // yes. A plex without extents gives 36, and a document without any element 175. The last row
  // shows that the root's name is not checked and that bootPath and p2vStatus may be absent, so in
  // the time stamp row it is the missing stamp that fails.
  const std::vector<BadInput> cases = {
      {"hexadecimal", Root(attrs, MbrDisk("0x10")), 0},
      {"trailing word", Root(attrs, MbrDisk("16 abc")), 0},
      {"letters", Root(attrs, MbrDisk("abc")), 176},
      {"empty", Root(attrs, MbrDisk("")), 176},
      {"missing time stamp", "<serverInfo version=\"1.0\" systemRoot=\"S\" />", 176},
      {"flag TRUE",
       Root(attrs,
            "<volume guid=\"g\" systemVolume=\"TRUE\" bootVolume=\"False\" "
            "compressed=\"0\" clusterSize=\"1\" driveType=\"3\" "
            "volumeType=\"0\"><plex size=\"1\" stripeSize=\"0\"><extent "
            "diskIndex=\"0\" type=\"0\" offset=\"0\" size=\"1\" /></plex>"
            "</volume>"),
       0},
      {"flag 2", Root(attrs, "<volume guid=\"g\" systemVolume=\"2\" />"), 176},
      {"flag yes", Root(attrs, "<volume guid=\"g\" systemVolume=\"yes\" />"), 176},
      {"plex without extents",
       Root(attrs,
            "<volume guid=\"g\" systemVolume=\"1\" bootVolume=\"0\" compressed=\"0\" "
            "clusterSize=\"1\" driveType=\"3\" volumeType=\"0\"><plex size=\"1\" "
            "stripeSize=\"0\" /></volume>"),
       36},
      {"no element", "<?xml version=\"1.0\" ?>", 175},
      {"malformed", "<serverInfo", 176},
      {"other root", "<asr version=\"1.0\" timeStamp=\"5\" systemRoot=\"S\" />", 0},
  };
  for (const BadInput& c : cases) {
    YServerInfoContext model;
    EXPECT_EQ(Load(model, c.text), c.code) << c.what;
  }
  YServerInfoContext hex;
  Load(hex, Root(attrs, MbrDisk("0x10")));
  // Confirms that 0x10 was read as hexadecimal, giving 16, and was not cut off at the x, which
  // would give 0.
  EXPECT_EQ(hex.GetDisk(0u).GetMbrSignature(), 16u);

  // An empty GPT disk id is refused at CRITICAL.
  std::string gptDisk = MbrDisk("1");
  // Replaces the first match only, which is the style of the disk; the partition after it keeps
  // style 0. The lengths 9 and 16 are those of the replaced texts and must change along with them.
  gptDisk.replace(gptDisk.find("style=\"0\""), 9, "style=\"1\"");
  gptDisk.replace(gptDisk.find("mbrSignature=\"1\""), 16, "gptId=\"\"");
  TraceCapture trace;
  YServerInfoContext gpt;
  EXPECT_EQ(Load(gpt, Root(attrs, gptDisk)), 176u);
  bool critical = false;
  // Searches the text of each captured line for the code; one hit is enough.
  for (const auto& line : trace.Lines()) critical |= line.text.find("176") != std::string::npos;
  EXPECT_TRUE(critical);
  EXPECT_TRUE(trace.Contains("Failed to load disk layouts "));
}

TEST_F(ServerInfoDocument, AReadKeepsWhatCameBeforeAFailureAndAddsNothingTwice) {
  YServerInfoContext refused;
  // The unsupported version is refused with 105, yet the root and boot path are already in the
  // model. A failed load does not roll back, so a caller must not take the model for unchanged.
  EXPECT_EQ(Load(refused, "<serverInfo version=\"1.1\" systemRoot=\"C:\\W\" bootPath=\"B\" />"),
            105u);
  EXPECT_EQ(refused.GetSystemRoot(), "C:\\W");
  EXPECT_EQ(refused.GetBootPath(), "B");

  const std::string attrs = "systemRoot=\"S\" bootPath=\"B\" p2vStatus=\"OK\"";
  // Both disks have index 0, so the second is a duplicate and the first, with signature 1, stays.
  // The vamObject element is passed over without an error.
  const std::string twice = Root(attrs, "<vamObject name=\"x\" />" + MbrDisk("1") + MbrDisk("2"));
  YServerInfoContext model;
  ASSERT_EQ(Load(model, twice), 0u);
  EXPECT_EQ(model.GetDiskCount(), 1u);
  EXPECT_EQ(model.GetDisk(0u).GetMbrSignature(), 1u);
  EXPECT_EQ(model.GetVamObjectCount(), 0u);
  EXPECT_EQ(model.GetTimeStamp(), 5);
  // Loading does not clear the model first. The disk is already there from the first load, so it
  // is not added again.
  ASSERT_EQ(Load(model, twice), 0u);
  EXPECT_EQ(model.GetDiskCount(), 1u);
}

TEST_F(ServerInfoDocument, ByteTextsRoundTripAndStopAtEmptyFields) {
  using namespace TQ::DR::YDrUtil;
  EXPECT_EQ(ByteVectorToString({}), "");
  // Each byte becomes 0x and four hexadecimal digits, joined by dashes: 10 gives 0x000a.
  EXPECT_EQ(ByteVectorToString({10, 255}), "0x000a-0x00ff");
  std::vector<unsigned char> bytes{9};
  // The old content, 9, is replaced and not added to. An empty text likewise leaves an empty
  // vector.
  StringToByteVector("0x000a-0x00ff", bytes);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{10, 255}));
  StringToByteVector("", bytes);
  EXPECT_TRUE(bytes.empty());
  // The double dash encloses an empty field. Reading stops there without an error, so 1 is kept
  // and 2 is never reached.
  StringToByteVector("0x0001--0x0002", bytes);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1}));
  // Fields may also be decimal. 0x100 is 256, one more than a byte can hold, so it is refused with
  // 176, and the 2 behind it is not read.
  EXPECT_EQ(ThrownCode([&] { StringToByteVector("1-0x100-2", bytes); }), 176u);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1}));
  EXPECT_EQ(ThrownCode([&] { StringToByteVector("1-zz", bytes); }), 176u);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1}));
}

}  // namespace
