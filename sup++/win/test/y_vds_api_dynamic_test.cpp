// Rebuilding a dynamic pack and its volumes through the disk service:
// source disks 10 and 11 (MBR) and 12 (GPT) of another machine map to the
// blank destination disks 1, 2 (MBR) and 3 (GPT), whose images the host's
// partitioning tools read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/threads.h"
#include "platform/vds.h"
#include "platform/vds_model.h"
#include "platform/volume_functions.h"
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

class VdsDynamicProbe : public TQ::YVdsApi {
 public:
  using YVdsApi::FindDynamicPackInterface;
  using YVdsApi::GetDiskId;
};

namespace {

using TQ::YDisk;
using TQ::YString;
using TQ::YVolumePlex;
typedef std::list<std::pair<YDisk, YDisk>> RestoreMap;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kDiskSize = 1024 * kMiB;
constexpr uint64_t kExtent = 256 * kMiB;
const char kMachine[] = "[drives]\nC=C\n[disk0]\n[disk1]\n[disk2]\n[disk3]\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

// A disk of the source machine: only its number and style are read.
YDisk SourceDisk(uint32_t number, uint32_t style) {
  YDisk::_tagDISK_INFO info;
  info.index = number;
  info.style = style;
  info.bytesPerSector = 512;
  info.size = kDiskSize;
  return YDisk(info);
}

const RestoreMap& Map() {
  static const RestoreMap map = {{SourceDisk(10, 0), YDisk(1u)},
                                 {SourceDisk(11, 0), YDisk(2u)},
                                 {SourceDisk(12, 1), YDisk(3u)}};
  return map;
}

struct SourceExtent {
  uint32_t disk;
  uint64_t size;
};

// A source volume with a plex per list of extents (at made-up offsets).
TQ::YVolume SourceVolume(uint32_t type, const std::vector<std::vector<SourceExtent>>& plexes,
                         const char* fileSystem = "none", bool boot = false, bool system = false) {
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = "\\\\?\\Volume{0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d}\\";
  info.fsType = fileSystem;
  info.label = "Dyn";
  info.clusterSize = 4096;
  info.volumeType = type;
  info.bootVolume = boot;
  info.systemVolume = system;
  TQ::YVolume volume(info);
  for (const auto& extents : plexes) {
    YVolumePlex plex(YVolumePlex::_tagPLEX_INFO{0, 0});
    for (const SourceExtent& e : extents)
      plex.AddExtent(
          YVolumePlex::_tagEXTENT_INFO{e.disk, platform::VDS_DET_DATA, 7 * kMiB, e.size});
    volume.AddPlex(plex);
  }
  return volume;
}

std::vector<std::string> CallsOf(const std::string& method) {
  std::vector<std::string> found;
  for (const std::string& call : platform::VdsCalls())
    if (call.compare(0, method.size() + 1, method + " ") == 0) found.push_back(call);
  return found;
}

std::string Text(const TQ::YWinUtil::YWinGuid& id) {
  return std::string(TQ::YWinUtil::GuidToString(id));
}

platform::MachineVolume VolumeOf(const TQ::YWinUtil::YWinGuid& id) {
  platform::MachineVolume volume;
  EXPECT_TRUE(platform::FindVolumeByGuid("{" + Text(id) + "}", &volume)) << Text(id);
  return volume;
}

std::vector<DumpedPartition> Bootable(uint32_t disk) {
  std::vector<DumpedPartition> bootable;
  for (const DumpedPartition& p : SfdiskDump(ImagePath(disk)).partitions)
    if (p.bootable) bootable.push_back(p);
  return bootable;
}

class VdsDynamic : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    Machine("");
    for (uint32_t disk = 0; disk < 4; ++disk) MakeEmptyImage(ImagePath(disk), kDiskSize);
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    for (const char* state : {"vds.calls", "vds.packs", "vds.dynamic", "vds.installable"})
      std::filesystem::remove(LibraryMachine::root() / state);
    Machine("");
    for (uint32_t disk = 1; disk < 4; ++disk) MakeEmptyImage(ImagePath(disk), kDiskSize);
    previousPause_ = platform::SetPause([](uint32_t) {});
  }
  void TearDown() override { platform::SetPause(previousPause_); }

  static void Machine(const std::string& extra) {
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << kMachine << extra;
    platform::ReloadMachine();
  }

  // The pack of all three destinations.
  TQ::YWinUtil::YWinGuid Pack() {
    return vds_.CreateLdmPack({SourceDisk(10, 0), SourceDisk(11, 0), SourceDisk(12, 1)}, Map());
  }

  TQ::YWinUtil::YWinGuid Create(const TQ::YVolume& source) {
    TQ::YWinUtil::YWinGuid anyPack;
    return vds_.CreateAndFormatDynamicVolume(anyPack, source, Map());
  }

  VdsDynamicProbe vds_;
  platform::Pause previousPause_ = nullptr;
};

TEST_F(VdsDynamic, APackOfCleanedDisksIsTheOneThePackListGives) {
  const TQ::YWinUtil::YWinGuid id =
      vds_.CreateLdmPack({SourceDisk(10, 0), SourceDisk(11, 0)}, Map());
  EXPECT_EQ(CallsOf("Disk.Clean").size(), 2u);
  const std::vector<std::string> added = CallsOf("Pack.AddDisk");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_NE(added[0].find("disk1 style=1"), std::string::npos) << added[0];
  EXPECT_NE(added[1].find("disk2 style=1"), std::string::npos) << added[1];
  for (uint32_t disk : {1u, 2u}) {
    // The pack's database: one type-42 entry over the last MiB.
    const DumpedTable table = SfdiskDump(ImagePath(disk));
    ASSERT_EQ(table.partitions.size(), 1u) << disk;
    EXPECT_EQ(table.partitions[0].type, "42");
    EXPECT_EQ(table.partitions[0].start, (kDiskSize - kMiB) / 512);
    EXPECT_EQ(table.partitions[0].size, kMiB / 512);
    EXPECT_TRUE(YDisk(disk).IsDynamic()) << disk;
  }
  std::vector<TQ::YLdmPack> packs;
  vds_.GetLdmPackList(packs);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(Text(TQ::YWinUtil::YWinGuid(packs[0].GetPackInfo().id)), Text(id));
  ASSERT_EQ(packs[0].GetDiskCount(), 2u);

  // A GPT disk gets the LDM metadata and data partitions.
  vds_.CreateLdmPack({SourceDisk(12, 1)}, Map());
  const std::string gpt = ToolOutput("sgdisk -p '" + ImagePath(3) + "'");
  EXPECT_NE(gpt.find("4201"), std::string::npos) << gpt;  // LDM metadata
  EXPECT_NE(gpt.find("4200"), std::string::npos) << gpt;  // LDM data
  EXPECT_TRUE(YDisk(3u).IsDynamic());
  // A member added again is refused.
  TQ::YComPtr<platform::IVdsPack> pack;
  vds_.FindDynamicPackInterface(pack);
  EXPECT_EQ(pack->AddDisk(vds_.GetDiskId(1), 1, 0), platform::kVdsOperationDenied);
}

TEST_F(VdsDynamic, APackIsMadeWhenNoneIsOnlineAndAFailedCreationIsReported) {
  const std::vector<YDisk> sources = {SourceDisk(10, 0)};
  // Only an offline pack: a new one is made.
  Machine("[pack:Old]\nstatus=offline\n");
  const TQ::YWinUtil::YWinGuid made = vds_.CreateLdmPack(sources, Map());
  EXPECT_EQ(CallsOf("Provider.CreatePack").size(), 1u);
  std::vector<TQ::YLdmPack> packs;
  vds_.GetLdmPackList(packs);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(Text(TQ::YWinUtil::YWinGuid(packs[0].GetPackInfo().id)), Text(made));

  // The pack exists already: looked for again, and still none is online.
  std::filesystem::remove(LibraryMachine::root() / "vds.packs");
  std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  Machine("[pack:Old]\nstatus=offline\n[vds]\nfail.Provider.CreatePack=0x80042464\n");
  TQ::YError lookup = Thrown([&] { vds_.CreateLdmPack(sources, Map()); });
  EXPECT_EQ(lookup.GetOriginalCcode(), uint32_t(SVC_NOT_FOUND));
  EXPECT_EQ(uint32_t(lookup.GetMessageMask()), uint32_t(CRITICAL));
  const std::vector<std::string> queries = CallsOf("Provider.QueryPacks");
  EXPECT_EQ(std::count_if(queries.begin(), queries.end(),
                          [](const std::string& call) {
                            return call.find("A86AE501") != std::string::npos;  // dynamic
                          }),
            2);

  // Any other failure is the caller's.
  Machine("[vds]\nfail.Provider.CreatePack=0x80042405\n");
  TraceCapture trace({VDS});
  TQ::YError failed = Thrown([&] { vds_.CreateLdmPack(sources, Map()); });
  EXPECT_EQ(failed.GetOriginalCcode(), 0x80042405u);
  EXPECT_EQ(uint32_t(failed.GetMessageMask()), uint32_t(SUP_EXC));
  EXPECT_TRUE(trace.Contains("Failed to create dynamic pack "));
  EXPECT_TRUE(trace.Contains("Failed to find pre-existing dynamic pack, creating one "));
}

TEST_F(VdsDynamic, AMapWithoutTheSourcesCleansNothing) {
  const TQ::YError error = Thrown([&] { vds_.CreateLdmPack({SourceDisk(40, 0)}, Map()); });
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t(SVC_NOT_FOUND));
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(CallsOf("Disk.Clean").empty());
}

TEST_F(VdsDynamic, EachSourceExtentIsAnInputDiskOfItsSize) {
  const std::string mib256 = std::to_string(kExtent);
  const struct {
    uint32_t type;
    std::vector<std::vector<SourceExtent>> plexes;
    std::string inputs;  // of the recorded call
    size_t plexCount;
  } cases[] = {
      {12,
       {{{10, kExtent}, {11, kExtent}}},
       "type=12 disk1:" + mib256 + ":0 disk2:" + mib256 + ":0 stripe=65536",
       1},
      {10, {{{10, 64 * kMiB}}}, "type=10 disk1:67108864:0 stripe=0", 1},
      {11,
       {{{10, 64 * kMiB}, {11, 32 * kMiB}}},
       "type=11 disk1:67108864:0 disk2:33554432:0 stripe=0",
       1},
      // Two extents of one source disk both go to its destination.
      {11,
       {{{10, 64 * kMiB}, {10, 32 * kMiB}}},
       "type=11 disk1:67108864:0 disk1:33554432:0 stripe=0",
       1},
      {13,
       {{{10, 64 * kMiB}}, {{11, 64 * kMiB}}},
       "type=13 disk1:67108864:0 disk2:67108864:0 stripe=0",
       2},
      {14,
       {{{10, 64 * kMiB}, {11, 64 * kMiB}, {12, 64 * kMiB}}},
       "type=14 disk1:67108864:0 disk2:67108864:0 disk3:67108864:0 stripe=65536",
       1},
  };
  for (const auto& c : cases) {
    Pack();
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
    const TQ::YWinUtil::YWinGuid id = Create(SourceVolume(c.type, c.plexes));
    const std::vector<std::string> created = CallsOf("Pack.CreateVolume");
    ASSERT_EQ(created.size(), 1u) << c.inputs;
    EXPECT_NE(created[0].find(c.inputs), std::string::npos) << created[0];
    const platform::MachineVolume volume = VolumeOf(id);
    EXPECT_EQ(volume.vdsType, c.type);
    EXPECT_EQ(volume.plexes.size(), c.plexCount) << c.inputs;
    // First-fit: the first extent opens its disk's pack space.
    ASSERT_FALSE(volume.plexes.empty());
    EXPECT_EQ(volume.plexes[0].extents[0].offset, kMiB);
  }
}

TEST_F(VdsDynamic, ASimpleVolumeIsFormattedLikeItsSourceOnMbrEntriesOfItsOwn) {
  Pack();
  const TQ::YWinUtil::YWinGuid id = Create(SourceVolume(10, {{{10, 64 * kMiB}}}, "NTFS"));
  const platform::MachineVolume volume = VolumeOf(id);
  ASSERT_EQ(volume.plexes.size(), 1u);
  const uint64_t offset = volume.plexes[0].extents[0].offset;
  const std::string probe =
      ToolOutput("blkid -p -O " + std::to_string(offset) + " '" + ImagePath(1) + "'");
  EXPECT_NE(probe.find("TYPE=\"ntfs\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("LABEL=\"Dyn\""), std::string::npos) << probe;
  // The extent's own entry, beside the database.
  bool entry = false;
  for (const DumpedPartition& p : SfdiskDump(ImagePath(1)).partitions)
    entry = entry || (p.type == "42" && p.start == offset / 512 && p.size == 64 * kMiB / 512);
  EXPECT_TRUE(entry);
  // The disk reports the volume's extent and the gaps of its pack space.
  std::vector<YVolumePlex> plexes;
  vds_.GetVolumePlexes(YString(platform::VolumeName(volume).c_str()), plexes);
  ASSERT_EQ(plexes.size(), 1u);
  EXPECT_EQ(plexes[0].GetExtent(0).offset, offset);
  EXPECT_EQ(plexes[0].GetExtent(0).diskIndex, 1u);
}

TEST_F(VdsDynamic, SourcesThatCannotBeBuiltFailBeforeAnyVolumeIsCreated) {
  Pack();
  const struct {
    TQ::YVolume source;
    uint32_t code;
    const char* line;
  } cases[] = {
      {SourceVolume(10, {}), SVC_BAD_ARGUMENT, "Volume contains no plexes"},
      {SourceVolume(10, {{}}), SVC_BAD_ARGUMENT, "Plex has no extents"},
      {SourceVolume(10, {{{10, kMiB}, {40, kMiB}}}), SVC_NOT_FOUND,
       "Failed to find mapped destination for volume format"},
  };
  for (const auto& c : cases) {
    TraceCapture trace;
    const TQ::YError error = Thrown([&] { Create(c.source); });
    EXPECT_EQ(error.GetOriginalCcode(), c.code) << c.line;
    EXPECT_TRUE(trace.Contains(c.line)) << c.line;
  }
  EXPECT_TRUE(CallsOf("Pack.CreateVolume").empty());
}

TEST_F(VdsDynamic, ABootVolumesNewExtentsAreTheActiveEntries) {
  Pack();
  const TQ::YWinUtil::YWinGuid id =
      Create(SourceVolume(11, {{{10, 64 * kMiB}, {11, 32 * kMiB}}}, "none", true, false));
  const platform::MachineVolume volume = VolumeOf(id);
  EXPECT_NE(vds_.GetVolumeFlags(YString(platform::VolumeName(volume).c_str())) &
                platform::VDS_VF_INSTALLABLE,
            0u);
  ASSERT_EQ(volume.plexes.size(), 1u);
  for (const platform::VolumeByteExtent& extent : volume.plexes[0].extents) {
    const std::vector<DumpedPartition> bootable = Bootable(extent.disk);
    ASSERT_EQ(bootable.size(), 1u) << extent.disk;
    EXPECT_EQ(bootable[0].type, "42");
    EXPECT_EQ(bootable[0].start, extent.offset / 512);
  }

  // A volume that fills what its disk had free is new too.
  Pack();
  const uint64_t free = kDiskSize - 2 * kMiB;
  const platform::MachineVolume whole =
      VolumeOf(Create(SourceVolume(10, {{{11, free}}}, "none", true, true)));
  const std::vector<DumpedPartition> marked = Bootable(2);
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].start, whole.plexes[0].extents[0].offset / 512);
  EXPECT_EQ(marked[0].size, free / 512);
}

TEST_F(VdsDynamic, ASystemVolumeIsInstallableAndAGptBootVolumeIsNotMarked) {
  Pack();
  std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  Create(SourceVolume(10, {{{10, 64 * kMiB}}}, "none", false, true));
  EXPECT_EQ(CallsOf("Volume.SetFlags").size(), 1u);
  EXPECT_TRUE(Bootable(1).empty());

  TraceCapture trace({VDS});
  Create(SourceVolume(10, {{{12, 64 * kMiB}}}, "none", true, false));
  EXPECT_TRUE(trace.Contains("Not marking gpt disk as active"));
  EXPECT_TRUE(trace.Contains("New dynamic volume created with id "));
}

TEST_F(VdsDynamic, EachPlexOfAMirrorHoldsTheFileSystemAndAFullDiskRefusesMore) {
  Pack();
  const platform::MachineVolume mirror =
      VolumeOf(Create(SourceVolume(13, {{{10, 64 * kMiB}}, {{11, 64 * kMiB}}}, "NTFS")));
  ASSERT_EQ(mirror.plexes.size(), 2u);
  for (const platform::VolumePlexLayout& plex : mirror.plexes) {
    const platform::VolumeByteExtent& extent = plex.extents[0];
    const std::string probe = ToolOutput("blkid -p -O " + std::to_string(extent.offset) + " '" +
                                         ImagePath(extent.disk) + "'");
    EXPECT_NE(probe.find("TYPE=\"ntfs\""), std::string::npos) << extent.disk << probe;
  }
  // No room left on disk 1 for another extent of that size.
  const TQ::YError full = Thrown([&] { Create(SourceVolume(10, {{{10, kDiskSize}}})); });
  EXPECT_EQ(full.GetOriginalCcode(), uint32_t(platform::kVdsNotEnoughSpace));
}

// A letter mounts a dynamic volume whose first plex is one extent, so
// files written through it land in that extent; a spanned one is left
// unmounted.
TEST_F(VdsDynamic, ALetterMountsAVolumeOfOneExtentAndItsFilesLandInIt) {
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs root, loop devices and FUSE to mount the volume";
  Pack();
  const platform::MachineVolume simple =
      VolumeOf(Create(SourceVolume(10, {{{10, 64 * kMiB}}}, "NTFS")));
  const platform::MachineVolume spanned =
      VolumeOf(Create(SourceVolume(11, {{{10, 32 * kMiB}, {11, 32 * kMiB}}}, "NTFS")));
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  struct Leave {
    ~Leave() { platform::LeaveNtfsImages(); }
  } leave;
  const TQ::YWinMountMgrApi& manager = SvcGetGlobal()->GetWinMountMgrApi();
  const std::string drive =
      manager.AssignDriveLetter(YString(platform::VolumeName(simple))).c_str();
  const std::string other =
      manager.AssignDriveLetter(YString(platform::VolumeName(spanned))).c_str();
  ASSERT_EQ(drive.size(), 3u);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_TRUE(platform::IsMountPoint(platform::RealDir(simple.dir)));
  EXPECT_FALSE(platform::IsMountPoint(platform::RealDir(spanned.dir)));

  HANDLE file = nullptr;
  ASSERT_EQ(platform::Files()->CreateFile(drive + "landed.txt", platform::GENERIC_WRITE, 0,
                                          platform::CREATE_ALWAYS, 0, &file),
            0u);
  uint32_t done = 0;
  EXPECT_EQ(platform::Files()->WriteFile(file, "in the extent", 13, &done), 0u);
  EXPECT_EQ(platform::Files()->CloseFile(file), 0u);
  ASSERT_EQ(platform::DeleteVolumeMountPoint(drive), 0u);
  EXPECT_FALSE(platform::IsMountPoint(platform::RealDir(simple.dir)));
  EXPECT_EQ(platform::DeleteVolumeMountPoint(other), 0u);
  const platform::VolumeByteExtent& extent = simple.plexes[0].extents[0];
  const std::string part = (LibraryMachine::root() / "extent.img").string();
  ToolOutput("dd if='" + ImagePath(extent.disk) + "' of='" + part +
             "' bs=1M skip=" + std::to_string(extent.offset / kMiB) +
             " count=" + std::to_string(extent.size / kMiB) + " status=none");
  EXPECT_EQ(ToolOutput("ntfscat '" + part + "' landed.txt"), "in the extent");
  std::filesystem::remove(part);
}

}  // namespace
