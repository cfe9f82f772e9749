// Making removable disks bootable, on images checked with the host's tools.
// Disk 0 is the boot disk: MBR, C: on partition 1, boot code in bytes
// 0-439. Disk 1 is a USB stick made whole by mkntfs (U:, label "USB"),
// disk 2 a partitioned USB stick (V:), disk 3 a 4Kn disk, disk 4 a 1 MiB
// stick, disk 5 GPT, disk 6 MBR with partition 1 active of two, disk 7
// another superfloppy and disk 8 an MBR disk; the volume "Twin" lies on
// disks 7 and 8, "Niwt" on 8 and 7.
#include "sup++/win/y_removable_disk_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/disk_controls.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/threads.h"
#include "platform/vds_model.h"
#include "platform/volume_table.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_file.h"
#include "support/disk_image_tools.h"
#include "support/system_partition.h"
#include "support/thrown.h"

namespace {

using TQ::YDisk;
using TQ::YString;
using TQ::YVolume;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kReserve = 255ull * 63 * 512;  // one cylinder of the default geometry

const char kMachine[] =
    "[drives]\nC=C\nU=U\nV=V\n"
    "[disk0]\n[disk1]\nbus=usb\nremovable=1\n[disk2]\nbus=usb\nremovable=1\n"
    "[disk3]\nsectorSize=4096\nbus=usb\nremovable=1\n[disk4]\nbus=usb\nremovable=1\n"
    "[disk5]\n[disk6]\n[disk7]\nbus=usb\nremovable=1\n[disk8]\n"
    "[volume:C]\npartitions=0:1\n"
    // The volume model loads only fixed volumes; "Loose" keeps the drive
    // type of its removable disk.
    "[volume:U]\npartitions=1:0\ntype=fixed\nlabel=USB\n"
    "[volume:V]\npartitions=2:1\ntype=fixed\nlabel=Stick\n"
    "[volume:Twin]\npartitions=7:0,8:1\ntype=fixed\n"
    "[volume:Niwt]\npartitions=8:1,7:0\ntype=fixed\n[volume:Loose]\npartitions=7:0\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

std::vector<uint8_t> ImageBytes(uint32_t disk, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  std::ifstream in(ImagePath(disk), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

void PutImageBytes(uint32_t disk, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream out(ImagePath(disk), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Bytes that no tool writes, so that a copy is told from a coincidence.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

std::string GuidPath(const char* key) {
  for (const platform::MachineVolume& volume : platform::MachineVolumes())
    if (volume.key == key) return platform::VolumeName(volume);
  ADD_FAILURE() << key;
  return std::string();
}

bool SameBytes(uint32_t a, uint32_t b, size_t count) {
  return ToolOutput("cmp -n " + std::to_string(count) + " '" + ImagePath(a) + "' '" + ImagePath(b) +
                    "' && echo same") == "same\n";
}

std::vector<std::string> CallsNamed(const std::vector<std::string>& names) {
  std::vector<std::string> calls;
  for (const std::string& line : platform::VdsCalls())
    for (const std::string& name : names)
      if (line.compare(0, name.size(), name) == 0) calls.push_back(name);
  return calls;
}

uint32_t g_longPauses = 0;
// The library's own threads pause too: only the disk service's long ones
// count.
void CountPause(uint32_t ms) {
  if (ms == 10000) ++g_longPauses;
}

bool CriticalLine(const TraceCapture& trace, const std::string& text) {
  for (const TraceCapture::Line& line : trace.Lines())
    if (line.prefix == "CRITICAL" && line.text.find(text) != std::string::npos) return true;
  return false;
}

class RemovableDisks : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    for (const char* dir : {"U", "V"})
      std::filesystem::create_directories(LibraryMachine::root() / dir);
    std::ofstream(LibraryMachine::root() / "machine.ini") << kMachine;
    platform::ReloadMachine();
    MakeEmptyImage(ImagePath(0), 64 * kMiB);
    SfdiskImage(ImagePath(0), "label: dos\n\nstart=2048, size=32768, type=7, bootable\n");
    PutImageBytes(0, 0, Pattern(440, 0x31));
    MakeEmptyImage(ImagePath(1), 64 * kMiB);
    ToolOutput("mkntfs -F -Q -q -L USB '" + ImagePath(1) + "'");
    MakeEmptyImage(ImagePath(2), 32 * kMiB);
    SfdiskImage(ImagePath(2), "label: dos\n\nstart=2048, size=16384, type=c\n");
    MakeEmptyImage(ImagePath(3), 32 * kMiB);
    // A 4Kn disk's sector 0: an empty table, other bytes no tool wrote.
    std::vector<uint8_t> sector = Pattern(4096, 0x77);
    std::memset(&sector[446], 0, 64);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    PutImageBytes(3, 0, sector);
    MakeEmptyImage(ImagePath(4), kMiB);
    MakeGptImage(ImagePath(5), false);
    MakeEmptyImage(ImagePath(6), 32 * kMiB);
    SfdiskImage(ImagePath(6),
                "label: dos\n\nstart=2048, size=8192, type=7, bootable\n"
                "start=10240, size=8192, type=7\n");
    MakeEmptyImage(ImagePath(7), 16 * kMiB);
    ToolOutput("mkntfs -F -Q -q '" + ImagePath(7) + "'");
    MakeEmptyImage(ImagePath(8), 16 * kMiB);
    SfdiskImage(ImagePath(8), "label: dos\n\nstart=2048, size=8192, type=7\n");
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    // The disk functions name devices by the library's own messages.
    ASSERT_EQ(LoadStagedCatalogue("xxxsup"), 0u);
    SetSystemPartition('C');
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(40);
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
    g_longPauses = 0;
    previousPause_ = platform::SetPause(CountPause);
  }
  void TearDown() override { platform::SetPause(previousPause_); }

  static YVolume Volume(char letter) { return YVolume(YString(std::string(1, letter) + ":\\")); }

  const TQ::YRemovableDiskUtil& util_ = SvcGetGlobal()->GetRemovableDiskUtil();
  platform::Pause previousPause_ = nullptr;
};

TEST_F(RemovableDisks, ASuperfloppyBecomesAnActiveNtfsDiskWithTheBootCode) {
  const YVolume stick = Volume('U');
  ASSERT_EQ(std::string(stick.GetLabel()), "USB");
  util_.PrepareForBoot(stick);

  // The hot-plug record: DeviceHotplug (byte 6) cleared.
  std::ifstream record(LibraryMachine::root() / "disk1.hotplug", std::ios::binary);
  const std::vector<uint8_t> hotplug((std::istreambuf_iterator<char>(record)),
                                     std::istreambuf_iterator<char>());
  ASSERT_EQ(hotplug.size(), 8u);
  EXPECT_EQ(hotplug[6], 0u);
  EXPECT_EQ(CallsNamed({"Disk.Clean ", "Disk.CreatePartitionEx ", "Volume.Format "}),
            (std::vector<std::string>{"Disk.Clean ", "Disk.CreatePartitionEx ", "Volume.Format "}));

  const DumpedTable table = SfdiskDump(ImagePath(1));
  EXPECT_NE(ToolOutput("sfdisk -d '" + ImagePath(1) + "'").find("label: dos"), std::string::npos);
  ASSERT_EQ(table.partitions.size(), 1u);
  const DumpedPartition& partition = table.partitions[0];
  EXPECT_EQ(partition.type, "7");
  EXPECT_TRUE(partition.bootable);
  EXPECT_EQ(partition.start, 2048u);  // the first free extent after the clean
  EXPECT_EQ(partition.size, (64 * kMiB - kMiB - kReserve) / 512);
  const std::string probe =
      ToolOutput("blkid -p -O " + std::to_string(kMiB) + " '" + ImagePath(1) + "'");
  EXPECT_NE(probe.find("TYPE=\"ntfs\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("LABEL=\"USB\""), std::string::npos) << probe;

  // The boot code is the boot disk's; the signature is the stick's own.
  EXPECT_TRUE(SameBytes(0, 1, 440));
  char signature[16];
  std::snprintf(signature, sizeof signature, "0x%08x", ImageWord(ImagePath(1), 440));
  EXPECT_EQ(table.labelId, signature);
  EXPECT_NE(ImageBytes(1, 440, 4), ImageBytes(0, 440, 4));
  EXPECT_EQ(g_longPauses, 3u);  // after the clean, the partition, and before the format
}

TEST_F(RemovableDisks, APartitionedStickOnlyGetsTheBootCode) {
  const std::string tableBefore = ToolOutput("sfdisk -d '" + ImagePath(2) + "'");
  const std::vector<uint8_t> before = ImageBytes(2, 0, 2 * kMiB);
  util_.PrepareForBoot(Volume('V'));
  EXPECT_TRUE(CallsNamed({"Disk.Clean "}).empty());
  EXPECT_EQ(ToolOutput("sfdisk -d '" + ImagePath(2) + "'"), tableBefore);
  const std::vector<uint8_t> after = ImageBytes(2, 0, 2 * kMiB);
  EXPECT_TRUE(SameBytes(0, 2, 440));
  EXPECT_TRUE(std::equal(after.begin() + 440, after.end(), before.begin() + 440));
  EXPECT_EQ(g_longPauses, 0u);
}

TEST_F(RemovableDisks, TheWholeSectorOfA4KnTargetIsWritten) {
  const std::vector<uint8_t> before = ImageBytes(3, 0, 8192);
  util_.CopyBootSector(YDisk(3u));
  const std::vector<uint8_t> after = ImageBytes(3, 0, 8192);
  EXPECT_TRUE(SameBytes(0, 3, 440));
  EXPECT_TRUE(std::equal(after.begin() + 440, after.end(), before.begin() + 440));

  // What a 512-byte write of the same sector meets.
  HANDLE device = nullptr;
  ASSERT_EQ(SvcExtOpenFile("\\\\.\\PhysicalDrive3", 15, &device), 0u);
  uint32_t done = 0;
  EXPECT_EQ(platform::Files()->WriteFile(device, after.data(), 512, &done),
            uint32_t(ERROR_INVALID_PARAMETER));
  SvcExtCloseFile(device);
}

TEST_F(RemovableDisks, ACopyThatFailsLeavesTheTargetAsItWas) {
  const YDisk target(6u);
  const std::vector<uint8_t> before = ImageBytes(6, 0, 512);
  {
    TraceCapture trace;
    platform::CutNextDiskRead(0, 200);
    const TQ::YError error = Thrown([&] { util_.CopyBootSector(target); });
    EXPECT_EQ(error.GetCcode(), 18u);
    EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
    EXPECT_TRUE(CriticalLine(trace, "Failed to read boot sector from boot disk "));
    EXPECT_EQ(ImageBytes(6, 0, 512), before);
  }
  {
    TraceCapture trace;
    platform::CutNextDiskWrite(6, 0);
    const TQ::YError error = Thrown([&] { util_.CopyBootSector(target); });
    EXPECT_EQ(error.GetCcode(), 19u);
    EXPECT_TRUE(CriticalLine(trace, "Failed to update removable disk with boot sector"));
  }
  // A target whose device is gone: the open's status.
  const std::string image = ImagePath(6), away = image + ".away";
  std::filesystem::rename(image, away);
  HANDLE probe = nullptr;
  const uint32_t openStatus = SvcExtOpenFile("\\\\.\\PhysicalDrive6", 15, &probe);
  ASSERT_NE(openStatus, 0u);
  EXPECT_EQ(ThrownCode([&] { util_.CopyBootSector(target); }), openStatus);
  std::filesystem::rename(away, image);
  EXPECT_EQ(ImageBytes(6, 0, 512), before);
}

TEST_F(RemovableDisks, BootCodeIsValidWhenItsFirstByteIsZero) {
  const YDisk disk(8u);
  const std::vector<uint8_t> saved = ImageBytes(8, 0, 1);
  const struct {
    uint8_t first;
    bool valid;
  } rows[] = {{0x00, true}, {0xEB, false}, {0x33, false}};
  for (const auto& row : rows) {
    PutImageBytes(8, 0, {row.first});
    EXPECT_EQ(util_.HasValidBootCode(disk), row.valid) << int(row.first);
  }
  PutImageBytes(8, 0, saved);

  // A medium that is out: the disk opens but does not read.
  const YDisk stick(2u);
  HANDLE device = nullptr;
  ASSERT_EQ(SvcExtOpenFile("\\\\.\\PhysicalDrive2", 13, &device), 0u);
  ASSERT_TRUE(platform::DeviceIoControl(device, platform::IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0,
                                        nullptr, 0, nullptr));
  const uint64_t offset = 0;
  uint8_t byte = 0;
  uint32_t length = 1;
  const uint32_t readStatus = SvcExtReadFile(device, &offset, &length, &byte);
  SvcExtCloseFile(device);
  EXPECT_NE(readStatus, 0u);
  EXPECT_EQ(ThrownCode([&] { util_.HasValidBootCode(stick); }), readStatus);
  platform::RestoreDiskMedium(2);
}

TEST_F(RemovableDisks, MarkingAPartitionActiveReportsTheLastWindowsError) {
  util_.MakePartitionActive(6u, 2u);
  const DumpedTable table = SfdiskDump(ImagePath(6));
  ASSERT_EQ(table.partitions.size(), 2u);
  EXPECT_FALSE(table.partitions[0].bootable);
  EXPECT_TRUE(table.partitions[1].bootable);
  YDisk::_tagPART_INFO first{};
  first.index = 1;
  util_.MakePartitionActive(YDisk(6u), first);
  EXPECT_TRUE(SfdiskDump(ImagePath(6)).partitions[0].bootable);

  {
    // No disk 9: the thread's last error at the failure is reported.
    TraceCapture trace;
    platform::SetLastError(1117);
    const TQ::YError error = Thrown([&] { util_.MakePartitionActive(9u, 2u); });
    const uint32_t reported = error.GetOriginalCcode();
    EXPECT_TRUE(CriticalLine(
        trace, "Failed to mark partition 2 active on disk 9 " + std::to_string(reported)));
    ASSERT_NE(reported, 0u);
    EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
    EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  }
  // GPT refuses with 36 and the controls leave no last error: the status.
  TraceCapture trace;
  const std::vector<uint8_t> before = ImageBytes(5, 0, 34 * 512);
  platform::SetLastError(1117);
  const TQ::YError error = Thrown([&] { util_.MakePartitionActive(5u, 2u); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_STATUS));
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(CriticalLine(trace, "Failed to mark partition 2 active on disk 5 0"));
  EXPECT_EQ(ImageBytes(5, 0, 34 * 512), before);
}

TEST_F(RemovableDisks, ADiskWithoutRoomAfterTheCleanGetsNoPartition) {
  TraceCapture trace;
  const TQ::YError error =
      Thrown([&] { SvcGetGlobal()->GetVdsApi().InitializeRemovableDiskDevice(YDisk(4u), "USB"); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_STATUS));
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(
      CriticalLine(trace, "Failed to locate free chunk on removable device initialization"));
  EXPECT_EQ(CallsNamed({"Disk.Clean ", "Disk.CreatePartitionEx ", "Volume.Format "}),
            (std::vector<std::string>{"Disk.Clean "}));
  // Left as the clean left it: no table at all.
  EXPECT_EQ(ImageBytes(4, 0, 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(g_longPauses, 1u);
}

TEST_F(RemovableDisks, AVolumeOnTwoDisksIsItsFirstExtentsDisk) {
  const YVolume first(YString(GuidPath("Twin").c_str()));  // disk 7, then disk 8
  const YVolume second(YString(GuidPath("Niwt").c_str()));
  EXPECT_TRUE(util_.IsSuperfloppy(first));
  EXPECT_FALSE(util_.IsSuperfloppy(second));
  // An NTFS boot sector begins with a jump; sfdisk leaves byte 0 at 0.
  EXPECT_FALSE(util_.HasValidBootCode(first));
  EXPECT_TRUE(util_.HasValidBootCode(second));

  // A removable volume holds no extents to tell its disk by: refused,
  // nothing done to the disk.
  const std::vector<uint8_t> before = ImageBytes(7, 0, 512);
  const TQ::YError refused =
      Thrown([&] { util_.PrepareForBoot(YVolume(YString(GuidPath("Loose").c_str()))); });
  EXPECT_EQ(refused.GetCcode(), 36u);
  EXPECT_TRUE(CallsNamed({"Disk.Clean "}).empty());
  EXPECT_EQ(ImageBytes(7, 0, 512), before);
}

}  // namespace
