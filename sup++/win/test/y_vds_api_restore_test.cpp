// Re-creating a source disk's layout on another disk through the disk
// service, in the order a restore takes (clean, basic pack, style, one
// partition per record in number order, signature), checked with the
// host's partitioning tools: disk 0 an MBR source, disk 1 a GPT source,
// disks 2 and 3 blank larger destinations, disk 4 a blank one of the MBR
// source's size, disk 5 in the dynamic pack "Dyn".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vds.h"
#include "platform/vds_model.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_vds_api.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

namespace {

using TQ::YDisk;

constexpr uint64_t kMiB = 1ull << 20;
constexpr char kRecoveryType[] = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC";
constexpr char kBasicDataType[] = "EBD0A0A2-B9E5-4433-87C0-68B9B7D0E599";
const char kLongName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 characters

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Partition lines of sfdisk -d by start, their names left out.
std::vector<std::string> SortedLines(const DumpedTable& table) {
  std::vector<DumpedPartition> partitions = table.partitions;
  std::sort(partitions.begin(), partitions.end(),
            [](const DumpedPartition& a, const DumpedPartition& b) { return a.start < b.start; });
  std::vector<std::string> lines;
  for (const DumpedPartition& p : partitions)
    lines.push_back(std::to_string(p.start) + " " + std::to_string(p.size) + " " + p.type +
                    (p.bootable ? " bootable" : ""));
  return lines;
}

// sgdisk -i N without the partition's size lines that differ by disk.
std::string PartitionInfo(uint32_t disk, uint32_t number) {
  std::istringstream in(
      ToolOutput("sgdisk -i " + std::to_string(number) + " '" + ImagePath(disk) + "'"));
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find("GUID") != std::string::npos || line.find("Attribute") != std::string::npos ||
        line.find("name") != std::string::npos || line.find("First sector") != std::string::npos ||
        line.find("Last sector") != std::string::npos)
      kept += line + "\n";
  return kept;
}

std::string DiskGuid(uint32_t disk) {
  const std::string out = ToolOutput("sgdisk -p '" + ImagePath(disk) + "'");
  const size_t at = out.find("Disk identifier (GUID): ");
  return at == std::string::npos ? std::string() : out.substr(at + 24, 36);
}

// The calls that change a disk, with their waits, in order.
std::vector<std::string> ChangingCalls() {
  static const char* const kKinds[] = {"Disk.Clean ",
                                       "Provider.CreatePack ",
                                       "Pack.AddDisk ",
                                       "Disk.ConvertStyle ",
                                       "Disk.CreatePartitionEx ",
                                       "Async.Wait CreatePartitionEx",
                                       "Disk.ChangeAttributes ",
                                       "Disk.ChangePartitionType "};
  std::vector<std::string> calls;
  for (const std::string& line : platform::VdsCalls())
    for (const char* kind : kKinds)
      if (line.compare(0, std::strlen(kind), kind) == 0) calls.push_back(line);
  return calls;
}

class VdsRestore : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc)
        << "[drives]\nC=C\n[disk0]\n[disk1]\n[disk2]\n[disk3]\n[disk4]\n[disk5]\n"
        << "[pack:Dyn]\ndisks=5\n";
    platform::ReloadMachine();
    MakeEmptyImage(ImagePath(0), 64 * kMiB);
    SfdiskImage(ImagePath(0),
                "label: dos\nlabel-id: 0x12345678\nunit: sectors\n\n"
                "start=2048, size=20480, type=7, bootable\n"
                "start=22528, size=20480, type=c\n"
                "start=43008, size=86016, type=5\n"
                "start=45056, size=20480, type=7\n"
                "start=67584, size=61440, type=b\n");
    MakeEmptyImage(ImagePath(1), 64 * kMiB);
    ToolOutput(
        "sgdisk -n 1:2048:+8M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+8M -t 3:2700 "
        "-A 3:set:0 -A 3:set:63 -n 4:0:+8M -t 4:0700 -c 4:" +
        std::string(kLongName) + " '" + ImagePath(1) + "'");
    MakeEmptyImage(ImagePath(5), 16 * kMiB);
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    MakeEmptyImage(ImagePath(2), 96 * kMiB);
    MakeEmptyImage(ImagePath(3), 96 * kMiB);
    MakeEmptyImage(ImagePath(4), 64 * kMiB);
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  }

  void Restore(uint32_t sourceNumber, uint32_t targetNumber) {
    const YDisk source(sourceNumber);
    const YDisk target(targetNumber);
    vds_.CleanDisk(target);
    vds_.InitializeBasicDisk(target);
    vds_.SetDiskStyle(target, source.GetPartitionStyle());
    std::vector<YDisk::_tagPART_INFO> partitions;
    source.GetPartitions(partitions);
    for (const YDisk::_tagPART_INFO& partition : partitions) {
      vds_.CreatePartition(target, partition);
    }
    vds_.SetDiskSignature(YDisk(targetNumber), source);
  }

  TQ::YVdsApi vds_;
};

TEST_F(VdsRestore, AnMbrLayoutWithLogicalPartitionsComesBackWhole) {
  Restore(0, 2);
  const DumpedTable source = SfdiskDump(ImagePath(0)), target = SfdiskDump(ImagePath(2));
  EXPECT_EQ(SortedLines(target), SortedLines(source));
  EXPECT_EQ(target.labelId, "0x12345678");

  // The clean, the basic pack, the MBR join of a disk recorded RAW, the
  // style, then one create and its wait per record; nothing after them.
  const std::vector<std::string> calls = ChangingCalls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].rfind("Disk.Clean disk2 force=1 oem=1 full=0", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1].rfind("Provider.CreatePack ", 0), 0u) << calls[1];
  EXPECT_NE(calls[2].find("disk2 style=1 "), std::string::npos) << calls[2];
  EXPECT_EQ(calls[3].rfind("Disk.ConvertStyle disk2 style=1 ", 0), 0u) << calls[3];
  const YDisk sourceDisk(0u);
  ASSERT_EQ(calls.size(), 4 + 2 * sourceDisk.GetPartitionCount());
  for (size_t i = 4; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].rfind("Disk.CreatePartitionEx disk2 ", 0), 0u) << calls[i];
    EXPECT_EQ(calls[i + 1].rfind("Async.Wait CreatePartitionEx -> 0x00000000", 0), 0u);
  }
}

TEST_F(VdsRestore, AGptLayoutKeepsTypesIdsAttributesAndTheDiskGuid) {
  Restore(1, 3);
  for (uint32_t number = 1; number <= 4; ++number) {
    std::string expected = PartitionInfo(1, number);
    if (number == 4) {
      // The service's name field holds 35 characters and the terminator.
      const size_t at = expected.find(kLongName);
      ASSERT_NE(at, std::string::npos) << expected;
      expected.erase(at + 35, 1);
    }
    EXPECT_EQ(PartitionInfo(3, number), expected) << number;
  }
  EXPECT_NE(PartitionInfo(3, 3).find("Attribute flags: 8000000000000001"), std::string::npos)
      << PartitionInfo(3, 3);
  EXPECT_EQ(DiskGuid(3), DiskGuid(1));
  EXPECT_NE(ToolOutput("sgdisk -v '" + ImagePath(3) + "'").find("No problems found"),
            std::string::npos);
  const std::vector<std::string> calls = ChangingCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_NE(calls[2].find("disk3 style=1 "), std::string::npos) << calls[2];
  EXPECT_EQ(calls[3].rfind("Disk.ConvertStyle disk3 style=2 ", 0), 0u) << calls[3];
}

TEST_F(VdsRestore, ALastPartitionToTheEndIsCutByTheReserve) {
  // The source's last logical partition ends at the disk's end.
  Restore(0, 4);
  const DumpedTable source = SfdiskDump(ImagePath(0)), target = SfdiskDump(ImagePath(4));
  ASSERT_EQ(target.partitions.size(), source.partitions.size());
  const uint64_t reserveSectors = 8225280 / 512;
  const DumpedPartition& last = target.partitions.back();
  EXPECT_EQ(last.start, 67584u);
  EXPECT_EQ(last.size, 64 * kMiB / 512 - 67584 - reserveSectors);
  // The extended partition that holds it is cut the same way.
  auto extended = std::find_if(target.partitions.begin(), target.partitions.end(),
                               [](const DumpedPartition& p) { return p.type == "5"; });
  ASSERT_NE(extended, target.partitions.end());
  EXPECT_EQ(extended->size, 64 * kMiB / 512 - 43008 - reserveSectors);
}

TEST_F(VdsRestore, InitializingLeavesABasicDiskAndRefusesADynamicOne) {
  TraceCapture trace({VDS});
  vds_.InitializeBasicDisk(YDisk(0u));
  EXPECT_TRUE(ChangingCalls().empty());
  const TQ::YError dynamic = Thrown([&] { vds_.InitializeBasicDisk(YDisk(5u)); });
  EXPECT_EQ(dynamic.GetOriginalCcode(), SVC_BAD_ARGUMENT);
  EXPECT_EQ(dynamic.GetMessageMask(), SUP_EXC);

  // A failing pack creation carries the service's HRESULT at level VDS.
  std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::app)
      << "[vds]\nfail.Provider.CreatePack=0x80042405\n";
  platform::ReloadMachine();
  const TQ::YError refused = Thrown([&] { vds_.InitializeBasicDisk(YDisk(2u)); });
  EXPECT_EQ(refused.GetOriginalCcode(), 0x80042405u);
  EXPECT_EQ(refused.GetMessageMask(), VDS);
  EXPECT_EQ(refused.GetType(), TQ::YERROR_KIND_COM);
  std::string ini = Slurp((LibraryMachine::root() / "machine.ini").string());
  ini.erase(ini.find("[vds]"));
  std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << ini;
  platform::ReloadMachine();
}

TEST_F(VdsRestore, StyleAndSignatureOfTheWrongKind) {
  // The disk's own style is no error, and changes nothing.
  const std::string before = Slurp(ImagePath(0));
  vds_.SetDiskStyle(YDisk(0u), platform::PARTITION_STYLE_MBR);
  EXPECT_EQ(Slurp(ImagePath(0)), before);
  // An MBR signature onto a GPT disk: 36, the image as it was.
  const std::string gpt = Slurp(ImagePath(1));
  const TQ::YError wrong = Thrown([&] { vds_.SetDiskSignature(YDisk(1u), YDisk(0u)); });
  EXPECT_EQ(wrong.GetOriginalCcode(), SVC_BAD_ARGUMENT);
  EXPECT_EQ(Slurp(ImagePath(1)), gpt);
}

class VdsCreate : public VdsRestore {
 protected:
  void SetUp() override {
    VdsRestore::SetUp();
    const YDisk blank(2u);
    vds_.CleanDisk(blank);
    vds_.InitializeBasicDisk(blank);
  }
  static YDisk::_tagPART_INFO Mbr(uint64_t offset, uint64_t length, uint8_t type, uint32_t boot) {
    YDisk::_tagPART_INFO partition{};
    partition.style = platform::PARTITION_STYLE_MBR;
    partition.offset = offset;
    partition.length = length;
    partition.mbr.type = type;
    partition.mbr.bootIndicator = boot;
    return partition;
  }
};

TEST_F(VdsCreate, AnOffsetGoesUpToTheSectorAndAnyBootIndicatorIsActive) {
  vds_.CreatePartition(YDisk(2u), Mbr(kMiB + 1, 8 * kMiB, 0x07, 5));
  const DumpedTable table = SfdiskDump(ImagePath(2));
  ASSERT_EQ(table.partitions.size(), 1u);
  EXPECT_EQ(table.partitions[0].start, (kMiB + 512) / 512);
  EXPECT_EQ(table.partitions[0].size, 8 * kMiB / 512);
  EXPECT_TRUE(table.partitions[0].bootable);
}

TEST_F(VdsCreate, AnOverlappingRecordFailsAndLeavesTheTable) {
  vds_.CreatePartition(YDisk(2u), Mbr(kMiB, 8 * kMiB, 0x07, 0));
  const std::string before = Slurp(ImagePath(2));
  const TQ::YError overlap =
      Thrown([&] { vds_.CreatePartition(YDisk(2u), Mbr(4 * kMiB, 8 * kMiB, 0x07, 0)); });
  EXPECT_EQ(overlap.GetType(), TQ::YERROR_KIND_COM);
  EXPECT_EQ(Slurp(ImagePath(2)), before);
}

TEST_F(VdsCreate, OnlyTheAlignmentFailureNamesTheSectorSize) {
  struct Case {
    const char* script;
    uint32_t code;
    bool named;
  } cases[] = {{"fail.Disk.CreatePartitionEx=0x80042554\n", 0x80042554u, true},
               {"result.CreatePartitionEx=0x80042554\n", 0x80042554u, true},
               {"fail.Disk.CreatePartitionEx=0x80042405\n", 0x80042405u, false}};
  const std::string ini = Slurp((LibraryMachine::root() / "machine.ini").string());
  for (const Case& c : cases) {
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << ini << "[vds]\n"
                                                                           << c.script;
    platform::ReloadMachine();
    TraceCapture trace;
    const TQ::YError error =
        Thrown([&] { vds_.CreatePartition(YDisk(2u), Mbr(kMiB, 8 * kMiB, 0x07, 0)); });
    EXPECT_EQ(error.GetOriginalCcode(), c.code) << c.script;
    EXPECT_EQ(trace.Contains("Failed to align partition to physical sector size of: 512"), c.named)
        << c.script;
  }
  std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << ini;
  platform::ReloadMachine();
}

TEST_F(VdsRestore, RetypingKeepsTheEntrysOtherFields) {
  Restore(1, 3);
  const YDisk gpt(3u);
  const uint64_t recovery = gpt.GetPartition(2).offset;
  const std::string before = PartitionInfo(3, 3);
  vds_.ChangeGptPartitionType(gpt, recovery, TQ::YWinUtil::GuidFromString(kBasicDataType));
  vds_.ChangeGptPartitionAttributes(gpt, recovery, 0);
  const std::string basic = PartitionInfo(3, 3);
  EXPECT_NE(basic.find(kBasicDataType), std::string::npos) << basic;
  EXPECT_NE(basic.find("Attribute flags: 0000000000000000"), std::string::npos) << basic;
  vds_.ChangeGptPartitionType(gpt, recovery, TQ::YWinUtil::GuidFromString(kRecoveryType));
  vds_.ChangeGptPartitionAttributes(gpt, recovery, 0x8000000000000001ull);
  EXPECT_EQ(PartitionInfo(3, 3), before);

  // The source's active NTFS partition, on a disk of its own.
  std::vector<YDisk::_tagPART_INFO> records;
  YDisk(0u).GetPartitions(records);
  auto active = std::find_if(records.begin(), records.end(), [](const YDisk::_tagPART_INFO& p) {
    return p.mbr.type == 0x07 && p.mbr.bootIndicator;
  });
  ASSERT_NE(active, records.end());
  vds_.CleanDisk(YDisk(2u));
  vds_.InitializeBasicDisk(YDisk(2u));
  vds_.CreatePartition(YDisk(2u), *active);
  const uint64_t offset = active->offset;
  for (unsigned char type : {0x27, 0x07, 0x27}) {
    vds_.ChangeMbrPartitionType(YDisk(2u), offset, type);
    const DumpedTable table = SfdiskDump(ImagePath(2));
    ASSERT_EQ(table.partitions.size(), 1u);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%x", type);
    EXPECT_EQ(table.partitions[0].type, hex);
    EXPECT_TRUE(table.partitions[0].bootable);
    EXPECT_EQ(table.partitions[0].start, 2048u);
  }
}

}  // namespace
