// The Virtual Disk Service client's questions about the machine's disks, on
// images made by the host's tools: disk 0 MBR with a partition at sector
// 63, disk 1 GPT (ESP with the volume "EFI", MSR, "Data"), disk 2 a USB
// stick made whole by mkntfs, disk 3 RAW, disk 4 MBR with a partition at
// 1 MiB; disks 5 and 6 in the dynamic pack "Data", disk 7 in the offline
// pack "Gone", disk 8 in "Bare" whose disk the service lists without a
// device path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/volume_table.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_ldm_pack.h"
#include "sup++/win/y_vds_api.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

// The protected members, for the tests.
class VdsDiskProbe : public TQ::YVdsApi {
 public:
  using YVdsApi::FindDiskInterface;
  using YVdsApi::FindEFIPartition;
  using YVdsApi::GetDiskIndex;
  using YVdsApi::GetVolumePlexExtentList;
};

namespace {

using TQ::YComPtr;
using TQ::YDisk;
using TQ::YString;
using Extent = TQ::YVolumePlex::_tagEXTENT_INFO;

constexpr uint64_t kMiB = 1ull << 20;
// Sector 2048 of 512 bytes is 1 MiB, where the EFI partition starts on disk 1.
constexpr uint64_t kEspOffset = 2048 * 512, kEspLength = 40 * kMiB;

const char kDisks[] =
    "[drives]\nC=C\n"
    "[disk0]\n[disk2]\nbus=usb\nremovable=1\n[disk3]\n[disk4]\n"
    "[disk5]\n[disk6]\n[disk7]\n[disk8]\n"
    "[pack:Data]\ndisks=5,6\n[pack:Gone]\ndisks=7\nstatus=offline\n[pack:Bare]\ndisks=8\n";
// Kept apart from the other disks so that Machine can leave it out and describe a machine without
// an EFI partition.
const char kGptDisk[] = "[disk1]\n[volume:EFI]\npartitions=1:1\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

std::string ErrorText(const TQ::YError& error) { return std::string(error.GetSummary()); }

// Reads from disk 1 alone. Bytes past the end of the image stay 0, since the vector is zeroed
// first.
std::vector<uint8_t> ImageBytes(uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  std::ifstream in(ImagePath(1), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

// Opening for both reading and writing keeps the rest of the image; writing alone would truncate
// it. The first MiB of the EFI partition is overwritten, so no file system is recognised there
// until something formats it.
void FillEsp(uint8_t value) {
  std::fstream out(ImagePath(1), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(kEspOffset));
  const std::vector<char> bytes(kMiB, static_cast<char>(value));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The images are made once and keep what a test writes to them, so a test that cares about the EFI
// partition's contents fills it first. The machine's script, by contrast, is put back after each
// test.
class VdsDisks : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::create_directories(LibraryMachine::root() / "EFI");
    Machine("", true);
    MakeEmptyImage(ImagePath(0), 16 * kMiB);
    SfdiskImage(ImagePath(0), "label: dos\n\nstart=63, size=8192, type=7\n");
    MakeGptImage(ImagePath(1), false);
    MakeEmptyImage(ImagePath(2), 32 * kMiB);
    // The file system covers the whole image without a partition table, so its boot sector lies in
    // sector 0. -F is needed because the target is a plain file, not a block device.
    ToolOutput("mkntfs -F -Q -q '" + ImagePath(2) + "'");
    MakeEmptyImage(ImagePath(4), 16 * kMiB);
    SfdiskImage(ImagePath(4), "label: dos\n\nstart=2048, size=8192, type=7\n");
    // These images stay blank, with no partition table; disks 5 to 8 get their pack membership
    // from machine.ini alone.
    for (uint32_t disk : {3u, 5u, 6u, 7u, 8u}) MakeEmptyImage(ImagePath(disk), 16 * kMiB);
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // Scripted failures, refused letters and a missing GPT disk would otherwise carry over into the
  // next test.
  void TearDown() override { Machine("", true); }

  // machine.ini with a [vds] script, with or without the GPT disk.
  static void Machine(const std::string& vds, bool gpt) {
    // Disk 8 loses its device path in every script, and a test's own lines follow in the same
    // section. The temporary stream is closed before the reload reads the file.
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc)
        << kDisks << (gpt ? kGptDisk : "") << "[vds]\ndisk8.devicePath=none\n"
        << vds;
    platform::ReloadMachine();
  }

  std::vector<Extent> Extents(uint32_t disk) {
    YComPtr<platform::IVdsDisk> vdsDisk;
    vds_.FindDiskInterface(disk, vdsDisk);
    std::vector<Extent> extents;
    vds_.GetVolumePlexExtentList(vdsDisk, extents);
    return extents;
  }

  VdsDiskProbe vds_;
};

TEST_F(VdsDisks, PackListHoldsOnlineDynamicPacksWithTheirDisks) {
  TraceCapture trace({VDS});
  std::vector<TQ::YLdmPack> packs;
  vds_.GetLdmPackList(packs);
  // "Gone" is offline and left out. "Bare" is listed although its one disk has no device path to
  // resolve, so it ends up with a disk count of 0.
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(std::string(packs[0].GetPackInfo().name), "Data");
  ASSERT_EQ(packs[0].GetDiskCount(), 2u);
  EXPECT_EQ(packs[0].GetDisk(0), 5u);
  EXPECT_EQ(packs[0].GetDisk(1), 6u);
  EXPECT_EQ(std::string(packs[1].GetPackInfo().name), "Bare");
  EXPECT_EQ(packs[1].GetDiskCount(), 0u);
  EXPECT_TRUE(trace.Contains("Adding disk of index 5 to ldm pack Data"));
  EXPECT_TRUE(trace.Contains("Adding disk of index 6 to ldm pack Data"));

  // The same through the class, appended to what the list holds.
  TQ::YLdmPack::BuildLdmPackList(packs);
  // The two packs already in the list stay in front, and the second pass adds the same two again,
  // so index 2 equals index 0.
  ASSERT_EQ(packs.size(), 4u);
  EXPECT_TRUE(packs[2] == packs[0]);
}

TEST_F(VdsDisks, ExtentsFollowThePartitionTable) {
  // The expected offsets come from sfdisk's own reading of the image, not from the code under
  // test.
  const DumpedTable gpt = SfdiskDump(ImagePath(1));
  ASSERT_EQ(gpt.partitions.size(), 3u);
  const std::vector<Extent> extents = Extents(1);
  // The ESP and "Data" hold data; the MSR is no extent; the rest is free.
  ASSERT_EQ(extents.size(), 3u);
  const uint32_t types[] = {platform::VDS_DET_DATA, platform::VDS_DET_DATA, platform::VDS_DET_FREE};
  // sfdisk counts in sectors, hence the factor of 512. Index 1, the MSR, is skipped, and the free
  // extent starts where partition 2 ends.
  const uint64_t offsets[] = {gpt.partitions[0].start * 512, gpt.partitions[2].start * 512,
                              (gpt.partitions[2].start + gpt.partitions[2].size) * 512};
  for (size_t i = 0; i < 3; ++i) {
    const Extent extent = extents[i];
    EXPECT_EQ(extent.diskIndex, 1u) << i;
    EXPECT_EQ(extent.type, types[i]) << i;
    EXPECT_EQ(uint64_t(extent.offset), offsets[i]) << i;
  }
  EXPECT_EQ(uint64_t(extents[0].size), gpt.partitions[0].size * 512);

  const std::vector<Extent> raw = Extents(3);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].type, uint32_t(platform::VDS_DET_FREE));
  // A disk without a table reports its free space from 1 MiB onward, so 15 of its 16 MiB are left.
  EXPECT_EQ(uint64_t(raw[0].offset), kMiB);
  EXPECT_EQ(uint64_t(raw[0].size), 15 * kMiB);

  const std::vector<Extent> stick = Extents(2);
  // Without a table the whole stick is one data extent from offset 0, which is what marks it as a
  // superfloppy in the next test.
  ASSERT_EQ(stick.size(), 1u);
  EXPECT_EQ(stick[0].type, uint32_t(platform::VDS_DET_DATA));
  EXPECT_EQ(uint64_t(stick[0].offset), 0u);
  EXPECT_EQ(uint64_t(stick[0].size), 32 * kMiB);
  EXPECT_EQ(stick[0].diskIndex, 2u);
}

TEST_F(VdsDisks, OnlyADiskWhoseDataStartsInSectorZeroIsASuperfloppy) {
  const struct {
    uint32_t disk;
    // Disk 0 is the near miss: its partition starts at sector 63, byte 32256, which is low but not
    // 0. Disk 3 has free space alone and so no data at all.
    bool superFloppy;
  } cases[] = {{2, true}, {0, false}, {4, false}, {3, false}, {1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(vds_.IsDiskSuperFloppy(c.disk), c.superFloppy) << c.disk;
    EXPECT_EQ(YDisk(c.disk).IsSuperFloppy(), c.superFloppy) << c.disk;
  }
  EXPECT_TRUE(vds_.IsDiskSuperFloppy(YDisk(2u)));
}

TEST_F(VdsDisks, SomeExtentListFailuresMeanNoSuperfloppy) {
  for (const char* code : {"0x80042444", "0x80042519"}) {
    // Disk 2 would answer true if its extents could be read, so a false here comes from the
    // scripted failure.
    Machine(std::string("fail.Disk.QueryExtents.disk2=") + code + "\n", true);
    // Starts as true, so that a false can only have been assigned by the call.
    bool answer = true;
    EXPECT_EQ(ThrownCode([&] { answer = vds_.IsDiskSuperFloppy(2); }), 0u) << code;
    EXPECT_FALSE(answer) << code;
  }
  // A code outside those two is not swallowed: it is thrown with its value kept and its kind set
  // to COM.
  Machine("fail.Disk.QueryExtents.disk2=0x80004005\n", true);
  TQ::YError error = Thrown([&] { vds_.IsDiskSuperFloppy(2); });
  EXPECT_EQ(error.GetOriginalCcode(), 0x80004005u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_COM));
}

TEST_F(VdsDisks, MountingTheEspFormatsItAndTakesTheFirstFreeLetterFromZ) {
  EXPECT_TRUE(TQ::YWinUtil::IsEfiBoot());
  YDisk disk;
  YDisk::_tagPART_INFO partition;
  ASSERT_TRUE(vds_.FindEFIPartition(disk, partition));
  EXPECT_EQ(disk.GetIndex(), 1u);
  EXPECT_EQ(uint64_t(partition.offset), kEspOffset);

  // Z: is the host root's and C: the machine's; the script takes the rest.
  Machine("refusedLetters=DEFGHIJKLMNOPQRSTUVWXY\n", true);
  // Old contents are wiped first, so the FAT32 found below must come from this mount's format.
  FillEsp(0xAA);
  EXPECT_EQ(std::string(vds_.MountEFIPartition(true)), "B:");
  const std::string probe =
      ToolOutput("blkid -p -O " + std::to_string(kEspOffset) + " '" + ImagePath(1) + "'");
  EXPECT_NE(probe.find("TYPE=\"vfat\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("VERSION=\"FAT32\""), std::string::npos) << probe;
  const std::vector<uint8_t> boot = ImageBytes(kEspOffset, 512);
  // The field is little-endian: byte 11 is the low half and byte 12 the high half.
  EXPECT_EQ(boot[11] | boot[12] << 8, 512);  // bytes per sector
  // FAT32 needs at least 65525 clusters. In 40 MiB, clusters of one sector give just under 81920,
  // while two sectors would give under 40960, too few.
  EXPECT_EQ(boot[13], 1);                    // sectors per cluster
  platform::MachineVolume volume;
  ASSERT_TRUE(platform::FindVolumeByLetter('B', &volume));
  EXPECT_EQ(volume.key, "EFI");

  // An empty letter is refused with code 36 and leaves the mount alone, so the next call can still
  // remove B.
  EXPECT_EQ(Thrown([&] { vds_.UnmountEFIPartition(YString("")); }).GetOriginalCcode(), 36u);
  vds_.UnmountEFIPartition(YString("B:"));
  EXPECT_FALSE(platform::FindVolumeByLetter('B', &volume));
}

TEST_F(VdsDisks, WithEveryLetterRefusedThePartitionStaysFormatted) {
  // With B refused too the search gives up, although A is not in the list: A is not offered.
  Machine("refusedLetters=BCDEFGHIJKLMNOPQRSTUVWXY\n", true);
  FillEsp(0xAA);
  TQ::YError error = Thrown([&] { vds_.MountEFIPartition(true); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_NE(ErrorText(error).find("No available drive letters"), std::string::npos);
  const std::string probe =
      ToolOutput("blkid -p -O " + std::to_string(kEspOffset) + " '" + ImagePath(1) + "'");
  // Formatting comes before the search for a letter and is not undone when that search fails.
  EXPECT_NE(probe.find("TYPE=\"vfat\""), std::string::npos) << probe;
}

TEST_F(VdsDisks, MountingWithoutFormatLeavesThePartitionsBytes) {
  // This pattern is no file system, so mounting has to work without recognising one, and any write
  // to the first MiB would show.
  FillEsp(0x5C);
  const std::vector<uint8_t> before = ImageBytes(kEspOffset, kMiB);
  // Z is taken and nothing is refused here, so the next letter down is Y.
  EXPECT_EQ(std::string(vds_.MountEFIPartition(false)), "Y:");
  EXPECT_EQ(ImageBytes(kEspOffset, kMiB), before);
  // Takes the letter away again, so that later tests find the partition unmounted.
  vds_.UnmountEFIPartition(YString("Y:"));
}

TEST_F(VdsDisks, AMachineOfMbrDisksHasNoEsp) {
  Machine("", false);
  EXPECT_FALSE(TQ::YWinUtil::IsEfiBoot());
  TQ::YError mount = Thrown([&] { vds_.MountEFIPartition(true); });
  EXPECT_EQ(mount.GetOriginalCcode(), 36u);
  // Mounting and unmounting word this differently, "System" here and "system" below, so each text
  // is matched in its own spelling.
  EXPECT_NE(ErrorText(mount).find("No EFI System partition found"), std::string::npos);
  TQ::YError unmount = Thrown([&] { vds_.UnmountEFIPartition(YString("B:")); });
  EXPECT_NE(ErrorText(unmount).find("No EFI system partition found"), std::string::npos);
}

TEST_F(VdsDisks, ADiskIdResolvesToItsNumber) {
  YComPtr<platform::IVdsDisk> disk;
  // Goes from number to disk object to id and back again, so the final 4 has to be resolved from
  // the id alone.
  vds_.FindDiskInterface(4u, disk);
  platform::VDS_DISK_PROP properties{};
  ASSERT_EQ(disk->GetProperties(&properties), 0);
  // GetProperties hands both strings over to the caller, who must free them. The id is held in the
  // structure itself and stays usable afterwards.
  platform::CoTaskMemFree(properties.pwszName);
  platform::CoTaskMemFree(properties.pwszDevicePath);
  EXPECT_EQ(vds_.GetDiskIndex(TQ::YWinUtil::YWinGuid(properties.id)), 4u);
}

}  // namespace
