// The volume table, the mount database and the devices of volumes,
// disks and partitions, below the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/disk_images.h"
#include "platform/disk_space.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/mount_database.h"
#include "platform/partition_table.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "support/temp_machine.h"

namespace {

const uint64_t kMiB = 1ull << 20;

// Disks 0 and 1, each with one 1 MiB partition at 1 MiB; "Span" lies on
// both, "Data" on no disk, without a letter.
class VolumeDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("Data");
    // The disks are declared here, before the loop asks for their images. In Span's line each pair
    // is a disk and a partition, and the order of the pairs is the order of the volume's bytes.
    machine_.WriteIni(
        "[disk0]\n[disk1]\n[volume:Span]\npartitions=0:1,1:1\ntype=ramdisk\n[volume:Data]\n");
    for (uint32_t n = 0; n < 2; ++n) {
      const std::string image = machine_.root() + "/disk" + std::to_string(n) + ".img";
      // truncate needs an existing file, so an empty one is made first. Growing it to 4 MiB fills
      // it with zeros, which the read across the two partitions relies on.
      std::ofstream(image).close();
      ASSERT_EQ(truncate(image.c_str(), 4 * kMiB), 0);
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(n, &disk));
      platform::PartitionTable table = {};
      table.style = platform::kStyleMbr;
      table.entries.resize(4);
      table.entries[0].number = 1;
      table.entries[0].offset = kMiB;
      table.entries[0].length = kMiB;
      table.entries[0].type = 7;
      ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
      std::fstream bytes(image, std::ios::in | std::ios::out | std::ios::binary);
      const std::string tail = n == 0 ? "end" : "next";  // the partition's last bytes
      // The tail ends exactly where the partition does: on disk 0 it starts at 2097152 - 3 =
      // 2097149, on disk 1 at 2097152 - 4 = 2097148. The texts differ, so a read shows which disk
      // it came from.
      bytes.seekp(static_cast<std::streamoff>(2 * kMiB - tail.size()));
      bytes << tail;
    }
  }
  // An unknown key gives a default MachineVolume instead of failing the test, so a misspelt key
  // shows up only in later checks.
  platform::MachineVolume Volume(const std::string& key) {
    for (const platform::MachineVolume& v : platform::MachineVolumes())
      if (v.key == key) return v;
    return platform::MachineVolume();
  }

  TempMachine machine_;
};

// A path counts as a device only if it names the device itself. The volume's GUID path without a
// trailing backslash does; the same path with one, or a device followed by a file name, does not.
TEST_F(VolumeDevices, DevicePathsNameTheirNativeDevices) {
  const platform::MachineVolume c = Volume("C"), span = Volume("Span");
  const std::string guidDevice = "\\\\?\\Volume" + span.guid;
  const struct {
    std::string path;
    const char* target;  // null: no device
  } rows[] = {
      {"\\\\.\\PhysicalDrive1", "\\Device\\Harddisk1\\Partition0"},
      {"\\\\.\\c:", nullptr},  // below: C's number
      {guidDevice, nullptr},
      {guidDevice + "\\", nullptr},
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", "\\Device\\Harddisk0\\Partition1"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7", "\\Device\\HarddiskVolume7"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7\\x", nullptr},
      {"\\\\.\\PhysicalDriveX", nullptr},
      {"C:\\", nullptr},
  };
  for (const auto& row : rows) {
    std::string target;
    const bool device = platform::NativeDeviceOfPath(row.path, &target);
    // Volume numbers are known only at run time, so these two rows hold a null target and must be
    // caught before the last branch, which takes null to mean no device.
    if (row.path == "\\\\.\\c:") {
      EXPECT_TRUE(device);
      EXPECT_EQ(target, "\\Device\\HarddiskVolume" + std::to_string(c.number));
    } else if (row.path == guidDevice) {
      EXPECT_TRUE(device);
      EXPECT_EQ(target, "\\Device\\HarddiskVolume" + std::to_string(span.number));
    } else {
      EXPECT_EQ(device, row.target != nullptr) << row.path;
      if (row.target) EXPECT_EQ(target, row.target) << row.path;
    }
  }
}

// Span joins both partitions into one run of 2 MiB, the first MiB from disk 0 and the second from
// disk 1. Offsets count from the start of the volume, not of a disk.
TEST_F(VolumeDevices, AVolumeReadsItsPartitionsInOrder) {
  const platform::MachineVolume span = Volume("Span");
  EXPECT_EQ(span.driveType, platform::DRIVE_RAMDISK);
  HANDLE volume = nullptr;
  ASSERT_EQ(
      platform::OpenNativeDevice("\\Device\\HarddiskVolume" + std::to_string(span.number), &volume),
      0u);
  // Three bytes before the seam, one read of 7 takes "end" from disk 0 and then four zeros from
  // the start of the partition on disk 1.
  ASSERT_EQ(platform::SeekDevice(volume, kMiB - 3, nullptr), 0u);
  char bytes[16] = {};
  uint32_t done = 0;
  ASSERT_EQ(platform::ReadDevice(volume, bytes, 7, &done), 0u);
  EXPECT_EQ(done, 7u);
  EXPECT_EQ(std::string(bytes, 7), std::string("end\0\0\0\0", 7));
  // Only 4 bytes remain from here, so a request for 16 succeeds with a short count. The read after
  // it succeeds with 0 bytes, which marks the end.
  ASSERT_EQ(platform::SeekDevice(volume, 2 * kMiB - 4, nullptr), 0u);
  ASSERT_EQ(platform::ReadDevice(volume, bytes, sizeof bytes, &done), 0u);
  EXPECT_EQ(std::string(bytes, done), "next");  // the end of the last partition
  ASSERT_EQ(platform::ReadDevice(volume, bytes, sizeof bytes, &done), 0u);
  EXPECT_EQ(done, 0u);
  platform::CloseHandle(volume);

  HANDLE data = nullptr;
  ASSERT_EQ(platform::OpenNativeDevice(
                "\\Device\\HarddiskVolume" + std::to_string(Volume("Data").number), &data),
            0u);
  // Data has no partition behind it: its device opens, but a read is refused. A number that no
  // volume has fails at the open already.
  EXPECT_EQ(platform::ReadDevice(data, bytes, 4, &done), ERROR_INVALID_FUNCTION);
  platform::CloseHandle(data);
  EXPECT_EQ(platform::OpenNativeDevice("\\Device\\HarddiskVolume99", &data), ERROR_FILE_NOT_FOUND);
}

TEST_F(VolumeDevices, LettersAndFoldersComeAndGo) {
  const platform::MachineVolume data = Volume("Data");
  const std::string name = platform::VolumeName(data);
  // C: is taken, so it is refused. K: is free, but once Data holds it a second letter is refused
  // as well.
  EXPECT_EQ(platform::SetVolumeMountPoint("C:\\", name), ERROR_DIR_NOT_EMPTY);
  ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", name), 0u);
  EXPECT_EQ(platform::SetVolumeMountPoint("L:\\", name), ERROR_INVALID_PARAMETER);
  std::string host;
  ASSERT_EQ(platform::ToHostPath("k:\\file", &host), 0u);
  EXPECT_EQ(host, machine_.root() + "/Data/file");
  EXPECT_EQ(platform::ToWindowsPath(machine_.root() + "/Data/file"), "K:\\file");

  machine_.MakeDir("C/Full/entry");
  EXPECT_EQ(platform::SetVolumeMountPoint("C:\\Full\\", name), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(platform::SetVolumeMountPoint("C:\\Missing\\", name), ERROR_PATH_NOT_FOUND);
  machine_.MakeDir("C/Mnt");
  ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mnt\\", name), 0u);

  char16_t names[8];
  uint32_t needed = 0;
  EXPECT_FALSE(platform::GetVolumePathNamesForVolumeNameW(
      std::u16string(name.begin(), name.end()).c_str(), names, 8, &needed));
  EXPECT_EQ(platform::GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 4u + 8u + 1u);  // "K:\" "C:\Mnt\" and the end

  EXPECT_EQ(platform::DeleteVolumeMountPoint("K:\\"), 0u);
  EXPECT_EQ(platform::ToHostPath("K:\\file", &host), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::ToWindowsPath(machine_.root() + "/Data/file"), "C:\\Mnt\\file");
  EXPECT_EQ(platform::DeleteVolumeMountPoint("C:\\Full\\"), ERROR_NOT_A_REPARSE_POINT);
  EXPECT_EQ(platform::DeleteVolumeMountPoint("C:\\mnt\\"), 0u);
  // Both removals took effect, and the mounts refused above left no entry behind.
  EXPECT_TRUE(platform::MountEntries().empty());
  EXPECT_EQ(platform::DeleteVolumeMountPoint("C:\\Mnt\\"), ERROR_NOT_A_REPARSE_POINT);
}

TEST_F(VolumeDevices, AFailedMountWriteKeepsTheOldMounts) {
  const std::string name = platform::VolumeName(Volume("Data"));
  ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", name), 0u);
  // The copy cannot be written: the mount is refused and K: stays.
  machine_.MakeDir("mounts.new");
  // A directory stands at the path where the copy has to be written, so the write fails and the
  // removal must report an error.
  EXPECT_NE(platform::DeleteVolumeMountPoint("K:\\"), 0u);
  ASSERT_EQ(platform::MountEntries().size(), 1u);
  EXPECT_EQ(platform::MountEntries()[0].letter, 'K');
}

}  // namespace

namespace {

std::string g_freeSpaceAsked;
uint32_t RecordFreeSpace(const std::string& hostPath, uint64_t* bytes) {
  g_freeSpaceAsked = hostPath;
  *bytes = 12345;
  return ERROR_SUCCESS;
}

}  // namespace

// Z: stands for the host root although the fixture's ini does not offer it. It has a name, a type,
// a GUID and a number, but stays out of VolumeNames() until the ini lists it.
TEST_F(VolumeDevices, TheHostRootIsAFixedVolumeThatOnlyAnOfferedZIsListedWith) {
  std::string name;
  ASSERT_EQ(platform::VolumeNameForMountPoint("Z:\\", &name), 0u);
  EXPECT_EQ(platform::DriveType("Z:\\"), platform::DRIVE_FIXED);
  const std::vector<std::string> listed = platform::VolumeNames();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 0);
  std::string host;
  ASSERT_EQ(platform::ToHostPath(name + "tmp", &host), 0u);
  EXPECT_EQ(host, "/tmp");
  platform::MachineVolume byGuid;
  // The name is \\?\Volume, 10 characters, then the GUID with its braces, 38 characters, then a
  // backslash; substr cuts out just the GUID.
  ASSERT_TRUE(platform::FindVolumeByGuid(name.substr(10, 38), &byGuid));
  EXPECT_EQ(byGuid.dir, "/");
  platform::MachineVolume byNumber;
  ASSERT_TRUE(platform::FindVolumeByNumber(byGuid.number, &byNumber));
  EXPECT_EQ(byNumber.guid, byGuid.guid);

  platform::FreeSpaceQuery previous = platform::SetFreeSpaceQuery(&RecordFreeSpace);
  uint64_t free = 0;
  EXPECT_EQ(platform::FreeBytesAvailable(name, &free), 0u);
  // Restored before the results are checked. The query above uses EXPECT, not ASSERT, so its
  // failure cannot leave the stub installed for later tests.
  platform::SetFreeSpaceQuery(previous);
  EXPECT_EQ(free, 12345u);
  EXPECT_EQ(g_freeSpaceAsked, "/");

  // Offering Z: keeps the GUID the machine root holds, and lists it.
  machine_.WriteIni("[drives]\nC=C\nZ=/\n");
  std::string offered;
  ASSERT_EQ(platform::VolumeNameForMountPoint("Z:\\", &offered), 0u);
  EXPECT_EQ(offered, name);
  const std::vector<std::string> now = platform::VolumeNames();
  EXPECT_EQ(std::count(now.begin(), now.end(), name), 1);
}
