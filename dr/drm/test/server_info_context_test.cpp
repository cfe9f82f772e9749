// The server-info model: its start values, the add filters, the state
// flags and lookups, and the critical and removable walks.
#include <gtest/gtest.h>

#include "dr/drm/y_server_info_context.h"
#include "model_fixture.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/thread.h"

namespace {

using namespace drm_test;
using TQ::DR::YServerInfoContext;

const char kC[] = "\\\\?\\Volume{11111111-0000-0000-0000-000000000001}\\";
const char kData[] = "\\\\?\\Volume{11111111-0000-0000-0000-000000000002}\\";
const char kFolder[] = "\\\\?\\Volume{11111111-0000-0000-0000-000000000003}\\";

class ServerInfoModel : public ModelSuite {};

TEST_F(ServerInfoModel, ANewModelCarriesVersionOneAndTheClockTimeAndRefusesOtherVersions) {
  YServerInfoContext model;
  EXPECT_EQ(model.GetVersion(), "1.0");
  EXPECT_EQ(model.GetTimeStamp(), static_cast<int64_t>(SvcGetTime()));
  // The counts are added up so that one check covers the four of them: the sum is zero when each
  // list is empty.
  EXPECT_EQ(model.GetDiskCount() + model.GetVolumeCount() + model.GetLdmPackCount() +
                model.GetVamObjectCount(),
            0u);
  // ThrownCode gives 0 when the call throws nothing, so this line expects the version to be
  // accepted.
  EXPECT_EQ(ThrownCode([&] { model.SetVersion("1.0"); }), 0u);
  // The match is exact: a trailing space or an empty text is refused just like 1.1. The version
  // held before stays in place after each refusal.
  for (const char* version : {"1.1", "1.0 ", ""}) {
    TraceCapture trace;
    EXPECT_EQ(ThrownCode([&] { model.SetVersion(version); }), 105u) << version;
    EXPECT_TRUE(trace.Contains("Unsupported version"));
    EXPECT_EQ(model.GetVersion(), "1.0");
  }
}

TEST_F(ServerInfoModel, AddingSkipsUninitialisedDisksDuplicatesAndFolderOnlyVolumes) {
  TraceCapture trace({DR_TRACE});
  YServerInfoContext model;
  // Four disks go in and two stay. The one with index 0xFFFFFFFF is dropped with a trace message,
  // and the second disk 1 is dropped as a duplicate.
  model.AddDisks({Disk(0xFFFFFFFF), Disk(1), Disk(1), Disk(2)});
  EXPECT_EQ(model.GetDiskCount(), 2u);
  EXPECT_TRUE(trace.Contains("Not adding un-initialized disk "));

  model.AddVolume(Volume(kC, {{1, 0}}, {"C:\\"}));
  std::string upper = kC;
  upper[4] = 'v';  // differs in case only
  // Volumes are the same when their GUID paths match without regard to case, so this one is not
  // added and the count stays at 1.
  model.AddVolume(Volume(upper, {{1, 0}}, {}));
  EXPECT_EQ(model.GetVolumeCount(), 1u);

  const TQ::YVolume folderOnly = Volume(kFolder, {{2, 0}}, {"C:\\Mnt\\Data\\"});
  // The list form leaves out a volume whose only mount path is a folder, so just the E: volume is
  // added and the count goes from 1 to 2.
  model.AddVolumes({folderOnly, Volume(kData, {{2, 1 << 20}}, {"E:\\"})});
  EXPECT_EQ(model.GetVolumeCount(), 2u);
  // The single form does not apply that filter. The same volume is now accepted and appended last,
  // at position 2.
  model.AddVolume(folderOnly);
  EXPECT_EQ(model.GetVolumeCount(), 3u);
  EXPECT_EQ(model.GetVolume(2).GetGuidPath(), kFolder);
}

TEST_F(ServerInfoModel, StateFlagsCombineAndAreRefusedForAbsentObjects) {
  YServerInfoContext model;
  const TQ::YDisk disk = Disk(0);
  model.AddDisk(disk);
  model.AddVolume(Volume(kC, {{0, 0}}, {"C:\\"}));
  // Setting a flag keeps those already there: 2 and then 1 give 3, and clearing 2 leaves 1.
  model.SetDiskStateFlag(disk, 2);
  model.SetDiskStateFlag(disk, 1);
  EXPECT_EQ(model.GetDiskStateFlag(disk), 3u);
  model.ClearDiskStateFlag(disk, 2);
  EXPECT_EQ(model.GetDiskStateFlag(disk), 1u);

  const TQ::YDisk absent = Disk(9);
  EXPECT_EQ(ThrownCode([&] { model.SetDiskStateFlag(absent, 4); }), 64u);
  EXPECT_EQ(ThrownCode([&] { model.GetDiskStateFlag(absent); }), 64u);
  EXPECT_EQ(ThrownCode([&] { model.ClearVolumeStateFlag(Volume(kData, {}, {}), 1); }), 64u);
  // The refused calls above have not touched the flags of the disk that is present.
  EXPECT_EQ(model.GetDiskStateFlag(disk), 1u);

  model.SetVolumeStateFlag(model.GetVolume(0), 2);
  // The lookup takes the letter in either case, with or without the backslash. An unknown letter
  // gives 0 instead of throwing, unlike the lookups by object.
  EXPECT_EQ(model.GetVolumeStateFlagByDriveLetter("C:"), 2u);
  EXPECT_EQ(model.GetVolumeStateFlagByDriveLetter("c:\\"), 2u);
  EXPECT_EQ(model.GetVolumeStateFlagByDriveLetter("Q:"), 0u);

  // A copy carries the flags.
  YServerInfoContext copy;
  copy = model;
  EXPECT_EQ(copy.GetDiskStateFlag(disk), 1u);
}

TEST_F(ServerInfoModel, CriticalDisksCarryTheBootOrSystemVolume) {
  YServerInfoContext model;
  model.AddDisks({Disk(0), Disk(1), Disk(2)});
  model.AddVolume(Volume(kC, {{0, 0}, {7, 0}}, {"C:\\"}, true));  // disk 7 is not in the model
  model.AddVolume(Volume(kData, {{0, 1 << 20}, {1, 0}}, {"E:\\"}));
  std::vector<TQ::YDisk> critical, other;
  // Disk 0 appears in both results because it carries an extent of each volume. Disk 2 carries no
  // volume and is in neither. The extent on disk 7 is passed over without an error.
  model.GetCriticalDisks(critical);
  model.GetNonCriticalDisks(other);
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(critical[0].GetIndex(), 0u);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].GetIndex(), 0u);
  EXPECT_EQ(other[1].GetIndex(), 1u);
  EXPECT_EQ(ThrownCode([&] { model.GetDiskById(2); }), 0u);
  EXPECT_EQ(ThrownCode([&] { model.GetDiskById(7); }), 64u);
}

TEST_F(ServerInfoModel, RemovableDisksLeaveWithTheirVolumes) {
  YServerInfoContext model;
  // Disk 3 has the same bus value as disk 0 but is not fixed, and that alone makes it leave. Disks
  // 1 and 2 are fixed and leave because of their bus values.
  model.AddDisks({Disk(0, 11), Disk(1, 7), Disk(2, 4), Disk(3, 11, false)});
  model.AddVolume(Volume(kC, {{0, 0}}, {"C:\\"}, true));
  model.AddVolume(Volume(kData, {{0, 1 << 20}, {1, 0}}, {"E:\\"}));  // SATA and USB
  TQ::YVolumeCtx::_tagVOL_INFO bare{};
  bare.guid = kFolder;
  model.AddVolume(TQ::YVolume(bare));  // no plexes
  // A volume goes as soon as one of its disks goes, so kData is removed although part of it lies
  // on disk 0. The volume without plexes is removed too.
  model.RemoveRemovableDisksAndVolumes();
  ASSERT_EQ(model.GetDiskCount(), 1u);
  EXPECT_EQ(model.GetDisk(0u).GetIndex(), 0u);
  ASSERT_EQ(model.GetVolumeCount(), 1u);
  EXPECT_EQ(model.GetVolume(0).GetGuidPath(), kC);
}

}  // namespace
