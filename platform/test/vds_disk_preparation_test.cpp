// What the disk service stand-in writes into a disk's image: cleaning (not
// on the system volume's disk), a RAW disk's first table, converting only
// an empty disk, and creating partitions (alignment, overlaps, the usable
// end, logical partitions with their boot records) with the volumes they
// make. Disk 0 holds C:, disk 1 is RAW.
#include "platform/vds_disk_preparation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/guid_text.h"
#include "platform/partition_table.h"
#include "platform/test/support/mbr_partition.h"
#include "platform/test/support/temp_machine.h"
#include "platform/vds.h"
#include "platform/volume_table.h"
#include "sup/test/support/shell_output.h"

namespace {

// Runs the functions that edit partition tables inside image files and checks what they leave
// behind from two sides: the platform's own table reader and volume list, and outside tools
// (sgdisk, blkid, sfdisk) that read the raw image. Each test starts from a fresh machine root with
// two 64 MiB images, disk 0 carrying an MBR with one partition and disk 1 holding only zeros.
// Steps within a test build on each other, since every call changes the same image.
constexpr uint64_t kMiB = 1ull << 20;

// Error output is merged in, so a tool's complaints are part of the text the tests search or
// compare.
std::string Shell(const std::string& command) { return ShellOutput(command + " 2>&1"); }

class VdsDiskPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Old" claims partition 1 of disk 1, which does not exist yet; the cleaning test looks for
    // this entry.
    machine_.WriteIni(
        "[drives]\nC=C\n[disk0]\n[disk1]\n[volume:C]\npartitions=0:1\n[volume:Old]\n"
        "partitions=1:1\n");
    for (uint32_t n = 0; n < 2; ++n) {
      const std::string image = machine_.root() + "/disk" + std::to_string(n) + ".img";
      std::fclose(std::fopen(image.c_str(), "w"));
      // truncate extends the empty file with zeros, so no table or file system signature is on the
      // disk.
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(64 * kMiB)), 0);
    }
    ASSERT_EQ(platform::InitializeDiskImage(0, platform::VDS_PST_MBR), 0);
    GUID volume;
    // Partition 1 covers 1 to 9 MiB and backs C:, which makes disk 0 the system volume's disk and
    // gives the overlap case something to hit.
    ASSERT_EQ(platform::CreateDiskPartition(0, kMiB, 8 * kMiB, 512, Mbr(0x07), &volume), 0);
  }

  // Reads the table from the image anew on each call, so a test sees what was written and not a
  // remembered state. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  platform::PartitionTable Table(uint32_t disk) {
    platform::DiskImage image;
    platform::PartitionTable table;
    EXPECT_TRUE(platform::FindDiskImage(disk, &image));
    EXPECT_EQ(platform::ReadPartitionTable(image, &table), 0u);
    return table;
  }

  std::string Image(uint32_t disk) {
    return machine_.root() + "/disk" + std::to_string(disk) + ".img";
  }

  TempMachine machine_;
};

TEST_F(VdsDiskPreparation, CleaningSparesTheSystemDiskAndWithdrawsVolumes) {
  EXPECT_EQ(platform::CleanDiskImage(0), platform::kVdsOperationDenied);
  // The refusal has to come before anything is wiped: the MBR is still there.
  EXPECT_EQ(Table(0).style, uint32_t{platform::kStyleMbr});

  ASSERT_EQ(platform::InitializeDiskImage(1, platform::VDS_PST_GPT), 0);
  GUID volume;
  ASSERT_EQ(platform::CreateDiskPartition(
                1, kMiB, 8 * kMiB, 512,
                [] {
                  // Starts from the MBR helper's parameters and switches the style, after which
                  // the type is given as a 16-byte GUID and not as a one-byte code.
                  auto p = Mbr(0);
                  p.style = platform::VDS_PST_GPT;
                  // basic data
                  const uint8_t type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                            0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
                  std::memcpy(&p.GptPartInfo.partitionType, type, 16);
                  return p;
                }(),
                &volume),
            0);
  platform::MachineVolume made;
  const std::string guid = platform::GuidText(volume);
  ASSERT_TRUE(platform::FindVolumeByGuid(guid, &made));
  // Creating a partition makes a volume but assigns no letter, so the field stays 0.
  EXPECT_EQ(made.letter, 0);

  platform::MachineVolume old;
  std::string oldGuid;
  // The ini names this volume only by key, so its GUID is looked up in the list. That must happen
  // before the cleaning, which takes the volume off the list.
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Old") oldGuid = v.guid;
  ASSERT_FALSE(oldGuid.empty());
  ASSERT_EQ(platform::CleanDiskImage(1), 0);
  EXPECT_FALSE(platform::FindVolumeByGuid(oldGuid, &old));  // machine.ini's, withdrawn
  EXPECT_EQ(Table(1).style, uint32_t{platform::kStyleRaw});
  // Both GPT copies are gone: the tools find no table at all.
  EXPECT_EQ(Shell("sgdisk -v '" + Image(1) + "'").find("backup header"), std::string::npos);
  // blkid prints nothing when it finds no signature, and an error message would also show up here
  // and fail the comparison.
  EXPECT_EQ(Shell("blkid -p '" + Image(1) + "'"), "");
  // The volume made by the service goes with its partition, just like the one from machine.ini.
  EXPECT_FALSE(platform::FindVolumeByGuid(guid, &made));
}

TEST_F(VdsDiskPreparation, OnlyARawDiskIsInitializedAndOnlyAnEmptyOneConverted) {
  // Disk 0 already has an MBR, and initializing does not replace an existing table, whatever style
  // is asked for.
  EXPECT_EQ(platform::InitializeDiskImage(0, platform::VDS_PST_GPT), platform::kVdsOperationDenied);
  EXPECT_EQ(platform::ConvertDiskImageStyle(0, platform::VDS_PST_GPT), platform::kVdsDiskNotEmpty);
  ASSERT_EQ(platform::InitializeDiskImage(1, platform::VDS_PST_MBR), 0);
  // Kept for the comparison below: a conversion that rewrote the MBR could pick a new signature.
  const uint32_t signature = Table(1).signature;
  EXPECT_NE(signature, 0u);
  EXPECT_EQ(platform::ConvertDiskImageStyle(1, platform::VDS_PST_MBR), 0);
  EXPECT_EQ(Table(1).signature, signature);  // its own style: no change
  ASSERT_EQ(platform::ConvertDiskImageStyle(1, platform::VDS_PST_GPT), 0);
  EXPECT_EQ(Table(1).style, uint32_t{platform::kStyleGpt});
  // sgdisk checks the main and backup headers and their checksums, so this fails if only one copy
  // was written properly.
  EXPECT_NE(Shell("sgdisk -v '" + Image(1) + "'").find("No problems found"), std::string::npos);
}

TEST_F(VdsDiskPreparation, RefusedPartitionsLeaveTheImage) {
  // The first two cases would also overlap partition 1, yet expect the alignment error, so
  // alignment is tested before space. For the first, 1 MiB + 512 leaves 512 over when divided by
  // 4096. The third has a good offset but a size one byte over. The fourth covers 4 to 12 MiB
  // against the 1 to 9 MiB in use, and the last would end at 68 MiB on a 64 MiB disk.
  const struct {
    uint64_t offset, size;
    uint32_t align;
    platform::HRESULT result;
  } cases[] = {
      {kMiB + 512, 8 * kMiB, 4096, platform::kVdsPartitionNotAligned},
      {kMiB + 1, 8 * kMiB, 512, platform::kVdsPartitionNotAligned},
      {16 * kMiB, 8 * kMiB + 1, 512, platform::kVdsPartitionNotAligned},
      {4 * kMiB, 8 * kMiB, 512, platform::kVdsNotEnoughSpace},   // over partition 1
      {60 * kMiB, 8 * kMiB, 512, platform::kVdsNotEnoughSpace},  // past the end
  };
  // The whole dump is compared, so a changed entry or disk identifier would show, not just an
  // added partition.
  const std::string before = Shell("sfdisk -d '" + Image(0) + "'");
  for (const auto& c : cases) {
    GUID volume;
    EXPECT_EQ(platform::CreateDiskPartition(0, c.offset, c.size, c.align, Mbr(0x07), &volume),
              c.result)
        << c.offset << " " << c.size;
  }
  EXPECT_EQ(Shell("sfdisk -d '" + Image(0) + "'"), before);
}

TEST_F(VdsDiskPreparation, LogicalPartitionsGetBootRecordsBeforeThem) {
  GUID volume;
  // A RAW disk gets an MBR first; the extended partition makes no volume.
  ASSERT_EQ(platform::CreateDiskPartition(1, 2 * kMiB, 40 * kMiB, 512, Mbr(0x05), &volume), 0);
  // The extended partition covers 2 to 42 MiB and only holds others, so the GUID comes back all
  // zero.
  EXPECT_EQ(platform::GuidText(volume), platform::GuidText(GUID{}));
  ASSERT_EQ(platform::CreateDiskPartition(1, 3 * kMiB, 8 * kMiB, 512, Mbr(0x07), &volume), 0);
  platform::MachineVolume logical;
  ASSERT_TRUE(platform::FindVolumeByGuid(platform::GuidText(volume), &logical));
  // A link entry inside the extended partition changes nothing.
  const std::string oneLogical = Shell("sfdisk -d '" + Image(1) + "'");
  // The call still reports success, so a caller that creates the link entry itself before each
  // logical partition can go on unchanged.
  ASSERT_EQ(platform::CreateDiskPartition(1, 12 * kMiB, 20 * kMiB, 512, Mbr(0x05), &volume), 0);
  EXPECT_EQ(Shell("sfdisk -d '" + Image(1) + "'"), oneLogical);
  ASSERT_EQ(platform::CreateDiskPartition(1, 13 * kMiB, 8 * kMiB, 512, Mbr(0x0B), &volume), 0);

  const platform::PartitionTable table = Table(1);
  std::vector<std::pair<uint32_t, uint64_t>> numbered;
  // Entries with number 0, such as the extended partition, are not counted. The logical partitions
  // are therefore 1 and 2 here, while sfdisk calls them 5 and 6.
  for (const platform::PartitionEntry& e : table.entries)
    if (e.number) numbered.emplace_back(e.number, e.offset);
  EXPECT_EQ(numbered, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 3 * kMiB}, {2, 13 * kMiB}}));
  EXPECT_EQ(logical.extents[0].partition, 1u);
  // sfdisk reads the chain: partitions 5 and 6 inside 1.
  const std::string dump = Shell("sfdisk -d '" + Image(1) + "'");
  // sfdisk counts in 512-byte sectors: 3 MiB is 6144 and 8 MiB is 16384.
  EXPECT_NE(dump.find("disk1.img5 : start=        6144, size=       16384, type=7"),
            std::string::npos)
      << dump;
  // The second logical starts at 13 MiB, which is 13 * 2048 = 26624 sectors, and type 0x0B prints
  // as b.
  EXPECT_NE(dump.find("disk1.img6 : start=       26624, size=       16384, type=b"),
            std::string::npos)
      << dump;
  // No room for a boot record before a logical at the extended start.
  EXPECT_EQ(platform::CreateDiskPartition(1, 2 * kMiB, 512 * 2, 512, Mbr(0x07), &volume),
            platform::kVdsNotEnoughSpace);
}

}  // namespace
