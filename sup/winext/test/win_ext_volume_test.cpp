// Volume functions over a machine whose volumes lie on the partitions of
// disk images, on folders only, and on two disks at once.
#include "sup/winext/win_ext_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/partition_table.h"
#include "platform/threads.h"
#include "platform/volume_controls.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/winext/win_ext_disk.h"
#include "sup/winext/win_ext_file.h"

namespace {

const uint64_t kMiB = 1ull << 20;
// Reads and writes take their offset by address, so the zero needs a variable.
const uint64_t kStart = 0;

// The test thread's pauses are counted, not waited; the library's own
// threads keep pausing as before.
std::atomic<uint32_t> g_pauses{0}, g_paused{0};
// Until a test sets it, this id matches no running thread and a pause through the hook really
// sleeps.
std::thread::id g_counted;
// Counts the chosen thread's pauses and returns at once, so a wait of seconds takes no time. Other
// threads sleep for real, as a pause that returned at once would make their loops spin.
void CountPause(uint32_t ms) {
  if (std::this_thread::get_id() != g_counted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ++g_pauses;
  g_paused += ms;
}

// Disk 0: partitions 1-3; disk 1: partition 1; disk 2 (removable): 1.
// D: on 0:1, Y: on 0:2, E: on 2:1; "Span" on 0:3 and 1:1; "Folders" and
// "Loose" on no disk and without a letter. The device paths come from
// the library's own catalogue.
class VolumeFunctions : public SupCatalogueSuite {
 protected:
  // Replaces the suite's machine with the volumes described above, anew for each test. The
  // description must be written and the folders present before the reload that reads them.
  void SetUp() override {
    SupCatalogueSuite::SetUp();
    root_ = LibraryMachine::root().string();
    std::ofstream(root_ + "/machine.ini")
        << "[disk0]\n[disk1]\n[disk2]\nremovable=1\n"
           "[drives]\nC=C\nD=D\nE=E\nY=Y\n"
           "[volume:D]\npartitions=0:1\n[volume:Y]\npartitions=0:2\n"
           "[volume:E]\npartitions=2:1\n[volume:Span]\npartitions=0:3,1:1\n"
           "[volume:Folders]\n[volume:Loose]\n";
    // Folder mounts survive a reload, and more than one test uses C:\Mnt, so those of an earlier
    // test have to go before the machine is read again.
    std::filesystem::remove(root_ + "/mounts");
    for (const char* dir : {"C", "D", "E", "Y", "Folders", "Loose", "Span"})
      std::filesystem::create_directories(root_ + "/" + dir);
    platform::ReloadMachine();
    for (uint32_t n = 0; n < 3; ++n) {
      // Opening for output empties an image left by an earlier test; truncate then extends it to
      // 16 MiB of zeros.
      std::ofstream(Image(n)).close();
      ASSERT_EQ(truncate(Image(n).c_str(), 16 * kMiB), 0);
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(n, &disk));
      platform::PartitionTable table = {};
      table.style = platform::kStyleMbr;
      table.signature = 0x1000 + n;
      // An MBR has four primary slots, so four entries are written and the unused ones stay zero.
      for (uint32_t p = 0; p < 4; ++p) {
        platform::PartitionEntry e = {};
        if (p < (n == 0 ? 3u : 1u)) {
          e.number = p + 1;
          // Partitions start at 1, 5 and 9 MiB, and the last ends at 13 MiB, inside the image. For
          // the second, hiddenSectors is 5 MiB / 512 = 10240.
          e.offset = kMiB + p * 4 * kMiB;
          e.length = 4 * kMiB;
          e.type = 7;
          e.hiddenSectors = static_cast<uint32_t>(e.offset / 512);
        }
        table.entries.push_back(e);
      }
      ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
    }
    // Counted last, so that handles opened during the set-up belong to the baseline.
    handles_ = platform::OpenHandleCount();
  }
  // A test must end with as many open handles as it began with, so a library call that leaks one,
  // on a failure path too, fails its test.
  void TearDown() override { EXPECT_EQ(platform::OpenHandleCount(), handles_); }

  std::string Image(uint32_t n) const { return root_ + "/disk" + std::to_string(n) + ".img"; }
  // "\\?\Volume{...}\" of a volume by its machine.ini name or letter.
  std::string Name(const std::string& key) const {
    for (const platform::MachineVolume& v : platform::MachineVolumes())
      if (v.key == key) return platform::VolumeName(v);
    // An unknown key gives an empty string.
    return "";
  }

  std::string root_;
  size_t handles_ = 0;
};

TEST_F(VolumeFunctions, SearchNamesLackTheBackslashThatMountPointNamesHave) {
  char name[512];
  HANDLE search = nullptr;
  ASSERT_EQ(SvcExtFindFirstVolume(sizeof name, name, &search), 0u);
  std::vector<std::string> names{name};
  uint32_t status = 0;
  while ((status = SvcExtFindNextVolume(search, sizeof name, name)) == 0) names.push_back(name);
  EXPECT_EQ(status, 64u);
  EXPECT_EQ(SvcExtFindVolumeClose(search), 0u);
  // C, D, E, Y, Span, Folders and Loose. C has no volume section and counts through its drive
  // letter.
  ASSERT_EQ(names.size(), 7u);
  for (const std::string& n : names) {
    EXPECT_EQ(n.compare(0, 10, "\\\\?\\Volume"), 0) << n;
    EXPECT_NE(n.back(), '\\') << n;
  }

  // A drive gives the same name with or without its backslash, and that name ends in one, unlike
  // the names from the search.
  char with[64], without[64];
  ASSERT_EQ(SvcExtGetVolumeNameForVolumeMountPoint("D:", sizeof with, with), 0u);
  ASSERT_EQ(SvcExtGetVolumeNameForVolumeMountPoint("D:\\", sizeof without, without), 0u);
  EXPECT_STREQ(with, without);
  EXPECT_EQ(std::string(with), Name("D"));
  EXPECT_EQ(SvcExtGetVolumeNameForVolumeMountPoint("Q:", sizeof with, with), 15u);

  // The numbers are those of Windows' GetDriveType: 1 no such root, 2 removable, 3 fixed. E: is
  // removable through the setting of disk 2.
  EXPECT_EQ(SvcExtGetDriveType("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume99"), 1u);
  EXPECT_EQ(SvcExtGetDriveType("Q:"), 1u);
  EXPECT_EQ(SvcExtGetDriveType("C:\\"), 3u);
  EXPECT_EQ(SvcExtGetDriveType("E:"), 2u);
}

TEST_F(VolumeFunctions, VolumePathsForPathsThatNeedNotExist) {
  const std::string folders = Name("Folders");
  ASSERT_EQ(SvcExtSetVolumeMountPoint("C:\\Mnt", folders.c_str()), 0u);
  uint32_t number = 0;
  // The number in a device path is assigned by the machine, so it is looked up instead of written
  // down.
  ASSERT_TRUE(platform::VolumeNumber('D', &number));
  const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(number);
  // The innermost mount wins: a path below C:\Mnt gives that folder and not C:\. The answer keeps
  // the caller's spelling, as the lower case c: shows, and ends in a backslash even for a bare D:.
  const struct {
    std::string path, mount;
  } rows[] = {
      {"C:\\no\\such\\file", "C:\\"},
      {"c:\\Mnt\\new\\file.txt", "c:\\Mnt\\"},
      {"D:", "D:\\"},
      {device + "\\x\\y", device + "\\"},
      {folders + "x", folders},
  };
  for (const auto& row : rows) {
    char mount[256] = "old";
    EXPECT_EQ(SvcExtGetVolumePathName(row.path.c_str(), sizeof mount, mount), 0u) << row.path;
    EXPECT_EQ(std::string(mount), row.mount) << row.path;
  }
  char tiny[3] = "xx";
  EXPECT_EQ(SvcExtGetVolumePathName("C:\\x", sizeof tiny, tiny), 123u);
  EXPECT_STREQ(tiny, "");
  char name[64];
  ASSERT_EQ(SvcExtGetVolumeNameForVolumeMountPoint((device + "\\").c_str(), sizeof name, name), 0u);
  EXPECT_EQ(std::string(name), Name("D"));
}

TEST_F(VolumeFunctions, AFolderMountHoldsTheFilesAndSurvivesARestart) {
  const std::string folders = Name("Folders");
  ASSERT_EQ(SvcExtSetVolumeMountPoint("C:\\Mnt", folders.c_str()), 0u);
  // The folder did not exist before; setting the mount point created it.
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/C/Mnt"));
  HANDLE file = nullptr;
  ASSERT_EQ(SvcExtOpenFile("C:\\Mnt\\report.txt", 0x43, &file), 0u);  // write, create
  uint32_t length = 5;
  ASSERT_EQ(SvcExtWriteFile(file, &kStart, &length, "hello"), 0u);
  SvcExtCloseFile(file);
  // The file lies in the mounted volume's own folder on the host, and the folder under C stays
  // empty.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/Folders/report.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/C/Mnt/report.txt"));

  platform::ReloadMachine();
  std::string host;
  // The mount is found whatever the case of the path, while the way back below gives the spelling
  // used when it was set.
  ASSERT_EQ(platform::ToHostPath("C:\\MNT\\report.txt", &host), 0u);
  EXPECT_EQ(host, root_ + "/Folders/report.txt");
  EXPECT_EQ(platform::ToWindowsPath(root_ + "/Folders/report.txt"), "C:\\Mnt\\report.txt");

  // The same folder takes no second volume; a volume does not hold itself.
  EXPECT_NE(SvcExtSetVolumeMountPoint("C:\\Mnt", Name("Loose").c_str()), 0u);
  // Inner is created first, so that the refusal cannot come from an absent folder. It lies on
  // Folders, the volume that would be mounted there.
  std::filesystem::create_directories(root_ + "/Folders/Inner");
  EXPECT_NE(SvcExtSetVolumeMountPoint("C:\\Mnt\\Inner", folders.c_str()), 0u);
}

TEST_F(VolumeFunctions, UsablePathAndWhetherMounted) {
  const std::string d = Name("D"), folders = Name("Folders"), loose = Name("Loose");
  std::filesystem::create_directories(root_ + "/Y/Second");
  // D now has a letter and a folder, to show which of them is chosen.
  ASSERT_EQ(SvcExtSetVolumeMountPoint("C:\\ForD", d.c_str()), 0u);
  ASSERT_EQ(SvcExtSetVolumeMountPoint("C:\\First", folders.c_str()), 0u);
  ASSERT_EQ(SvcExtSetVolumeMountPoint("Y:\\Second\\", folders.c_str()), 0u);
  // Loose is mounted in a folder of Folders: it holds no mount point.
  ASSERT_EQ(SvcExtSetVolumeMountPoint("C:\\First\\Loose", loose.c_str()), 0u);

  char path[256];
  // The drive letter is preferred to the folder mount.
  ASSERT_EQ(SvcExtGetUseableVolumePath(d.c_str(), sizeof path, path), 0u);
  EXPECT_STREQ(path, "D:\\");
  // Without a letter a folder mount is the answer; of the two, it is the one on Y:, which was set
  // second.
  ASSERT_EQ(SvcExtGetUseableVolumePath(folders.c_str(), sizeof path, path), 0u);
  EXPECT_STREQ(path, "Y:\\Second\\");
  EXPECT_EQ(SvcExtGetUseableVolumePath(Name("Span").c_str(), sizeof path, path), 64u);

  const struct {
    std::string name;
    int mounted;
  } rows[] = {{d, 1}, {folders, 1}, {loose, 0}, {Name("Span"), 0}};
  for (const auto& row : rows) {
    // Drops the closing backslash, which gives the form that the volume search returns.
    std::string bare = row.name.substr(0, row.name.size() - 1);
    // Neither 0 nor 1, so an answer that was not written shows.
    int mounted = 7;
    EXPECT_EQ(SvcExtIsVolumeMounted(bare.c_str(), &mounted), 0u) << row.name;
    EXPECT_EQ(mounted, row.mounted) << row.name;
  }

  int mounted = 0;
  EXPECT_EQ(SvcExtIsPartitionMounted(0, 2, &mounted), 0u);  // Y:
  EXPECT_EQ(mounted, 1);
  // Span lies on two disks: it has no disk number to match.
  EXPECT_EQ(SvcExtIsPartitionMounted(0, 3, &mounted), 64u);
  EXPECT_EQ(mounted, 0);
  // Disk 1 has partition 1 only.
  EXPECT_EQ(SvcExtIsPartitionMounted(1, 4, &mounted), 64u);
  EXPECT_EQ(mounted, 0);

  uint32_t disk = 9, type = 0;
  EXPECT_EQ(SvcExtGetVolumeInfo(d.c_str(), &disk, &type, sizeof path, path), 0u);
  EXPECT_EQ(disk, 0u);
  EXPECT_EQ(type, 3u);
}

TEST_F(VolumeFunctions, DevicesOfVolumesAndPartitions) {
  uint32_t disk = 9;
  EXPECT_EQ(SvcExtGetDiskIndexByPath(Name("E").c_str(), &disk), 0u);
  EXPECT_EQ(disk, 2u);
  // A volume on no disk or on two has no disk number.
  EXPECT_EQ(SvcExtGetDiskIndexByPath(Name("Span").c_str(), &disk), 105u);
  HANDLE c = nullptr;
  // C has no partitions in the machine's description, so it is the case of a volume on no disk.
  ASSERT_EQ(SvcExtOpenFile("\\\\.\\C:", 2060, &c), 0u);
  EXPECT_EQ(SvcExtGetDiskIndex(c, &disk), 105u);
  SvcExtCloseFile(c);

  // Room for two extents, of which the first call is told of one. It fails with 123 but reports
  // the 2 it needs, fills the first and leaves the second zero.
  _tagSVCDISKEXTENT extents[2] = {};
  uint32_t count = 0;
  EXPECT_EQ(SvcExtGetVolumeDiskExtents(Name("Span").c_str(), &count, 1, extents), 123u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(extents[0].DiskNumber, 0u);
  // Partition 3 of disk 0 starts at 1 + 2 * 4 = 9 MiB.
  EXPECT_EQ(extents[0].StartingOffset, 9 * kMiB);
  EXPECT_EQ(extents[0].ExtentLength, 4 * kMiB);
  EXPECT_EQ(extents[1].ExtentLength, 0u);
  ASSERT_EQ(SvcExtGetVolumeDiskExtents("\\\\.\\D:\\", &count, 2, extents), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(extents[0].StartingOffset, kMiB);

  // Partition 2 of disk 0 reads the image's bytes at its offset.
  {
    // Opened for reading as well, since output alone would empty the image. The block closes the
    // stream, so the bytes are in the file before the library reads it.
    std::fstream image(Image(0), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(5 * kMiB));
    image << "partition two";
  }
  HANDLE part = nullptr;
  // The 13 here is the open mode, as in the open of Y: below; that the text is also 13 bytes long
  // is a coincidence.
  ASSERT_EQ(SvcExtOpenPartition(0, 2, 13, &part), 0u);
  char bytes[14] = {};
  uint32_t length = 13;
  EXPECT_EQ(SvcExtReadFile(part, &kStart, &length, bytes), 0u);
  EXPECT_EQ(length, 13u);
  EXPECT_STREQ(bytes, "partition two");
  SvcExtCloseFile(part);
  // Y: is that partition too.
  HANDLE y = nullptr;
  ASSERT_EQ(SvcExtOpenFile("\\\\.\\Y:", 13, &y), 0u);
  // Cleared so that the text from the first read cannot satisfy the second check.
  std::memset(bytes, 0, sizeof bytes);
  length = 13;
  EXPECT_EQ(SvcExtReadFile(y, &kStart, &length, bytes), 0u);
  EXPECT_STREQ(bytes, "partition two");
  SvcExtCloseFile(y);
}

TEST_F(VolumeFunctions, LockingABusyVolumeTriesFiveTimes) {
  platform::MachineVolume d;
  ASSERT_TRUE(platform::FindVolumeByLetter('D', &d));
  platform::SetVolumeBusy(d.guid, true);
  HANDLE volume = nullptr;
  // Counters and thread id are set before the hook goes in, as the hook uses them from its first
  // call.
  g_pauses = g_paused = 0;
  g_counted = std::this_thread::get_id();
  platform::Pause previous = platform::SetPause(&CountPause);
  // Five pauses adding up to 5000 ms fit one second for each try, including the last failed one.
  EXPECT_EQ(SvcExtLockVolumeByPath("\\\\.\\D:", &volume), 99u);
  platform::SetPause(previous);
  platform::SetVolumeBusy(d.guid, false);
  // A failed lock hands out no handle, so there is nothing to close.
  EXPECT_EQ(volume, nullptr);
  EXPECT_EQ(g_pauses.load(), 5u);
  EXPECT_EQ(g_paused.load(), 5000u);

  // Another handle on the volume keeps the lock away; the lock ends with
  // its handle.
  HANDLE other = nullptr;
  ASSERT_EQ(SvcExtOpenFile("\\\\.\\D:", 13, &other), 0u);
  previous = platform::SetPause(&CountPause);
  EXPECT_EQ(SvcExtLockVolumeByPath("\\\\.\\D:", &volume), 99u);
  platform::SetPause(previous);
  SvcExtCloseFile(other);
  // With the other handle closed the lock succeeds, so that handle was what held it off.
  ASSERT_EQ(SvcExtLockVolumeByPath("\\\\.\\D:", &volume), 0u);
  // Unlocking keeps the handle open, and the same handle can lock again.
  EXPECT_EQ(SvcExtUnlockVolume(volume), 0u);
  EXPECT_EQ(SvcExtLockVolume(volume), 0u);
  SvcExtCloseFile(volume);
  // The volume was closed while locked, so this succeeds only if closing released the lock.
  ASSERT_EQ(SvcExtLockVolumeByPath("\\\\.\\D:", &volume), 0u);
  SvcExtCloseFile(volume);
}

TEST_F(VolumeFunctions, AnEjectedMediumStaysOutUntilRestored) {
  platform::MachineVolume e;
  ASSERT_TRUE(platform::FindVolumeByLetter('E', &e));
  EXPECT_EQ(SvcExtEjectVolume("E:"), 0u);
  // With the medium out, a second eject and the opening of a file both answer 3054.
  EXPECT_EQ(SvcExtEjectVolume("E:"), 3054u);
  HANDLE file = nullptr;
  EXPECT_EQ(SvcExtOpenFile("E:\\x.txt", 0x43, &file), 3054u);
  // The drive is still there without its medium and keeps its type.
  EXPECT_EQ(SvcExtGetDriveType("E:\\"), 2u);
  platform::RestoreVolumeMedium(e.guid);
  // A volume name is opened as written; a fixed volume does not eject.
  EXPECT_EQ(SvcExtEjectVolume(platform::VolumeName(e).c_str()), 0u);
  // The eject by volume name took the medium out again, so it is put back once more.
  platform::RestoreVolumeMedium(e.guid);
  // A fixed volume answers 105, while a letter without a volume answers 15.
  EXPECT_EQ(SvcExtEjectVolume("D:\\"), 105u);
  EXPECT_EQ(SvcExtEjectVolume("Q:"), 15u);
}

}  // namespace
