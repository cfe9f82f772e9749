// Drive layouts read from and written to disk images that sfdisk and sgdisk
// made and read back: disk 0 MBR (partition 1 active; slot 3 extended with
// two logical partitions, numbered 2 and 3), disk 1 GPT. C: lies on
// partition 1 of disk 0 and G: on partition 3 of disk 1, so the boot
// disk's signature can be asked of either.
#include "sup++/win/y_drive_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_file.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

namespace {

using TQ::YDriveLayout;
using TQ::YString;

// Partition 1 of the MBR disk starts at this offset too, since sector 2048 * 512 bytes is 1 MiB.
constexpr uint64_t kMiB = 1ull << 20;

const char kIni[] =
    "[drives]\nC=C\nG=g\n[disk0]\n[disk1]\n"
    "[volume:C]\npartitions=0:1\n[volume:G]\npartitions=1:3\n";

const YString kMbrDisk("\\\\.\\PhysicalDrive0");
const YString kGptDisk("\\\\.\\PhysicalDrive1");

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

// The images are built once for the suite and copied afresh for every test, so a test may write to
// its disks without regard to the others.
class DriveLayouts : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    // The order matters: ImagePath() asks for the machine's root, so the machine comes first. The
    // ini file must be in place before the reload that reads it, and the images are ready before
    // the library starts.
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    // The ini file maps drive G to the folder "g", which is made here.
    std::filesystem::create_directories(LibraryMachine::root() / "g");
    std::ofstream(LibraryMachine::root() / "machine.ini") << kIni;
    platform::ReloadMachine();
    MakeEmptyImage(Pristine(0), 64 * kMiB);
    SfdiskImage(Pristine(0), kMbrWithLogicalsScript);
    MakeEmptyImage(Pristine(1), 64 * kMiB);
    // Three GPT partitions of 8 MiB with different types; a start of 0 lets sgdisk take the next
    // free place. Partition 3 is the one the ini file gives to volume G.
    ToolOutput("sgdisk -n 1:2048:+8M -t 1:ef00 -n 2:0:+8M -t 2:0c01 -n 3:0:+8M -t 3:0700 '" +
               Pristine(1) + "'");
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    // The library is shut down with the flags it was started with, and before its machine's folder
    // goes away.
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // Every test starts from the images as the tools made them.
  void SetUp() override {
    for (uint32_t disk = 0; disk < 2; ++disk)
      std::filesystem::copy_file(Pristine(disk), ImagePath(disk),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // The untouched image lies beside the working one under the added ending ".made"; tests should
  // write only to the working copy.
  static std::string Pristine(uint32_t disk) { return ImagePath(disk) + ".made"; }
};

TEST_F(DriveLayouts, WithoutALayoutEveryMemberThrows36) {
  // The text in each pair is compared with the function name carried by the error, so it must
  // match the method's name exactly.
  const std::vector<std::pair<const char*, std::function<void(YDriveLayout&)>>> members = {
      {"GetLayoutStyle", [](YDriveLayout& l) { l.GetLayoutStyle(); }},
      {"GetPartitionCount", [](YDriveLayout& l) { l.GetPartitionCount(); }},
      {"GetPartitionEntry", [](YDriveLayout& l) { l.GetPartitionEntry(0); }},
      {"IsGpt", [](YDriveLayout& l) { l.IsGpt(); }},
      {"IsMbr", [](YDriveLayout& l) { l.IsMbr(); }},
      {"GetGptDiskIdentifier", [](YDriveLayout& l) { l.GetGptDiskIdentifier(); }},
      {"GetMbrDiskSignature", [](YDriveLayout& l) { l.GetMbrDiskSignature(); }},
      {"SetGptDiskIdentifier", [](YDriveLayout& l) { l.SetGptDiskIdentifier({}); }},
      {"SetMbrDiskSignature", [](YDriveLayout& l) { l.SetMbrDiskSignature(1); }},
      {"MarkPartitionAsActive", [](YDriveLayout& l) { l.MarkPartitionAsActive(kMiB); }},
      {"SetDriveLayout", [](YDriveLayout& l) { l.SetDriveLayout(kMbrDisk); }},
  };
  TraceCapture quiet;
  YDriveLayout fresh;
  YDriveLayout failed;
  // This object first holds a good layout and then fails to read a drive that the machine does not
  // have. The failed read must drop the old layout, so that the object behaves just like a fresh
  // one and does not go on answering for disk 0.
  failed.GetDriveLayout(kMbrDisk);
  Thrown([&] { failed.GetDriveLayout(YString("\\\\.\\PhysicalDrive7")); });
  for (YDriveLayout* layout : {&fresh, &failed}) {
    for (const auto& member : members) {
      TQ::YError error = Thrown([&] { member.second(*layout); });
      EXPECT_EQ(error.GetOriginalCcode(), 36u) << member.first;
      EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL)) << member.first;
      EXPECT_EQ(std::string(error.GetFunction()), std::string("TQ::YDriveLayout::") + member.first);
    }
  }
}

TEST_F(DriveLayouts, ReadsTheTableAndItsEntriesUpToTheCount) {
  YDriveLayout layout;
  layout.GetDriveLayout(kMbrDisk);
  EXPECT_TRUE(layout.IsMbr());
  EXPECT_FALSE(layout.IsGpt());
  EXPECT_EQ(layout.GetLayoutStyle(), 0u);
  EXPECT_EQ(layout.GetMbrDiskSignature(), 0x12345678u);
  // The disk's four slots, then the first extended boot record's four.
  const uint32_t count = layout.GetPartitionCount();
  // MBR entries come in groups of four, empty ones included: 4 slots of the disk plus 4 for each
  // of the two logical partitions make 12. Entry 4 therefore is the first logical partition,
  // numbered 2, and entry 8 opens the last group.
  ASSERT_EQ(count, 12u);
  EXPECT_EQ(layout.GetPartitionEntry(0).StartingOffset, 2048u * 512);
  EXPECT_EQ(layout.GetPartitionEntry(4).PartitionNumber, 2u);
  // Valid indexes run from 0 to 11; the count itself is the first one refused.
  EXPECT_EQ(ThrownCode([&] { layout.GetPartitionEntry(count); }), 36u);
  // Asking an MBR layout for the GPT identifier fails with 36, the same code as having no layout.
  // The reverse case follows below.
  EXPECT_EQ(Thrown([&] { layout.GetGptDiskIdentifier(); }).GetOriginalCcode(), 36u);

  // Reading again, by handle, replaces the layout and leaks nothing.
  LiveObjects live;
  // The baseline is taken while one layout is already held, so the later reads must release what
  // they replace to stay level with it.
  live.Take();
  TQ::YWinUtil::YWinHandle disk;
  ASSERT_EQ(SvcExtOpenFile(kGptDisk.c_str(), 13, disk.Pointer()), 0u);
  layout.GetDriveLayout(disk);
  layout.GetDriveLayout(kGptDisk);
  EXPECT_TRUE(layout.IsGpt());
  // Here the count is that of the partitions made, unlike the MBR table, where unused slots are
  // counted too.
  EXPECT_EQ(layout.GetPartitionCount(), 3u);
  EXPECT_EQ(std::string(layout.GetGptDiskIdentifier().GetString()),
            SfdiskDump(ImagePath(1)).labelId);
  EXPECT_EQ(Thrown([&] { layout.GetMbrDiskSignature(); }).GetOriginalCcode(), 36u);
  layout.GetDriveLayout(kGptDisk);
  live.ExpectNoneLeft();
}

TEST_F(DriveLayouts, AnOldFormLayoutGives105WhereTheStyleIsAsked) {
  // The version lives in global data that the other tests share, so it is saved here and put back
  // right after the read. The checks below run under the restored version: the form of the layout
  // is settled when it is read, not when it is asked.
  const uint32_t major = SvcGetGlobalDataEx()->osMajor, minor = SvcGetGlobalDataEx()->osMinor;
  SvcGetGlobalDataEx()->osMajor = 5;
  SvcGetGlobalDataEx()->osMinor = 0;
  YDriveLayout layout;
  layout.GetDriveLayout(kMbrDisk);
  SvcGetGlobalDataEx()->osMajor = major;
  SvcGetGlobalDataEx()->osMinor = minor;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"IsMbr", [&] { layout.IsMbr(); }},
      {"GetMbrDiskSignature", [&] { layout.GetMbrDiskSignature(); }},
      {"MarkPartitionAsActive", [&] { layout.MarkPartitionAsActive(kMiB); }},
  };
  for (const auto& c : cases) EXPECT_EQ(Thrown(c.second).GetOriginalCcode(), 105u) << c.first;
  // The count does not go through the style question, so it reports 36 and not 105.
  EXPECT_EQ(Thrown([&] { layout.GetPartitionCount(); }).GetOriginalCcode(), 36u);
}

TEST_F(DriveLayouts, SignatureAndDiskIdAreSetInMemoryThenWritten) {
  YDriveLayout mbr;
  mbr.GetDriveLayout(kMbrDisk);
  mbr.SetMbrDiskSignature(0xCAFEF00D);
  EXPECT_EQ(mbr.GetMbrDiskSignature(), 0xCAFEF00Du);
  // The setter changes only the object. The image keeps its old signature until SetDriveLayout
  // writes the table.
  EXPECT_EQ(SfdiskDump(ImagePath(0)).labelId, "0x12345678");  // nothing written yet
  mbr.SetDriveLayout(kMbrDisk);
  EXPECT_EQ(SfdiskDump(ImagePath(0)).labelId, "0xcafef00d");
  // The MBR keeps its disk signature at byte 440, so this reads the raw bytes and does not rely on
  // sfdisk alone.
  EXPECT_EQ(ImageWord(ImagePath(0), 440), 0xCAFEF00Du);
  // Partition 1, the extended partition and the two logical ones make 4. Writing a new signature
  // must not lose the chain of logical partitions.
  EXPECT_EQ(SfdiskDump(ImagePath(0)).partitions.size(), 4u);

  const TQ::YWinUtil::YWinGuid id(YString("00112233-4455-6677-8899-AABBCCDDEEFF"));
  YDriveLayout gpt;
  gpt.GetDriveLayout(kGptDisk);
  gpt.SetGptDiskIdentifier(id);
  gpt.SetDriveLayout(kGptDisk);
  EXPECT_EQ(SfdiskDump(ImagePath(1)).labelId, "00112233-4455-6677-8899-AABBCCDDEEFF");
  // GPT headers and tables carry checksums and exist twice on the disk. sgdisk -v compares them,
  // which shows that the new identifier was written consistently and not just into one header.
  ToolOutput("sgdisk -v '" + ImagePath(1) + "' | grep -q 'No problems found'");
}

TEST_F(DriveLayouts, MarkingActiveLeavesOnlyThatPartitionBootable) {
  YDriveLayout gpt;
  gpt.GetDriveLayout(kGptDisk);
  // The active flag belongs to MBR disks, so a GPT layout refuses with 36 before offsets come into
  // play.
  EXPECT_EQ(ThrownCode([&] { gpt.MarkPartitionAsActive(kMiB); }), 36u);

  YDriveLayout mbr;
  mbr.GetDriveLayout(kMbrDisk);
  // Only the extended partition starts there, and it is not recognised.
  TraceCapture trace({SOFTBUS});
  EXPECT_EQ(Thrown([&] { mbr.MarkPartitionAsActive(24576ull * 512); }).GetOriginalCcode(), 64u);
  EXPECT_TRUE(trace.Contains("Offset match not found not recognized"));

  // 26624 * 512 is 13631488, or 0xd00000, the number the trace prints on both sides of the match.
  // It lies 2048 sectors behind the start of the extended partition at sector 24576.
  const uint64_t second = 26624ull * 512;  // partition 2, the first logical
  mbr.MarkPartitionAsActive(second);
  EXPECT_TRUE(trace.Contains("Offset match found 0x" + std::string("d00000") + " 0xd00000"));
  EXPECT_EQ(mbr.GetPartitionEntry(4).Mbr.BootIndicator, 1u);
  EXPECT_EQ(mbr.GetPartitionEntry(0).Mbr.BootIndicator, 0u);
  // Partition 1 was active and has just lost its flag, so its entry has to be rewritten as well.
  // Entry 8 did not change and stays unmarked.
  EXPECT_EQ(mbr.GetPartitionEntry(0).RewritePartition, 1u);
  EXPECT_EQ(mbr.GetPartitionEntry(8).RewritePartition, 0u);
  mbr.SetDriveLayout(kMbrDisk);

  const DumpedTable table = SfdiskDump(ImagePath(0));
  ASSERT_EQ(table.partitions.size(), 4u);
  // sfdisk numbers logical partitions from 5, so slot 5 is the one the library calls partition 2.
  // The comparison also demands that the other three are not bootable.
  for (const DumpedPartition& p : table.partitions) EXPECT_EQ(p.bootable, p.slot == 5) << p.slot;
}

TEST_F(DriveLayouts, TheBootDiskSignatureIsThatOfTheSystemPartitionsDisk) {
  ASSERT_TRUE(SetSystemPartition('C'));
  // Drive C lies on disk 0, so the answer is that disk's MBR signature, the same one the layout
  // tests read.
  EXPECT_EQ(TQ::YWinUtil::GetBootDriveId(), 0x12345678u);
  ASSERT_TRUE(SetSystemPartition('G'));
  TQ::YError error = Thrown([] { TQ::YWinUtil::GetBootDriveId(); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(TQ::YWinUtil::IsEfiBoot());
}

}  // namespace
