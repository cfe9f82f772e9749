// Basic volumes and plexes through the disk service: a partition's volume
// found where CreatePartition put it, formatting it, dismounting a disk's
// volumes, and the plexes of basic and dynamic volumes. Disk 0 is a blank
// 4Kn disk; disk 1 holds "Basic" (partition 1) and half of "Span"
// (partition 2, with partition 1 of disk 2); disks 3 and 4 form the
// dynamic pack "Dyn" with a mirror and a stripe; disk 5 is blank.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "platform/vds.h"
#include "platform/vds_model.h"
#include "platform/volume_table.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_volume.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_volume.h"
#include "support/disk_image_tools.h"
#include "support/thrown.h"

// Drives YVdsApi against a simulated machine: a machine.ini describes disks, volumes and packs,
// image files hold the disk contents, and the service calls made are logged for the tests to read
// back. The fixture starts the library once for the suite, then gives each test a fresh script, an
// empty call log and blank disks 0 and 5. Tests check results three ways: by what YVdsApi returns
// or throws, by its trace lines, and by the image or the call log. The probe opens two protected
// members so that they can be called directly.
class VdsBasicProbe : public TQ::YVdsApi {
 public:
  using YVdsApi::DismountAllDiskVolumes;
  using YVdsApi::FindBasicProviderPackInterface;
};

namespace {

using TQ::YDisk;
using TQ::YString;
using TQ::YVolumePlex;

constexpr uint64_t kMiB = 1ull << 20;
// Plexes are written as disk:offset+length in bytes. Mirror has two plexes, parted by a semicolon,
// each at 1 MiB for 8 MiB; Stripe has one plex of two extents, parted by a comma, each at 10 MiB
// for 4 MiB. Machine appends the [vds] section behind this text.
const char kMachine[] =
    "[drives]\nC=C\n[disk0]\nsectorSize=4096\n[disk1]\n[disk2]\n[disk3]\n[disk4]\n[disk5]\n"
    "[volume:Basic]\npartitions=1:1\n[volume:Span]\npartitions=1:2,2:1\n"
    "[pack:Dyn]\ndisks=3,4\n"
    "[volume:Mirror]\npack=Dyn\nvdsType=13\nplexes=3:1048576+8388608;4:1048576+8388608\n"
    "[volume:Stripe]\npack=Dyn\nvdsType=12\nstripeSize=65536\n"
    "plexes=3:10485760+4194304,4:10485760+4194304\n";

std::string ImagePath(uint32_t disk) {
  return DiskImagePath(LibraryMachine::root().string(), disk);
}

// An unknown key records a failure and returns an empty path, so the test carries on and may fail
// again further down.
std::string GuidPath(const char* key) {
  for (const platform::MachineVolume& volume : platform::MachineVolumes())
    if (volume.key == key) return platform::VolumeName(volume);
  ADD_FAILURE() << key;
  return std::string();
}

// Describes the volume whose file system is to be recreated. Its GUID is fixed and is not the one
// the formatted volume gets; the label and type are what the test looks for on the disk.
TQ::YVolume NtfsSource() {
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = "\\\\?\\Volume{1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d}\\";
  info.fsType = "NTFS";
  info.label = "Restored";
  info.clusterSize = 4096;
  return TQ::YVolume(info);
}

// Value initialisation zeroes the fields not set here, so records differ by offset and length
// alone.
YDisk::_tagPART_INFO Partition(uint64_t offset, uint64_t length) {
  YDisk::_tagPART_INFO partition{};
  partition.style = platform::PARTITION_STYLE_MBR;
  partition.offset = offset;
  partition.length = length;
  partition.mbr.type = 0x07;
  return partition;
}

class VdsBasicVolumes : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  // machine.ini and the images of disks 1 to 4 are in place before the library starts. These four
  // images are made once and shared by the tests, which therefore must not change their partition
  // tables.
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    Machine("");
    MakeEmptyImage(ImagePath(1), 64 * kMiB);
    // In 512-byte sectors: partition 1 starts at 2048, or 1 MiB, and partition 2 at 32768, or 16
    // MiB. Each has 16384 sectors, which is 8 MiB.
    SfdiskImage(ImagePath(1),
                "label: dos\n\nstart=2048, size=16384, type=7\nstart=32768, size=16384, type=7\n");
    MakeEmptyImage(ImagePath(2), 64 * kMiB);
    SfdiskImage(ImagePath(2), "label: dos\n\nstart=2048, size=8192, type=7\n");
    for (uint32_t disk : {3u, 4u}) {
      MakeEmptyImage(ImagePath(disk), 64 * kMiB);
      // Sector 129024 is 63 MiB, so this partition of 2048 sectors fills the last MiB of the 64
      // MiB image and leaves the space before it to the pack.
      SfdiskImage(ImagePath(disk), "label: dos\n\nstart=129024, size=2048, type=42\n");
    }
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  // The flags must match those given to Start, and the library is shut down before its directory
  // is removed.
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // Dropping the call log makes the calls a test finds its own. Writing the script anew also
  // clears a failure that the previous test scripted, as TearDown does not.
  void SetUp() override {
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
    Machine("");
    MakeEmptyImage(ImagePath(0), 256 * kMiB);
    MakeEmptyImage(ImagePath(5), 64 * kMiB);
    // Waits return at once under this pause; the earlier one is kept for TearDown to put back.
    previousPause_ = platform::SetPause([](uint32_t) {});
  }
  void TearDown() override { platform::SetPause(previousPause_); }

  // Replaces the whole file, so lines from an earlier call do not linger. The stream is a
  // temporary and is closed at the end of its statement, before the reload reads the file.
  static void Machine(const std::string& vds) {
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << kMachine << "[vds]\n"
                                                                           << vds;
    platform::ReloadMachine();
  }

  // A new partition of the blank 4Kn disk from the record.
  YDisk Partitioned(const YDisk::_tagPART_INFO& partition) {
    // The steps depend on each other: the disk is cleaned, then initialised, and then takes the
    // partition. The disk is constructed again for the return value, so that it is read after the
    // partition exists.
    const YDisk blank(0u);
    vds_.CleanDisk(blank);
    vds_.InitializeBasicDisk(blank);
    vds_.CreatePartition(blank, partition);
    return YDisk(0u);
  }

  // Starts from an empty vector because GetVolumePlexes appends to what it is given.
  std::vector<YVolumePlex> Plexes(const std::string& path) {
    std::vector<YVolumePlex> plexes;
    vds_.GetVolumePlexes(YString(path.c_str()), plexes);
    return plexes;
  }

  VdsBasicProbe vds_;
  platform::Pause previousPause_ = nullptr;
};

TEST_F(VdsBasicVolumes, APartitionsVolumeIsFoundWhereCreatePartitionPutIt) {
  // 1 MiB + 512 is 1049088, which is 256.125 sectors of 4096 bytes. The partition lands at sector
  // 257, byte 1052672, yet FormatBasicVolume gets this unrounded record and has to find it there.
  const YDisk::_tagPART_INFO record = Partition(kMiB + 512, 16 * kMiB);
  const YDisk disk = Partitioned(record);
  const TQ::YWinUtil::YWinGuid id = vds_.FormatBasicVolume(disk, record, NtfsSource(), true);
  platform::MachineVolume made;
  // Disk 0 held nothing before this test, so a volume with a single extent on it is the new one.
  for (const platform::MachineVolume& volume : platform::MachineVolumes())
    if (volume.extents.size() == 1 && volume.extents[0].disk == 0) made = volume;
  // GuidToString gives no braces and may differ in case from the machine's lower-case GUID, so
  // both are evened out before comparing.
  std::string text = "{" + std::string(TQ::YWinUtil::GuidToString(id)) + "}";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(text, made.guid);
  // At the next sector, 1 MiB + 4096.
  const std::string probe = ToolOutput("blkid -p -O 1052672 '" + ImagePath(0) + "'");
  EXPECT_NE(probe.find("TYPE=\"ntfs\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("LABEL=\"Restored\""), std::string::npos) << probe;
}

TEST_F(VdsBasicVolumes, ANearMissOrASpannedVolumeIsNotAPartitionsVolume) {
  // One sector short: 16 MiB - 4096 is 0xfff000, while the search below asks for 0x1000000. The
  // offsets agree, so the length alone decides.
  const YDisk disk = Partitioned(Partition(kMiB, 16 * kMiB - 4096));
  TraceCapture trace({VDS});
  const TQ::YError shorter =
      Thrown([&] { vds_.FormatBasicVolume(disk, Partition(kMiB, 16 * kMiB), NtfsSource(), true); });
  EXPECT_EQ(shorter.GetOriginalCcode(), uint32_t(SVC_NOT_FOUND));
  EXPECT_EQ(uint32_t(shorter.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_TRUE(
      trace.Contains("Failed to match single plex at offset: 0x100000 with partition at "
                     "offset 0x100000"));
  EXPECT_TRUE(trace.Contains(
      "Failed to match single plex at length: 0xfff000 with partition length 0x1000000"));

  // Partition 2 of disk 1 is one extent of the spanned volume.
  const TQ::YError spanned = Thrown([&] {
    // Offset and length fit partition 2 exactly, but Span has a second extent on disk 2, so it is
    // no match for a single partition.
    vds_.FormatBasicVolume(YDisk(1u), Partition(16 * kMiB, 8 * kMiB), NtfsSource(), true);
  });
  EXPECT_EQ(spanned.GetOriginalCcode(), uint32_t(SVC_NOT_FOUND));
  // Neither refusal may come after a format has begun; the log must show no such call.
  for (const std::string& call : platform::VdsCalls())
    EXPECT_EQ(call.find("Volume.Format"), std::string::npos) << call;
}

TEST_F(VdsBasicVolumes, DismountingADisksVolumesSkipsThoseNoBasicVolumeHolds) {
  {
    TraceCapture trace({VDS});
    // Disk 5 carries no volume, and that counts as success: a single closing line is traced and
    // nothing is thrown.
    vds_.DismountAllDiskVolumes(YDisk(5u));
    const std::vector<std::string> texts = trace.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("All volumes for disk "), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(" successfully dismounted"), std::string::npos) << texts[0];
  }
  {
    TraceCapture trace({VDS});
    vds_.DismountAllDiskVolumes(YDisk(1u));
    EXPECT_TRUE(trace.Contains("successfully dismounted"));
  }
  std::vector<std::string> dismounts;
  // The prefix is 16 characters long including the space, which keeps out calls whose names merely
  // begin the same way.
  for (const std::string& call : platform::VdsCalls())
    if (call.compare(0, 16, "Volume.Dismount ") == 0) dismounts.push_back(call);
  // Basic's, not Span's; forced and not for good.
  ASSERT_EQ(dismounts.size(), 1u);
  EXPECT_NE(dismounts[0].find("force=1 permanent=0"), std::string::npos) << dismounts[0];

  // Scripts a failure for the dismount call. The service's code has to reach the caller unchanged,
  // along with a trace line naming the failure.
  Machine("fail.Volume.Dismount=0x80042405\n");
  TraceCapture trace;
  const TQ::YError failed = Thrown([&] { vds_.DismountAllDiskVolumes(YDisk(1u)); });
  EXPECT_EQ(failed.GetOriginalCcode(), 0x80042405u);
  bool critical = false;
  for (const TraceCapture::Line& line : trace.Lines())
    critical = critical || line.text.find("Failed to dismount volume ") != std::string::npos;
  EXPECT_TRUE(critical);
}

TEST_F(VdsBasicVolumes, DynamicPlexesComeFromTheService) {
  const std::vector<YVolumePlex> mirror = Plexes(GuidPath("Mirror"));
  // A mirror gives one plex for each copy: plex 0 on disk 3 and plex 1 on disk 4, each with the
  // full 8 MiB and a stripe size of 0.
  ASSERT_EQ(mirror.size(), 2u);
  for (uint32_t p = 0; p < 2; ++p) {
    ASSERT_EQ(mirror[p].GetExtentCount(), 1u);
    EXPECT_EQ(mirror[p].GetExtent(0).diskIndex, 3u + p);
    EXPECT_EQ(mirror[p].GetExtent(0).offset, kMiB);
    EXPECT_EQ(mirror[p].GetSize(), 8 * kMiB);
    EXPECT_EQ(mirror[p].GetStripeSize(), 0u);
  }
  const std::vector<YVolumePlex> stripe = Plexes(GuidPath("Stripe"));
  // A stripe is one plex whose size is the sum of its extents: 4 MiB on disk 3 and 4 MiB on disk 4
  // make 8 MiB.
  ASSERT_EQ(stripe.size(), 1u);
  ASSERT_EQ(stripe[0].GetExtentCount(), 2u);
  EXPECT_EQ(stripe[0].GetStripeSize(), 65536u);
  EXPECT_EQ(stripe[0].GetSize(), 8 * kMiB);
  EXPECT_EQ(stripe[0].GetExtent(1).diskIndex, 4u);

  // Appended behind what the vector held, and all of them counted.
  std::vector<YVolumePlex> plexes = stripe;
  TraceCapture trace({VDS});
  vds_.GetVolumePlexes(YString(GuidPath("Mirror").c_str()), plexes);
  ASSERT_EQ(plexes.size(), 3u);
  // The plex that was there first keeps its place; the mirror's two follow it, which gives the 3
  // in the trace.
  EXPECT_EQ(plexes[0].GetStripeSize(), 65536u);
  EXPECT_TRUE(trace.Contains("Found 3 plexes"));

  // The mount manager names a dynamic volume by its VDS id.
  const TQ::YVolume loaded(YString(GuidPath("Mirror").c_str()));
  ASSERT_GT(loaded.GetKernelPathCount(), 0u);
  const std::string identifier(loaded.GetKernelPath(0).identifier);
  // The prefix \\?\Volume{ takes 11 characters and the GUID the next 36, which leaves off the
  // closing brace and backslash. The identifier spells it in upper case.
  std::string id = GuidPath("Mirror").substr(11, 36);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(identifier, "DMIO:ID:" + id);

  // A dynamic disk reports its volumes' extents and the gaps of its pack
  // space; the pack's database (its last MiB) is neither.
  const auto model = platform::ReadVdsModel();
  // Mirror covers 1 to 9 MiB and Stripe 10 to 14 MiB. The free extents are the gap of 1 MiB
  // between them and the 49 MiB from 14 up to 63, where the database begins.
  const struct {
    uint32_t type;
    uint64_t offset, size;
  } expected[] = {{platform::VDS_DET_DATA, kMiB, 8 * kMiB},
                  {platform::VDS_DET_FREE, 9 * kMiB, kMiB},
                  {platform::VDS_DET_DATA, 10 * kMiB, 4 * kMiB},
                  {platform::VDS_DET_FREE, 14 * kMiB, 49 * kMiB}};
  const std::vector<platform::VdsExtentModel>& extents = model->disks[3].extents;
  ASSERT_EQ(extents.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(extents[i].type, expected[i].type) << i;
    EXPECT_EQ(extents[i].offset, expected[i].offset) << i;
    EXPECT_EQ(extents[i].size, expected[i].size) << i;
  }
}

TEST_F(VdsBasicVolumes, BasicPlexesAreTheVolumesDiskExtents) {
  for (const char* key : {"Basic", "Span"}) {
    const std::string path = GuidPath(key);
    const std::vector<YVolumePlex> plexes = Plexes(path);
    // Basic volumes give one plex however many disks they touch, so Span has its two extents in
    // the same plex.
    ASSERT_EQ(plexes.size(), 1u) << key;
    // Room for four extents is more than Basic's one and Span's two need. The library's own answer
    // serves as the reference, and the order of extents has to agree as well.
    _tagSVCDISKEXTENT extents[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(SvcExtGetVolumeDiskExtents(path.c_str(), &count, 4, extents), 0u) << key;
    ASSERT_EQ(plexes[0].GetExtentCount(), count) << key;
    for (uint32_t i = 0; i < count; ++i) {
      const YVolumePlex::_tagEXTENT_INFO extent = plexes[0].GetExtent(i);
      EXPECT_EQ(extent.diskIndex, extents[i].DiskNumber) << key << i;
      EXPECT_EQ(extent.offset, extents[i].StartingOffset) << key << i;
      EXPECT_EQ(extent.size, extents[i].ExtentLength) << key << i;
    }
  }
}

TEST_F(VdsBasicVolumes, TheBasicProvidersFirstPackIsFound) {
  TraceCapture trace({VDS});
  TQ::YComPtr<platform::IVdsPack> pack;
  vds_.FindBasicProviderPackInterface(pack);
  ASSERT_NE(pack.Get(), nullptr);
  EXPECT_TRUE(trace.Contains("Basic pack found"));
  // A pack enumeration that fails is no pack (the providers' is the first).
  std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  Machine("fail.Enum.Next.call2=0x80042405\n");
  TQ::YComPtr<platform::IVdsPack> none;
  EXPECT_EQ(Thrown([&] { vds_.FindBasicProviderPackInterface(none); }).GetOriginalCcode(),
            uint32_t(SVC_NOT_FOUND));
}

}  // namespace
