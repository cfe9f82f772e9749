// Disks built from their records: partition order, the dynamic and EFI
// tests by both partition styles, the texts and the comparisons.
#include "sup++/win/y_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sup++/win/win_guid_util.h"
#include "sup/test/support/library_machine.h"
#include "support/thrown.h"

namespace {

using TQ::YDisk;

// Fills in only what the tests look at. busType 7 is the value whose text is "Usb", and vendor and
// product come back joined as "ACME Stick" in the log line.
YDisk::_tagDISK_INFO Record(uint32_t style, uint32_t index, uint64_t size) {
  YDisk::_tagDISK_INFO info;
  info.style = style;
  info.index = index;
  info.size = size;
  info.busType = 7;
  info.vendor = "ACME";
  info.product = "Stick";
  return info;
}

// The memset leaves style and length at 0, so the entry counts as MBR and its length equals that
// of an extent of size 0. The offset serves as a tag to tell apart entries that share a number.
YDisk::_tagPART_INFO Mbr(uint32_t index, uint8_t type, uint64_t offset = 0) {
  YDisk::_tagPART_INFO partition;
  std::memset(&partition, 0, sizeof partition);
  partition.index = index;
  partition.offset = offset;
  partition.mbr.type = type;
  return partition;
}

// Style 1 marks the entry as GPT, so its type is a GUID and not a byte. The caller has to give the
// disk record style 1 as well.
YDisk::_tagPART_INFO Gpt(uint32_t index, const char* type) {
  YDisk::_tagPART_INFO partition;
  std::memset(&partition, 0, sizeof partition);
  partition.index = index;
  partition.style = 1;
  partition.gpt.type = TQ::YWinUtil::GuidFromString(type);
  return partition;
}

// The first GUID should make a disk dynamic and the second should give it an ESP. The third should
// do neither, which shows that a GPT disk alone is not enough for either answer.
const char kLdm[] = "AF9B60A0-1431-4F62-BC68-3311714A69AD";
const char kEsp[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

class DiskRecords : public LibrarySuite {};

TEST_F(DiskRecords, PartitionsKeepNumberOrderAndAdditionOrderWithinANumber) {
  YDisk disk(Record(0, 1, 1 << 30));
  // Numbers go in as 3, 1, 2, 2 and the offsets must come out as 100, 200, 201, 300: sorted by
  // number, with the two entries numbered 2 left in the order they were added.
  disk.AddPartition(Mbr(3, 7, 300));
  disk.AddPartition(Mbr(1, 7, 100));
  disk.AddPartition(Mbr(2, 7, 200));
  disk.AddPartition(Mbr(2, 7, 201));
  std::vector<YDisk::_tagPART_INFO> partitions;
  disk.GetPartitions(partitions);
  std::vector<uint64_t> offsets;
  for (const auto& partition : partitions) offsets.push_back(partition.offset);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{100, 200, 201, 300}));
  EXPECT_EQ(disk.GetPartition(3).offset, 300u);
  EXPECT_EQ(ThrownCode([&] { disk.GetPartition(4); }), 36u);

  // The lookup by extent needs offset and length to agree. Offset 200 with length 0 finds the
  // first partition numbered 2, because Mbr() zeroed its length; length 1 at the same offset gives
  // 64, not the 36 of an unknown number.
  TQ::YVolumePlex::_tagEXTENT_INFO extent = {1, 0, 200, 0};
  EXPECT_EQ(disk.GetPartition(extent).offset, 200u);
  extent.size = 1;  // right offset, other length
  EXPECT_EQ(ThrownCode([&] { disk.GetPartition(extent); }), 64u);
}

TEST_F(DiskRecords, DynamicAndEfiPartitionsByTheirStyle) {
  struct Case {
    uint32_t diskStyle;
    YDisk::_tagPART_INFO partition;
    bool dynamic, esp;
  } cases[] = {
      {0, Mbr(1, 0x42), true, false},  {0, Mbr(1, 0xEF), false, true},
      {0, Mbr(1, 0x07), false, false}, {1, Gpt(1, kLdm), true, false},
      {1, Gpt(1, kEsp), false, true},  {1, Gpt(1, kBasicData), false, false},
  };
  // Every disk holds a single partition, so both answers can come only from that entry. The style
  // and type byte in the message tell which case failed.
  for (const Case& c : cases) {
    YDisk disk(Record(c.diskStyle, 0, 1 << 30));
    disk.AddPartition(c.partition);
    EXPECT_EQ(disk.IsDynamic(), c.dynamic) << c.diskStyle << " " << int(c.partition.mbr.type);
    EXPECT_EQ(disk.HasESP(), c.esp) << c.diskStyle << " " << int(c.partition.mbr.type);
  }
  // With no partitions, and even with no record at all, HasESP answers false. It does not throw as
  // the accessors in the last test do.
  EXPECT_FALSE(YDisk(Record(1, 0, 1)).HasESP());
  EXPECT_FALSE(YDisk().HasESP());
}

TEST_F(DiskRecords, TextsOfSizeBusAndLogLine) {
  struct Case {
    uint64_t size;
    // 5 * 2^30 bytes is exactly 5 GB. One byte less than 4 GB is still shown in MB and is cut, not
    // rounded: 4294967295 / 1048576 is just under 4096, which gives 4,095 with a thousands
    // separator.
    const char* text;
  } sizes[] = {{5ull << 30, "5 GB"}, {(1ull << 32) - 1, "4,095 MB"}};
  for (const Case& c : sizes)
    EXPECT_EQ(std::string(YDisk(Record(0, 0, c.size)).GetSizeString()), c.text);

  YDisk::_tagDISK_INFO info = Record(0, 3, 5ull << 30);
  EXPECT_EQ(std::string(YDisk(info).GetBusTypeString()), "Usb");
  // A bus type without a text of its own yields "Unknown" and no error.
  info.busType = 14;
  EXPECT_EQ(std::string(YDisk(info).GetBusTypeString()), "Unknown");
  info.busType = 7;
  YDisk disk(info);
  EXPECT_EQ(std::string(disk.GetPathString()), "\\\\.\\PhysicalDrive3");
  // The size appears three times: as text in the name, as text again, and in bytes, where 5 * 2^30
  // is 5368709120.
  EXPECT_EQ(std::string(disk.GetMessageLogString()),
            "name: ACME Stick (5 GB) index: 3 bus type: Usb size: 5 GB :5368709120");
}

TEST_F(DiskRecords, EqualByNumberOrderedBySize) {
  // Two different keys are at work: equality looks at the disk number, order at the size. small
  // and large share number 1, so they are equal and yet small < large; small and other share size
  // 100, so small <= other holds although they are unequal. Don't derive one operator from
  // another.
  const YDisk small(Record(0, 1, 100)), large(Record(0, 1, 200)), other(Record(0, 2, 100));
  EXPECT_TRUE(small == large);
  EXPECT_TRUE(small != other);
  EXPECT_TRUE(small < large);
  EXPECT_FALSE(large < small);
  EXPECT_TRUE(small <= other);
  EXPECT_FALSE(large <= small);
}

TEST_F(DiskRecords, CopiesAreDeepAndUninitializedAccessorsThrow) {
  YDisk original(Record(1, 4, 1 << 30));
  original.AddPartition(Gpt(1, kEsp));
  YDisk copy(original);
  // Overwriting the source with an empty disk would show up in the copy if the two shared their
  // partition list or record.
  original = YDisk();
  EXPECT_EQ(copy.GetPartitionCount(), 1u);
  EXPECT_EQ(copy.GetIndex(), 4u);

  const YDisk empty;
  // The calls on the empty disk lack a record. The last one has a record, but of the wrong style,
  // and must fail in the same way.
  const std::vector<std::function<void()>> accessors = {
      [&] { empty.GetDiskInfo(); },     [&] { empty.GetPartitionStyle(); },
      [&] { empty.GetBusType(); },      [&] { empty.GetSectorSize(); },
      [&] { empty.IsFixed(); },         [&] { empty.IsSuperFloppy(); },
      [&] { empty.GetMbrSignature(); }, [&] { empty.GetGptDiskIdentifier(); },
      [&] { empty.GetPathString(); },   [&] { empty.GetIdentificationString(); },
      [&] { copy.GetMbrSignature(); },  // a GPT disk
  };
  for (size_t i = 0; i < accessors.size(); ++i) {
    const TQ::YError error = Thrown(accessors[i]);
    EXPECT_EQ(error.GetCcode(), 36u) << i;
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL}) << i;
  }
  EXPECT_EQ(empty.GetIndex(), 0u);  // does not test
}

}  // namespace
