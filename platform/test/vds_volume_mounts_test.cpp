// The file systems of the disk service's volumes mounted on their folders
// while they have a letter or a folder mount point, or once reached by
// their GUID or device path, and the machine root has users: files
// written through the letter land in the disk's image;
// taking the letter, dismounting, cleaning the disk and the last user
// unmount. Skipped without loop devices and mount rights.
#include "platform/vds_volume_mounts.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/guid_text.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/test/support/mbr_partition.h"
#include "platform/test/support/temp_machine.h"
#include "platform/vds.h"
#include "platform/vds_disk_preparation.h"
#include "platform/vds_partition_operations.h"
#include "platform/vds_volume_state.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "sup/test/support/shell_output.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kOffset = kMiB, kLength = 32 * kMiB;
constexpr long kFuseMagic = 0x65735546;

// Disk 0 gets a service-made volume; disk 1 holds machine.ini's "Kept".
class VdsVolumeMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
        access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "needs root, loop devices and FUSE";
    machine_.WriteIni("[drives]\nC=C\n[disk0]\n[disk1]\n[volume:Kept]\npartitions=1:1\n");
    for (uint32_t disk : {0u, 1u}) {
      const std::string image = Image(disk);
      std::fclose(std::fopen(image.c_str(), "w"));
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(64 * kMiB)), 0);
    }
    ASSERT_EQ(platform::InitializeDiskImage(0, platform::VDS_PST_MBR), 0);
    GUID id;
    ASSERT_EQ(platform::CreateDiskPartition(0, kOffset, kLength, 512, Mbr(0x07), &id), 0);
    ASSERT_TRUE(platform::FindVolumeByGuid(platform::GuidText(id), &made_));
    ASSERT_EQ(platform::UseNtfsImages(), 0u);
    used_ = true;
  }
  void TearDown() override {
    if (used_) platform::LeaveNtfsImages();
    // Nothing may stay mounted in the root that is removed next.
    if (!made_.dir.empty() && Mounted(made_.dir)) platform::RunProgram({"umount", "-l", made_.dir});
  }

  std::string Image(uint32_t disk) const {
    return machine_.root() + "/disk" + std::to_string(disk) + ".img";
  }
  static void Format(uint32_t disk, uint32_t fileSystem) {
    ASSERT_EQ(platform::FormatDiskPartition(disk, kOffset, fileSystem, "Data", 4096), 0);
  }
  static bool Mounted(const std::string& dir) {
    return platform::IsMountPoint(platform::RealDir(dir));
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    HANDLE h = nullptr;
    ASSERT_EQ(platform::Files()->CreateFile(path, platform::GENERIC_WRITE, 0,
                                            platform::CREATE_ALWAYS, 0, &h),
              0u)
        << path;
    uint32_t done = 0;
    EXPECT_EQ(
        platform::Files()->WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &done),
        0u);
    EXPECT_EQ(platform::Files()->CloseFile(h), 0u);
  }
  // A file of the partition's file system, read from the image bytes by
  // the file systems' own tools (ntfscat on a copy of the partition).
  std::string ReadFromImage(uint32_t disk, bool ntfs, const std::string& name) const {
    const std::string image = "'" + Image(disk) + "'";
    if (!ntfs)
      return ShellOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + image + "@@" + std::to_string(kOffset) +
                         " ::" + name);
    const std::string copy = "'" + machine_.root() + "/partition.img'";
    return ShellOutput("dd if=" + image + " of=" + copy + " bs=1M skip=1 count=32 status=none && " +
                       "ntfscat " + copy + " " + name + "; rm -f " + copy);
  }

  TempMachine machine_;
  platform::MachineVolume made_;
  bool used_ = false;
};

TEST_F(VdsVolumeMounts, FilesWrittenThroughALetterLandInTheImage) {
  const struct {
    uint32_t fileSystem;
    bool ntfs;
  } cases[] = {{platform::VDS_FST_NTFS, true}, {platform::VDS_FST_FAT, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ntfs ? "NTFS" : "FAT");
    Format(0, c.fileSystem);
    EXPECT_FALSE(Mounted(made_.dir));  // no letter yet
    ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", platform::VolumeName(made_)), 0u);
    ASSERT_TRUE(Mounted(made_.dir));
    // The file layer takes an NTFS mount for an NTFS volume.
    EXPECT_EQ(platform::IsOnNtfsImage(made_.dir + "/note.txt"), c.ntfs);
    WriteFile("K:\\note.txt", "through the letter");
    ASSERT_EQ(platform::DeleteVolumeMountPoint("K:\\"), 0u);
    EXPECT_FALSE(Mounted(made_.dir));
    EXPECT_FALSE(platform::IsOnNtfsImage(made_.dir + "/note.txt"));
    EXPECT_EQ(ReadFromImage(0, c.ntfs, "note.txt"), "through the letter");
  }
}

TEST_F(VdsVolumeMounts, AVolumeReachedByItsGuidOrDevicePathIsMountedWithoutALetter) {
  const std::string forms[] = {
      platform::VolumeName(made_),
      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(made_.number) + "\\"};
  for (const std::string& root : forms) {
    SCOPED_TRACE(root);
    Format(0, platform::VDS_FST_NTFS);
    EXPECT_FALSE(Mounted(made_.dir));
    WriteFile(root + "note.txt", "through " + root);
    EXPECT_TRUE(Mounted(made_.dir));
    // It stays mounted, as a volume with a letter does, until the root's
    // last user goes.
    platform::SyncVdsVolumeMounts();
    EXPECT_TRUE(Mounted(made_.dir));
    platform::LeaveNtfsImages();
    used_ = false;
    EXPECT_FALSE(Mounted(made_.dir));
    EXPECT_EQ(ReadFromImage(0, true, "note.txt"), "through " + root);
    ASSERT_EQ(platform::UseNtfsImages(), 0u);
    used_ = true;
    EXPECT_FALSE(Mounted(made_.dir));  // reached again only by a path
  }
  // Taking a letter takes it down, also when its name had reached it.
  WriteFile(forms[0] + "again.txt", "again");
  ASSERT_TRUE(Mounted(made_.dir));
  ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", platform::VolumeName(made_)), 0u);
  ASSERT_EQ(platform::DeleteVolumeMountPoint("K:\\"), 0u);
  EXPECT_FALSE(Mounted(made_.dir));
  EXPECT_EQ(ReadFromImage(0, true, "again.txt"), "again");
  // Dismounted, its path reaches the plain folder.
  platform::DismountVdsVolume(made_.key);
  WriteFile(forms[0] + "other.txt", "beside");
  EXPECT_FALSE(Mounted(made_.dir));
  platform::MountVdsVolume(made_.key);
  EXPECT_TRUE(Mounted(made_.dir));
}

TEST_F(VdsVolumeMounts, AFolderMountStaysDownWhileDismounted) {
  Format(0, platform::VDS_FST_NTFS);
  machine_.MakeDir("C/Mnt");
  ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mnt\\", platform::VolumeName(made_)), 0u);
  ASSERT_TRUE(Mounted(made_.dir));

  platform::DismountVdsVolume(made_.key);
  EXPECT_FALSE(Mounted(made_.dir));
  platform::SyncVdsVolumeMounts();  // as any change of the mount database does
  EXPECT_FALSE(Mounted(made_.dir));
  platform::MountVdsVolume(made_.key);
  EXPECT_TRUE(Mounted(made_.dir));

  // Dismounted for good: only a mount that clears the mark brings it back.
  platform::SetVolumePermanentlyDismounted(made_.guid, true);
  platform::DismountVdsVolume(made_.key);
  platform::MountVdsVolume(made_.key);
  EXPECT_FALSE(Mounted(made_.dir));
  platform::SetVolumePermanentlyDismounted(made_.guid, false);
  platform::MountVdsVolume(made_.key);
  EXPECT_TRUE(Mounted(made_.dir));

  ASSERT_EQ(platform::DeleteVolumeMountPoint("C:\\Mnt\\"), 0u);
  EXPECT_FALSE(Mounted(made_.dir));
}

TEST_F(VdsVolumeMounts, MountsLiveWhileTheMachineRootHasUsers) {
  Format(0, platform::VDS_FST_FAT32);
  ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", platform::VolumeName(made_)), 0u);
  ASSERT_TRUE(Mounted(made_.dir));
  platform::LeaveNtfsImages();
  used_ = false;
  EXPECT_FALSE(Mounted(made_.dir));

  // A killed run's mount on the folder gives way to the volume's own, and
  // goes when the volume is no longer mounted.
  ASSERT_EQ(platform::RunProgram({"mount", "-t", "tmpfs", "none", made_.dir}), 0u);
  platform::DismountVdsVolume(made_.key);
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  used_ = true;
  EXPECT_FALSE(Mounted(made_.dir));
  platform::LeaveNtfsImages();
  used_ = false;
  ASSERT_EQ(platform::RunProgram({"mount", "-t", "tmpfs", "none", made_.dir}), 0u);
  platform::MountVdsVolume(made_.key);
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  used_ = true;
  struct statfs fs;
  ASSERT_EQ(statfs(made_.dir.c_str(), &fs), 0);
  EXPECT_EQ(fs.f_type, kFuseMagic);
  EXPECT_FALSE(platform::IsOnNtfsImage(made_.dir));

  // Reformatting remounts the new file system.
  Format(0, platform::VDS_FST_NTFS);
  EXPECT_TRUE(platform::IsOnNtfsImage(made_.dir));

  ASSERT_EQ(platform::CleanDiskImage(0), 0);
  EXPECT_FALSE(Mounted(made_.dir));
  // Only the table went: the mount, not a tmpfs, was what stood there.
  EXPECT_EQ(platform::RunProgram({"umount", made_.dir}), uint32_t{ERROR_NOT_READY});
}

TEST_F(VdsVolumeMounts, MachineVolumesAndRawVolumesKeepTheirFolders) {
  // RAW: a letter but nothing to mount.
  ASSERT_EQ(platform::SetVolumeMountPoint("K:\\", platform::VolumeName(made_)), 0u);
  EXPECT_FALSE(Mounted(made_.dir));

  // machine.ini's volume on a partition the service did not make.
  ShellOutput("printf 'label: dos\\nstart=2048, size=65536, type=7\\n' | sfdisk -q '" + Image(1) +
              "'");
  platform::MachineVolume kept;
  for (const platform::MachineVolume& volume : platform::MachineVolumes())
    if (volume.key == "Kept") kept = volume;
  ASSERT_EQ(kept.key, "Kept");
  ASSERT_FALSE(kept.serviceMade);
  Format(1, platform::VDS_FST_NTFS);
  ASSERT_EQ(platform::SetVolumeMountPoint("L:\\", platform::VolumeName(kept)), 0u);
  EXPECT_FALSE(Mounted(kept.dir));
}

}  // namespace
