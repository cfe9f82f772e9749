// Disks read from their devices on a machine of four images made by the
// host's partitioning tools: disk 0 MBR (slots 1 and 3, slot 3 extended
// with two logical partitions), disk 1 GPT (ESP, MSR, "Data"), disk 2 GPT
// with 4096-byte sectors, disk 3 on USB. What the disks report is checked
// against what sfdisk, sgdisk, fdisk and od read in the images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf16_text.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_disk.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_device.h"
#include "sup/winext/win_ext_file.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

namespace {

using TQ::YDisk;

constexpr uint64_t kMiB = 1ull << 20;

// The vendor is padded with blanks on purpose for the test: the disk must report it as "ACME".
const char kIni[] =
    "[drives]\nC=C\n"
    "[disk0]\n[disk1]\n[disk2]\nsectorSize=4096\n"
    "[disk3]\nbus=usb\nremovable=1\nvendor=  ACME  \nproduct=Stick\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

std::string Text(const char16_t* wide) {
  std::string text;
  platform::Utf16ToUtf8Text(wide, &text);
  return text;
}

std::string GuidText(const GUID& guid) { return TQ::YWinUtil::GuidToString(guid); }

// The partitions of a 4096-byte-sector image as fdisk lists them.
DumpedTable FdiskList4k(const std::string& path) {
  DumpedTable table;
  std::istringstream in(
      ToolOutput("fdisk -b 4096 -l -o Device,Start,Sectors,Type-UUID,UUID,Name '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    // The prefix is 17 characters long, and what follows it is the disk's GUID.
    if (line.compare(0, 17, "Disk identifier: ") == 0) table.labelId = line.substr(17);
    // Partition rows start with the image path followed directly by the slot number, so cutting
    // off the path leaves the slot as the first field. A row without a name leaves that field
    // empty.
    if (line.compare(0, path.size(), path) != 0) continue;
    std::istringstream fields(line.substr(path.size()));
    DumpedPartition p;
    fields >> p.slot >> p.start >> p.size >> p.type >> p.uuid >> p.name;
    table.partitions.push_back(p);
  }
  return table;
}

// The disk interface paths of the machine, in enumeration order.
std::vector<std::string> InterfacePaths() {
  static const GUID kDisk = {
      0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
  std::vector<std::string> paths;
  platform::HDEVINFO set = nullptr;
  EXPECT_EQ(SvcExtSetDiGetClassDevs(&kDisk, 0x12, &set), 0u);
  char path[512];
  // Any status other than SVC_OK ends the loop. The path is copied into the list before the next
  // call reuses the buffer.
  for (uint32_t i = 0;
       SvcExtSetDiEnumDeviceInterfaces(set, &kDisk, i, sizeof path, path, nullptr) == SVC_OK; ++i)
    paths.push_back(path);
  SvcExtSetDiDestroyDeviceInfoList(set);
  return paths;
}

// The four images are built once and are costly to make, so tests vary the machine through
// machine.ini instead. TearDown puts the basic ini back, and a test that moves an image has to
// return it itself.
class DiskDevices : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    WriteIni("");
    MakeEmptyImage(ImagePath(0), 64 * kMiB);
    SfdiskImage(ImagePath(0), kMbrWithLogicalsScript);
    MakeGptImage(ImagePath(1), true);
    MakeEmptyImage(ImagePath(2), 64 * kMiB);
    // The script makes a GPT, starts partition 1 at sector 256, which is 1 MiB with 4096-byte
    // sectors, and sets its type. Partition 2 takes the default start and is named Data in the
    // expert menu, so one partition has a name and the other has none.
    ToolOutput(
        "printf 'g\\nn\\n1\\n256\\n+10M\\nt\\n1\\nn\\n2\\n\\n+10M\\nx\\nn\\n2\\nData\\nr\\nw\\n' "
        "| fdisk -b 4096 '" +
        ImagePath(2) + "'");
    MakeEmptyImage(ImagePath(3), 32 * kMiB);
    SfdiskImage(ImagePath(3), "label: dos\n\nstart=2048, size=40960, type=c\n");
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void TearDown() override { WriteIni(""); }

  // machine.ini with these lines after the disks.
  static void WriteIni(const std::string& more) {
    // Truncating drops the lines an earlier call added, and the reload makes the running machine
    // see the change.
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << kIni << more;
    platform::ReloadMachine();
  }
};

TEST_F(DiskDevices, ListsEveryDiskInInterfaceOrderAsTheImagesGiveThem) {
  TraceCapture trace({SOFTBUS});
  std::vector<YDisk> disks;
  YDisk::BuildDiskList(disks, 0);
  ASSERT_EQ(disks.size(), 4u);

  const std::vector<std::string> paths = InterfacePaths();
  ASSERT_EQ(paths.size(), 4u);
  std::vector<std::string> found;
  // The offset 11 is the length of "Found disk ", which leaves the bare interface path.
  for (const std::string& text : trace.Texts())
    if (text.find("Found disk ") != std::string::npos)
      found.push_back(text.substr(text.find("Found disk ") + 11));
  EXPECT_EQ(found, paths);

  const uint32_t sectors[] = {512, 512, 4096, 512};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("disk " + std::to_string(n));
    const YDisk::_tagDISK_INFO info = disks[n].GetDiskInfo();
    const uint64_t size = std::filesystem::file_size(ImagePath(n));
    EXPECT_EQ(disks[n].GetIndex(), n);
    EXPECT_EQ(disks[n].GetSize(), size);
    EXPECT_EQ(info.tracksPerCylinder, 255u);
    EXPECT_EQ(info.sectorsPerTrack, 63u);
    // The division drops the incomplete last cylinder. Disk 0 has 67108864 bytes at 8225280 per
    // cylinder, giving 8; disk 2 has the same size, but its larger sectors make a cylinder
    // 65802240 bytes, giving 1.
    EXPECT_EQ(uint64_t(info.cylinderCount), size / (255ull * 63 * sectors[n]));
    EXPECT_EQ(disks[n].GetSectorSize(), sectors[n]);
    EXPECT_TRUE(disks[n].IsFixed() == (n != 3));
    EXPECT_FALSE(disks[n].IsSuperFloppy());
  }

  // MBR: the signature at byte 440; primaries, the extended partition, the
  // logicals and the link between the two extended boot records.
  ASSERT_TRUE(disks[0].IsMbr());
  EXPECT_EQ(disks[0].GetMbrSignature(), 0x12345678u);
  // The first check compares with the value expected from the script, this one with the bytes that
  // really are in the image.
  EXPECT_EQ(disks[0].GetMbrSignature(), ImageWord(ImagePath(0), 440));
  const DumpedTable mbr = SfdiskDump(ImagePath(0));
  ASSERT_EQ(mbr.partitions.size(), 4u);
  const DumpedPartition &p1 = mbr.partitions[0], &extended = mbr.partitions[1],
                        &l5 = mbr.partitions[2], &l6 = mbr.partitions[3];
  // The first record's second slot links to the next, relative to the
  // extended partition's start.
  const uint64_t link = extended.start + ImageWord(ImagePath(0), extended.start * 512 + 462 + 8);
  // The partition table of a boot record starts at byte 446 with 16-byte entries, so 462 is the
  // second entry. Its start sector lies at +8 and its sector count at +12.
  const uint64_t linkSize = ImageWord(ImagePath(0), extended.start * 512 + 462 + 12);
  // The extended partition and the link both carry index 0 and come first; the others count from
  // 1. Hidden sectors are relative to the record that describes the partition: the disk's start
  // for the primaries and the extended partition, the extended partition's start for the link and
  // the first logical, and the link for the second logical.
  struct Expected {
    uint32_t index;
    uint64_t start, size;
    uint8_t type;
    uint32_t boot, hidden;
  } const expected[] = {
      {0, extended.start, extended.size, 0x05, 0, static_cast<uint32_t>(extended.start)},
      {0, link, linkSize, 0x05, 0, static_cast<uint32_t>(link - extended.start)},
      {1, p1.start, p1.size, 0x07, 1, static_cast<uint32_t>(p1.start)},
      {2, l5.start, l5.size, 0x07, 0, static_cast<uint32_t>(l5.start - extended.start)},
      {3, l6.start, l6.size, 0x0B, 0, static_cast<uint32_t>(l6.start - link)},
  };
  // One more than sfdisk lists, because the link between the extended boot records is reported as
  // a record of its own.
  ASSERT_EQ(disks[0].GetPartitionCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("MBR record " + std::to_string(i));
    const YDisk::_tagPART_INFO record = disks[0].GetPartition(i);
    EXPECT_EQ(record.index, expected[i].index);
    EXPECT_EQ(record.style, 0u);
    EXPECT_EQ(record.offset, expected[i].start * 512);
    EXPECT_EQ(record.length, expected[i].size * 512);
    EXPECT_EQ(record.mbr.type, expected[i].type);
    EXPECT_EQ(record.mbr.bootIndicator, expected[i].boot);
    EXPECT_EQ(record.mbr.hiddenSectors, expected[i].hidden);
  }

  // GPT, with 512- and 4096-byte sectors.
  const DumpedTable gpt[] = {SfdiskDump(ImagePath(1)), FdiskList4k(ImagePath(2))};
  ToolOutput("sgdisk -i 3 '" + ImagePath(1) + "' | grep -q 'Attribute flags: 8000000000000000'");
  for (uint32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE("GPT disk " + std::to_string(n));
    const DumpedTable& table = gpt[n - 1];
    ASSERT_TRUE(disks[n].IsGpt());
    EXPECT_EQ(std::string(disks[n].GetGptDiskIdentifier().GetString()), table.labelId);
    ASSERT_EQ(disks[n].GetPartitionCount(), table.partitions.size());
    for (uint32_t i = 0; i < table.partitions.size(); ++i) {
      const DumpedPartition& dumped = table.partitions[i];
      const YDisk::_tagPART_INFO record = disks[n].GetPartition(i);
      EXPECT_EQ(record.index, dumped.slot);
      EXPECT_EQ(record.style, 1u);
      // The tools count in sectors and the records in bytes, so the sector size of the disk in
      // question has to be used: 4096 for disk 2.
      EXPECT_EQ(record.offset, dumped.start * sectors[n]);
      EXPECT_EQ(record.length, dumped.size * sectors[n]);
      EXPECT_EQ(GuidText(record.gpt.type), dumped.type);
      EXPECT_EQ(GuidText(record.gpt.id), dumped.uuid);
      EXPECT_EQ(Text(record.gpt.name), dumped.name);
      // sfdisk writes attribute bit 63 as "GUID:63", which is 0x8000000000000000 in the record.
      EXPECT_EQ(record.gpt.attributes, dumped.attrs == "GUID:63" ? 1ull << 63 : 0ull);
    }
  }
  EXPECT_TRUE(disks[1].HasESP());
  EXPECT_EQ(disks[1].GetPartition(2).gpt.attributes, 0x8000000000000000ull);

  EXPECT_EQ(std::string(disks[3].GetDiskInfo().vendor), "ACME");
  EXPECT_EQ(std::string(disks[3].GetBusTypeString()), "Usb");
}

TEST_F(DiskDevices, BusTypeSevenListsOnlyTheUsbDisk) {
  std::vector<YDisk> disks;
  YDisk::BuildDiskList(disks, 7);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].GetIndex(), 3u);
  // The list is appended to.
  YDisk::BuildDiskList(disks, 0);
  // One disk from the filtered call plus four from the unfiltered one, so disk 3 is in the list
  // twice.
  EXPECT_EQ(disks.size(), 5u);
}

TEST_F(DiskDevices, PhysicalSectorSizeComesFromTheAlignmentQuery) {
  WriteIni("[disk0]\nphysicalSectorSize=refuse\n[disk3]\nphysicalSectorSize=4096\n");
  TraceCapture trace({SUP_EXC});
  // Disk 0 has 512-byte sectors in the first test; with the query refused, the fallback of 4096 is
  // reported instead.
  EXPECT_EQ(YDisk(0u).GetSectorSize(), 4096u);
  EXPECT_TRUE(trace.Contains("Failed to detect physical sector size, assuming 4096: "));
  // Remembers the number of messages so far, so that the last check can show that disks 3 and 1
  // added none.
  const size_t refusals = trace.Texts().size();
  EXPECT_EQ(YDisk(3u).GetSectorSize(), 4096u);  // 512e
  EXPECT_EQ(YDisk(1u).GetSectorSize(), 512u);
  EXPECT_FALSE(trace.Contains("Failed to fully initialize"));
  EXPECT_EQ(trace.Texts().size(), refusals);
}

TEST_F(DiskDevices, ADiskTheServiceCannotFindKeepsWhatWasRead) {
  WriteIni("[vds]\ndisk1.devicePath=none\n");
  TraceCapture trace({CRITICAL});
  // The constructor does not throw here; the failure shows in the trace and in the index, which
  // stays at 0xFFFFFFFF. Size, geometry and partitions were read from the device and remain
  // usable.
  YDisk disk(1u);
  EXPECT_EQ(disk.GetIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(disk.GetSize(), 128 * kMiB);
  EXPECT_EQ(disk.GetDiskInfo().sectorsPerTrack, 63u);
  EXPECT_EQ(disk.GetPartitionCount(), 3u);
  EXPECT_TRUE(disk.IsGpt());
  EXPECT_TRUE(trace.Contains("Failed to fully initialize disk class "));
  // The number is known from the device; only the service's answers are
  // missing.
  EXPECT_FALSE(disk.IsFixed());
}

// The image is moved away while the ini still names the disk, so enumeration still gives four
// paths and the failure comes from opening the third.
TEST_F(DiskDevices, AnInterfaceThatCannotBeOpenedEndsTheListWithItsStatus) {
  const std::string moved = ImagePath(2) + ".away";
  ASSERT_EQ(std::rename(ImagePath(2).c_str(), moved.c_str()), 0);
  const std::vector<std::string> paths = InterfacePaths();
  ASSERT_EQ(paths.size(), 4u);
  HANDLE handle = nullptr;
  // Opens the path directly to learn which status to expect, so the test does not depend on a
  // particular number.
  const uint32_t openStatus = SvcExtOpenFile(paths[2].c_str(), 14, &handle);
  EXPECT_NE(openStatus, 0u);

  TraceCapture trace({CRITICAL});
  std::vector<YDisk> disks;
  TQ::YError error = Thrown([&] { YDisk::BuildDiskList(disks, 0); });
  // The image goes back before the checks, so that a failing ASSERT below does not leave later
  // tests without disk 2.
  std::rename(moved.c_str(), ImagePath(2).c_str());
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_EQ(error.GetOriginalCcode(), openStatus);
  EXPECT_TRUE(trace.Contains("Failed to intiialize disk class with path " + paths[2] + " "));
  // The disks read before the failure stay in the caller's list.
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[1].GetIndex(), 1u);
}

TEST_F(DiskDevices, OpeningByNumberOrDiskNamesTheSameDevice) {
  YDisk byPath(TQ::YString("\\\\.\\PhysicalDrive3"));
  // The handle belongs to the caller: Initialize reads through it and Close is called here. The
  // checks after that show that the object no longer needs it.
  HANDLE handle = YDisk::Open(byPath, false);
  YDisk fromHandle;
  fromHandle.Initialize(handle);
  YDisk::Close(handle);
  EXPECT_EQ(fromHandle.GetIndex(), 3u);
  EXPECT_EQ(fromHandle.GetPartitionCount(), 1u);
  EXPECT_TRUE(fromHandle == YDisk(3u));

  TraceCapture trace({CRITICAL});
  // A number is turned into a device path before opening, which is why the message names
  // PHYSICALDRIVE9 although only 9 was given.
  TQ::YError missing = Thrown([] { YDisk(9u); });
  EXPECT_EQ(uint32_t(missing.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(trace.Contains("Failed to intiialize disk class with path \\\\.\\PHYSICALDRIVE9 "));
}

}  // namespace
