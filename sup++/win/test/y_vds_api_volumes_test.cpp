// Volumes through the disk service: their type, flags and device names,
// mounting, the GUID of a replaced volume, and formatting like a source
// volume. Disk 0 holds the stripe volume "Stripe" of the dynamic pack
// "Dyn" (disks 0 and 1); disk 2 is blank and gets new partitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/threads.h"
#include "platform/utf16_text.h"
#include "platform/vds.h"
#include "platform/vds_model.h"
#include "platform/volume_functions.h"
#include "platform/volume_information.h"
#include "platform/volume_table.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

// The protected members, for the tests.
class VdsVolumeProbe : public TQ::YVdsApi {
 public:
  using YVdsApi::FindVolumeInterface;
  using YVdsApi::FormatVolume;
};

namespace {

using TQ::YComPtr;
using TQ::YDisk;
using TQ::YString;

constexpr uint64_t kMiB = 1ull << 20;
// The dd commands below cut the partition out with skip=1 count=32 in blocks of 1 MiB, so these
// two values and those commands must change together.
constexpr uint64_t kPartitionOffset = kMiB, kPartitionLength = 32 * kMiB;
// C: is a folder drive with no volume in a pack. The stripe takes partition 1 of both disks, and
// vdsType is the type the service reports for it.
const char kMachine[] =
    "[drives]\nC=C\n[disk0]\n[disk1]\n[disk2]\n[pack:Dyn]\ndisks=0,1\n"
    "[volume:Stripe]\npartitions=0:1,1:1\nvdsType=12\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

std::string Bytes(uint32_t disk, uint64_t offset, size_t size) {
  // Filled with zeros first, so a short read leaves zeros at the end and not a shorter string.
  std::string bytes(size, '\0');
  std::ifstream in(ImagePath(disk), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(&bytes[0], static_cast<std::streamsize>(size));
  return bytes;
}

// The pause hook is a plain function without a context argument, so its counts are globals. A test
// that checks them must set them to 0 first.
uint32_t g_pauses = 0;
uint32_t g_pausedMs = 0;
// The library's own threads pause too: only the long pauses count.
void CountPause(uint32_t ms) {
  // The hook returns at once without sleeping, so a format that asks for ten seconds doesn't hold
  // up the test.
  if (ms < 1000) return;
  ++g_pauses;
  g_pausedMs += ms;
}

// The volume the service made on disk 2's partition.
platform::MachineVolume MadeVolume() {
  // A single extent on disk 2 picks out the new volume; the stripe has two extents, on the other
  // disks.
  for (const platform::MachineVolume& volume : platform::MachineVolumes())
    if (volume.extents.size() == 1 && volume.extents[0].disk == 2) return volume;
  ADD_FAILURE() << "no volume on disk 2";
  return platform::MachineVolume();
}

// Describes a source volume by its facts alone. Its GUID is a fixed one that the machine's own
// volumes don't carry at the start, so finding it later proves that it was assigned.
TQ::YVolume Source(const char* fileSystem, const char* label, uint32_t clusterSize) {
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = "\\\\?\\Volume{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}\\";
  info.fsType = fileSystem;
  info.label = label;
  info.clusterSize = clusterSize;
  return TQ::YVolume(info);
}

// Disks 0 and 1 are prepared once, since the tests only read them. Disk 2 is wiped and partitioned
// again before each test, because tests format its volume and change its GUID.
class VdsVolumes : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    Machine("");
    for (uint32_t disk : {0u, 1u}) {
      MakeEmptyImage(ImagePath(disk), 16 * kMiB);
      // In sectors of 512 bytes the partition starts at 1 MiB and is 4 MiB long. sfdisk reads the
      // type as hex, so it is 0x42.
      SfdiskImage(ImagePath(disk), "label: dos\n\nstart=2048, size=8192, type=42\n");
    }
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // The steps build on each other: a clean script, a blank image, an initialized basic disk, then
  // the partition. The service makes the volume for the partition, so made_ can be looked up only
  // after that.
  void SetUp() override {
    Machine("");
    MakeEmptyImage(ImagePath(2), 64 * kMiB);
    const YDisk blank(2u);
    vds_.CleanDisk(blank);
    vds_.InitializeBasicDisk(blank);
    YDisk::_tagPART_INFO partition{};
    partition.style = platform::PARTITION_STYLE_MBR;
    partition.offset = kPartitionOffset;
    partition.length = kPartitionLength;
    partition.mbr.type = 0x07;
    vds_.CreatePartition(blank, partition);
    made_ = MadeVolume();
    // The calls made while preparing the disk are dropped, so the record holds those of the test
    // itself.
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  }

  // Replaces the whole script but leaves the call record as it is.
  static void Machine(const std::string& vds) {
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << kMachine << "[vds]\n"
                                                                           << vds;
    platform::ReloadMachine();
  }

  // The path ends in a backslash, which the test of the volume types takes off for one of its
  // cases.
  std::string StripeGuidPath() {
    platform::MachineVolume stripe;
    for (const platform::MachineVolume& volume : platform::MachineVolumes())
      if (volume.key == "Stripe") stripe = volume;
    return platform::VolumeName(stripe);
  }

  // Looks the volume up by the GUID it was made with, so it must not be used after SetVolumeGuid
  // has given the volume another one.
  void Format(const TQ::YVolume& source) {
    YComPtr<platform::IVdsVolume> volume;
    vds_.FindVolumeInterface(TQ::YWinUtil::YWinGuid(YString(made_.guid.c_str())), volume);
    vds_.FormatVolume(volume, source, true);
  }

  VdsVolumeProbe vds_;
  platform::MachineVolume made_;
};

TEST_F(VdsVolumes, OnlyADynamicVolumeHasATypeOtherThanSimple) {
  std::string stripe = StripeGuidPath();
  // The stripe has to be found in three spellings: as the system writes it, without the last
  // backslash, and in upper case.
  std::string bare = stripe.substr(0, stripe.size() - 1), upper = stripe;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string path;
    uint32_t type;
  } cases[] = {{"C:\\", platform::VDS_VT_SIMPLE},
               {platform::VolumeName(made_), platform::VDS_VT_SIMPLE},
               {stripe, 12},
               {bare, 12},
               {upper, 12}};
  for (const auto& c : cases)
    EXPECT_EQ(vds_.GetVolumeType(YString(c.path.c_str())), c.type) << c.path;
}

TEST_F(VdsVolumes, ANewVolumeTakesTheSourceGuid) {
  const YString ownPath(platform::VolumeName(made_));
  EXPECT_EQ(std::string(vds_.GetVolumeDeviceName(ownPath)),
            "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(made_.number));
  const TQ::YVolume source = Source("NTFS", "Data", 4096);
  // From here on made_.guid is out of date. The machine's volume number doesn't change, so it
  // identifies the volume in the checks that follow.
  vds_.SetVolumeGuid(TQ::YWinUtil::YWinGuid(YString(made_.guid.c_str())), source);

  const std::string sourceGuid = "{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}";
  platform::MachineVolume found;
  ASSERT_TRUE(platform::FindVolumeByGuid(sourceGuid, &found));
  EXPECT_EQ(found.number, made_.number);
  // The old GUID no longer leads anywhere: the volume was renamed and did not get a second name.
  EXPECT_FALSE(platform::FindVolumeByGuid(made_.guid, &found));

  // Its GUID path now takes a letter that names it.
  const YString letter =
      SvcGetGlobal()->GetWinMountMgrApi().AssignDriveLetter(YString(source.GetGuidPath()));
  // A letter, a colon and a backslash; an empty answer would mean that no letter was assigned.
  ASSERT_EQ(std::string(letter).size(), 3u);
  ASSERT_TRUE(platform::FindVolumeByLetter(letter.c_str()[0], &found)) << letter.c_str();
  EXPECT_EQ(found.number, made_.number);
}

TEST_F(VdsVolumes, ANewVolumeGetsTheHighestFreeLetterAndItsFilesLandInTheImage) {
  // Mounting an image needs more rights and devices than a plain build machine may have. The test
  // is then skipped, not failed.
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs root, loop devices and FUSE to mount the volume";
  const platform::Pause previous = platform::SetPause(CountPause);
  Format(Source("NTFS", "Data", 4096));
  platform::SetPause(previous);
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  // A destructor does the leaving, so it also happens when an ASSERT below returns early.
  struct Leave {
    ~Leave() { platform::LeaveNtfsImages(); }
  } leave;

  // The highest letter no mount point of the mount manager names.
  const TQ::YWinMountMgrApi& manager = SvcGetGlobal()->GetWinMountMgrApi();
  std::vector<TQ::YWinMountMgrApi::_tagMOUNT_INFO> points;
  manager.QueryMountPaths_All(points);
  // Worked out separately from the code under test: start at Z and go down past each letter that a
  // mount point already names.
  char expected = 'Z';
  auto taken = [&](char letter) {
    for (const auto& point : points)
      if (std::string(point.symbolicName) == std::string("\\DosDevices\\") + letter + ":")
        return true;
    return false;
  };
  while (expected > 'C' && taken(expected)) --expected;
  const std::string drive = manager.AssignDriveLetter(YString(platform::VolumeName(made_))).c_str();
  ASSERT_EQ(drive, std::string(1, expected) + ":\\");

  HANDLE file = nullptr;
  ASSERT_EQ(platform::Files()->CreateFile(drive + "landed.txt", platform::GENERIC_WRITE, 0,
                                          platform::CREATE_ALWAYS, 0, &file),
            0u);
  // 12 is the length of the text written next.
  uint32_t done = 0;
  EXPECT_EQ(platform::Files()->WriteFile(file, "in the image", 12, &done), 0u);
  EXPECT_EQ(platform::Files()->CloseFile(file), 0u);
  // Taking the letter away unmounts, so the image holds everything.
  ASSERT_EQ(platform::DeleteVolumeMountPoint(drive), 0u);
  EXPECT_FALSE(platform::IsMountPoint(platform::RealDir(made_.dir)));
  const std::string part = (LibraryMachine::root() / "part.img").string();
  // Takes the 32 MiB of the partition out of the disk image, so that ntfscat can read the file
  // without the library or a mount.
  ToolOutput("dd if='" + ImagePath(2) + "' of='" + part + "' bs=1M skip=1 count=32 status=none");
  EXPECT_EQ(ToolOutput("ntfscat '" + part + "' landed.txt"), "in the image");
  std::filesystem::remove(part);
}

TEST_F(VdsVolumes, APermanentlyDismountedVolumeIsMountedByTheVolumeManager) {
  const YString path(platform::VolumeName(made_));
  YComPtr<platform::IVdsVolume> volume;
  vds_.FindVolumeInterface(path, volume);
  YComPtr<platform::IVdsVolumeMF> files;
  ASSERT_EQ(volume.QueryInterface(platform::IID_IVdsVolumeMF, files), 0);
  // The second argument asks for a permanent dismount. Without it the flag stays clear, and with
  // it the flag is set, which is the state the rest of the test needs.
  ASSERT_EQ(files->Dismount(1, 0), 0);
  EXPECT_EQ(vds_.GetVolumeFlags(path) & platform::VDS_VF_PERMANENTLY_DISMOUNTED, 0u);
  ASSERT_EQ(files->Dismount(1, 1), 0);
  EXPECT_NE(vds_.GetVolumeFlags(path) & platform::VDS_VF_PERMANENTLY_DISMOUNTED, 0u);

  std::filesystem::create_directories(made_.dir);
  TraceCapture trace;
  // Loading the volume's facts is what brings it back: the constructor sees the flag and mounts
  // the volume first.
  const TQ::YVolume loaded(path);
  EXPECT_TRUE(trace.Contains("permanently dismounted. Attempting mount..."));
  // The trace tells only of an attempt, so the record is searched for the call itself. The space
  // keeps longer method names from matching.
  bool mounted = false;
  for (const std::string& call : platform::VdsCalls())
    mounted = mounted || call.rfind("Volume.Mount ", 0) == 0;
  EXPECT_TRUE(mounted);
  EXPECT_EQ(vds_.GetVolumeFlags(path) & platform::VDS_VF_PERMANENTLY_DISMOUNTED, 0u);
  // A folder drive, in no pack, loads as before.
  const TQ::YVolume folder(YString("C:\\"));
  EXPECT_EQ(std::string(folder.GetFsType()).empty(), false);
}

TEST_F(VdsVolumes, FailedVolumeQueriesThrowTheirHresult) {
  const YString path(platform::VolumeName(made_));
  // All three queries read the volume's properties, so one scripted failure reaches each of them.
  Machine("fail.Volume.GetProperties=0x80042405\n");
  for (const auto& query : std::vector<std::function<void()>>{
           [&] { vds_.GetVolumeFlags(path); }, [&] { vds_.GetVolumeDeviceName(path); },
           [&] {
             vds_.SetVolumeGuid(TQ::YWinUtil::YWinGuid(YString(made_.guid.c_str())),
                                Source("NTFS", "", 4096));
           }}) {
    const TQ::YError error = Thrown(query);
    EXPECT_EQ(error.GetOriginalCcode(), 0x80042405u);
    EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_COM);
  }
  // A volume no pack holds.
  Machine("");
  EXPECT_EQ(Thrown([&] { vds_.GetVolumeFlags(YString("C:\\")); }).GetOriginalCcode(),
            SVC_NOT_FOUND);
}

TEST_F(VdsVolumes, FormattingWritesTheSourcesFileSystem) {
  // Other tests format through the same hook and leave their counts behind.
  g_pauses = g_pausedMs = 0;
  const platform::Pause previous = platform::SetPause(CountPause);
  Format(Source("NTFS", "Data", 4096));
  platform::SetPause(previous);
  // One format makes exactly one long pause, of ten seconds. The later FAT32 format adds to the
  // counts, so they are checked here.
  EXPECT_EQ(g_pauses, 1u);
  EXPECT_EQ(g_pausedMs, 10000u);
  // The option -p makes blkid read the image itself and -O starts it at the partition, so the
  // answer doesn't depend on the library.
  const std::string probe =
      ToolOutput("blkid -p -O " + std::to_string(kPartitionOffset) + " '" + ImagePath(2) + "'");
  EXPECT_NE(probe.find("TYPE=\"ntfs\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("LABEL=\"Data\""), std::string::npos) << probe;
  const std::string part = (LibraryMachine::root() / "part.img").string();
  ToolOutput("dd if='" + ImagePath(2) + "' of='" + part + "' bs=1M skip=1 count=32 status=none");
  const std::string info = ToolOutput("ntfsinfo -m '" + part + "'");
  EXPECT_NE(info.find("Cluster Size: 4096"), std::string::npos) << info;
  std::filesystem::remove(part);
  // The volume facts answer as for the new file system.
  std::filesystem::create_directories(made_.dir);
  const std::u16string root = platform::Utf8ToUtf16Text(platform::VolumeName(made_));
  char16_t label[64], fs[16];
  uint32_t serial = 0, flags = 0, maximum = 0;
  ASSERT_TRUE(
      platform::GetVolumeInformationW(root.c_str(), label, 64, &serial, &maximum, &flags, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  EXPECT_EQ(std::u16string(label), u"Data");
  uint32_t bootSerial = 0;
  // An NTFS boot sector holds the 8-byte serial number at offset 72. The volume serial number is
  // its low 4 bytes, which come first.
  std::memcpy(&bootSerial, Bytes(2, kPartitionOffset + 72, 4).data(), 4);
  EXPECT_EQ(serial, bootSerial);
  uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector,
                                          &freeClusters, &totalClusters));
  // The cluster size asked for in the source comes back as the product of the two values.
  EXPECT_EQ(sectorsPerCluster * bytesPerSector, 4096u);

  platform::SetPause(CountPause);
  // Formats over the NTFS volume, so the new file system has to replace the old one. blkid calls
  // the FAT family "vfat".
  Format(Source("FAT32", "BOOT", 512));
  platform::SetPause(previous);
  EXPECT_NE(
      ToolOutput("blkid -p -O " + std::to_string(kPartitionOffset) + " '" + ImagePath(2) + "'")
          .find("TYPE=\"vfat\""),
      std::string::npos);
}

TEST_F(VdsVolumes, AnUnknownFileSystemIsLeftAndAFailingFormatIsReported) {
  const platform::Pause previous = platform::SetPause(CountPause);
  // The first 64 KiB of the partition are enough to notice a format, since a new file system
  // writes its boot sector there.
  const std::string before = Bytes(2, kPartitionOffset, 64 * 1024);
  {
    // The block ends this capture before the next one starts. The unknown name is only traced;
    // Format returns without throwing.
    TraceCapture trace({VDS});
    Format(Source("exFAT", "Data", 4096));
    EXPECT_TRUE(trace.Contains("Can't format, unknown filesystem type exFAT"));
  }
  EXPECT_EQ(Bytes(2, kPartitionOffset, 64 * 1024), before);

  // The format starts normally and its result is the error, so this goes through the wait for the
  // operation.
  Machine("result.Format=0x80042405\n");
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { Format(Source("NTFS", "Data", 4096)); });
  platform::SetPause(previous);
  EXPECT_EQ(error.GetOriginalCcode(), 0x80042405u);
  // The source volume, then the error.
  bool reported = false;
  // The source volume and the code must stand in the same line and in that order, hence the second
  // search starts where the first one matched.
  for (const TraceCapture::Line& line : trace.Lines()) {
    const size_t at = line.text.find("Failed to format source volume Data \\\\?\\Volume{6f1c2a9e");
    reported = reported ||
               (at != std::string::npos && line.text.find("0x80042405", at) != std::string::npos);
  }
  EXPECT_TRUE(reported);
}

}  // namespace
