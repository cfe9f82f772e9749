// The recovery context over hand-built models: the first-fit disk map with
// its skips, extents' placeability, the restored marks and ids, the boot
// drive letter, and copies that keep managers of their own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dr/drm/y_server_info_recovery_context.h"
#include "model_fixture.h"
#include "sup/test/support/trace_capture.h"

namespace {

using namespace drm_test;
using TQ::YDisk;
using TQ::YString;
using TQ::YVolume;
using TQ::DR::YServerInfoContext;
using TQ::DR::YServerInfoRecoveryContext;

// Builds small source and destination models by hand, gives them to a recovery context and checks
// the disk map, the selections, the restored marks and the copies. The map cases are tables that
// SourceModel and DestinationModel turn into models, with source disks numbered from 0 and
// destination disks from 10 so that the two sides cannot be confused. Initialize comes first: it
// selects everything and builds a map, and a later change of selection takes effect through
// BuildDiskRestoreMap.
constexpr uint64_t kGB = 1000ull * 1000 * 1000;
// Values of the Windows STORAGE_BUS_TYPE enumeration.
constexpr uint32_t kSata = 11, kUsb = 7, k1394 = 4;

// Only size and bus differ from the fixture's disk. Tests also pass size 0 to name a disk already
// in a model, which works because lookups go by index.
YDisk SizedDisk(uint32_t index, uint64_t size, uint32_t bus = kSata) {
  YDisk::_tagDISK_INFO info = Disk(index).GetDiskInfo();
  info.size = size;
  info.busType = bus;
  return YDisk(info);
}

// Takes a single digit: 11 zeros and the digit make the 12 of the last group, and a larger number
// would make it too long.
std::string GuidPath(uint32_t n) {
  return "\\\\?\\Volume{22222222-0000-0000-0000-00000000000" + std::to_string(n) + "}\\";
}

struct SourceDisk {
  uint64_t size;
  uint32_t bus;
  bool critical;  // carries the system volume; else a data volume
};

struct DestinationDisk {
  uint64_t size;
  uint32_t bus;
  bool selected;
};

struct MapCase {
  const char* name;
  std::vector<SourceDisk> sources;            // disks 0, 1, ...
  std::vector<DestinationDisk> destinations;  // disks 10, 11, ...
  bool dataVolumeOnDiskZero;                  // a critical disk in both lists
  // Source index and destination index, compared in the order in which the map lists them.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // Each of these must appear in the trace; other lines may appear too.
  std::vector<std::string> lines;
};

// The model of the source disks, one volume per disk.
YServerInfoContext SourceModel(const MapCase& c) {
  YServerInfoContext model;
  for (uint32_t i = 0; i < c.sources.size(); ++i) {
    model.AddDisk(SizedDisk(i, c.sources[i].size, c.sources[i].bus));
    // Volume i lies only on disk i, so its system flag alone decides whether that disk is
    // critical.
    model.AddVolume(Volume(GuidPath(i), {{i, 1 << 20}}, {}, c.sources[i].critical));
  }
  // A second volume on disk 0, 64 MiB in and without the system flag, makes the disk count as a
  // data disk as well.
  if (c.dataVolumeOnDiskZero) model.AddVolume(Volume(GuidPath(9), {{0, 64 << 20}}, {}));
  return model;
}

YServerInfoContext DestinationModel(const MapCase& c) {
  YServerInfoContext model;
  for (uint32_t i = 0; i < c.destinations.size(); ++i)
    model.AddDisk(SizedDisk(10 + i, c.destinations[i].size, c.destinations[i].bus));
  return model;
}

class RecoveryContext : public ModelSuite {};

TEST_F(RecoveryContext, TheMapIsFirstFitCriticalDisksFirstWithItsSkipsTraced) {
  // In "critical takes the larger", disk 1 goes first though it is listed second, and its 100 GB
  // take disk 10 with 250, the first that fits, not the closest. Disk 0 with 200 GB is left with
  // 120 and finds no match. "equal sizes" shows that an exact fit is enough.
  const MapCase cases[] = {
      {"too small first",
       {{100 * kGB, kSata, true}},
       {{80 * kGB, kSata, true}, {500 * kGB, kSata, true}},
       false,
       {{0, 11}},
       {"Source will not fit in destination"}},
      {"critical takes the larger",
       {{200 * kGB, kSata, false}, {100 * kGB, kSata, true}},
       {{250 * kGB, kSata, true}, {120 * kGB, kSata, true}},
       false,
       {{1, 10}},
       {"No match found for source disk: "}},
      {"equal sizes", {{100 * kGB, kSata, true}}, {{100 * kGB, kSata, true}}, false, {{0, 10}}, {}},
      {"usb destination",
       {{100 * kGB, kSata, true}},
       {{500 * kGB, kUsb, true}, {50 * kGB, kSata, true}},
       false,
       {},
       {"Destination disk has bus type of BusTypeUsb, skipping "}},
      {"1394 and empty sources",
       {{100 * kGB, k1394, true}, {0, kSata, false}},
       {{500 * kGB, kSata, true}},
       false,
       {},
       {"Not considering source disk ", "No match found for source disk: "}},
      {"excluded destination",
       {{100 * kGB, kSata, true}},
       {{500 * kGB, kSata, false}, {200 * kGB, kSata, true}},
       false,
       {{0, 11}},
       {"Destination disk was excluded, skipping "}},
      {"empty destination",
       {{100 * kGB, kSata, true}},
       {{0, kSata, true}, {200 * kGB, kSata, true}},
       false,
       {{0, 11}},
       {"Destination disk has size of zero, skipping "}},
      {"one destination per source",
       {{100 * kGB, kSata, true}, {100 * kGB, kSata, false}},
       {{200 * kGB, kSata, true}, {200 * kGB, kSata, true}},
       false,
       {{0, 10}, {1, 11}},
       {"Destination disk already mapped, skipping "}},
      {"in both lists",
       {{100 * kGB, kSata, true}},
       {{200 * kGB, kSata, true}},
       true,
       {{0, 10}},
       {"Source disk already mapped, skipping "}},
  };
  for (const MapCase& c : cases) {
    YServerInfoRecoveryContext context;
    context.Initialize(SourceModel(c), DestinationModel(c));
    // Starts after Initialize, so the lines checked come from the rebuild below and not from the
    // first map.
    TraceCapture trace({DR_TRACE});
    // Has to follow Initialize, which would select every disk again.
    for (uint32_t i = 0; i < c.destinations.size(); ++i)
      if (!c.destinations[i].selected) context.DeselectDestinationDisk(SizedDisk(10 + i, 0));
    context.BuildDiskRestoreMap();
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto& pair : context.GetDiskRestoreMap())
      pairs.emplace_back(pair.first.GetIndex(), pair.second.GetIndex());
    EXPECT_EQ(pairs, c.pairs) << c.name;
    // Also shows that the rebuild replaces the first map; appending would make the count too high.
    EXPECT_EQ(context.GetCandidateDiskMapCount(), c.pairs.size()) << c.name;
    for (const std::string& line : c.lines) EXPECT_TRUE(trace.Contains(line)) << c.name << line;
    for (const auto& pair : c.pairs)
      EXPECT_EQ(context.FindBestCandidateDestinationDisk(pair.first).GetIndex(), pair.second);
  }
}

// Unknown disks and volumes are treated differently: a destination disk that is not in the model
// is ignored, while selecting an unknown source volume throws 64.
TEST_F(RecoveryContext, InitializeSelectsEverythingAndUnknownDestinationsAreIgnored) {
  MapCase c{"", {{100 * kGB, kSata, true}}, {{200 * kGB, kSata, true}}, false, {}, {}};
  YServerInfoRecoveryContext context;
  context.Initialize(SourceModel(c), DestinationModel(c));
  EXPECT_TRUE(context.IsSourceVolumeSelected(context.m_sourceServerInfo.GetVolume(0)));
  EXPECT_TRUE(context.IsDestinationDiskSelected(SizedDisk(10, 0)));
  context.DeselectDestinationDisk(SizedDisk(42, 0));  // not in the model: no error
  context.SelectDestinationDisk(SizedDisk(42, 0));
  context.DeselectSourceVolume(context.m_sourceServerInfo.GetVolume(0));
  EXPECT_FALSE(context.IsSourceVolumeSelected(context.m_sourceServerInfo.GetVolume(0)));
  EXPECT_EQ(ThrownCode([&] { context.SelectSourceVolume(Volume(GuidPath(7), {}, {})); }), 64u);
  // Source disk 5 has no entry in the map, which is an error and not an empty result.
  EXPECT_EQ(ThrownCode([&] { context.FindBestCandidateDestinationDisk(5); }), 64u);
  EXPECT_EQ(static_cast<uint32_t>(
                Thrown([&] { context.FindBestCandidateDestinationDisk(5); }).GetMessageMask()),
            static_cast<uint32_t>(DR_EXC));
}

TEST_F(RecoveryContext, ExtentsAreAssignedOnlyWhenEveryDiskIsMapped) {
  YServerInfoContext source;
  source.AddDisk(SizedDisk(0, 100 * kGB));
  source.AddDisk(SizedDisk(1, 900 * kGB));
  // Spans both source disks. Disk 0 with 100 GB fits the only destination of 200 GB and disk 1
  // with 900 GB does not, so one unmapped extent is enough to refuse the volume.
  const YVolume spanned = Volume(GuidPath(1), {{0, 1 << 20}, {1, 1 << 20}}, {}, true);
  source.AddVolume(spanned);
  YServerInfoContext destination;
  destination.AddDisk(SizedDisk(10, 200 * kGB));
  YServerInfoRecoveryContext context;
  context.Initialize(source, destination);
  TraceCapture trace({DR_TRACE});
  EXPECT_FALSE(context.HaveAllVolumeExtentsBeenAssigned(spanned));
  EXPECT_TRUE(trace.Contains("Disk index 1 not assigned, volume NO LABEL " + GuidPath(1) +
                             " cannot be restored"));
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = GuidPath(2).c_str();
  // With no extents to check, nothing can be unassigned, so the answer is true.
  EXPECT_TRUE(context.HaveAllVolumeExtentsBeenAssigned(YVolume(info)));  // no plexes
  // Lies on mapped disk 0 only. It was never added to the source model: the check needs just the
  // volume's extents and the map.
  EXPECT_TRUE(context.HaveAllVolumeExtentsBeenAssigned(Volume(GuidPath(3), {{0, 0}}, {})));
}

TEST_F(RecoveryContext, MarksIdsMapAccessAndTheBootDriveLetter) {
  YServerInfoContext source;
  source.AddDisk(SizedDisk(0, kGB));
  const YVolume c = Volume(GuidPath(1), {{0, 1 << 20}}, {"C:\\"}, true);
  source.AddVolume(c);
  TQ::YLdmPack::_tagPACK_INFO packInfo{};
  packInfo.name = "Pack";
  packInfo.flags = 0;
  const TQ::YLdmPack pack(packInfo);
  source.AddLdmPack(pack);
  YServerInfoContext destination;
  destination.AddDisk(SizedDisk(10, kGB));
  YServerInfoRecoveryContext context;
  context.Initialize(source, destination);

  // The count is the first index past the end; with one pair, 0 is valid and 1 throws.
  EXPECT_EQ(ThrownCode([&] { context.GetCandidateDiskMap(context.GetCandidateDiskMapCount()); }),
            64u);
  EXPECT_EQ(context.GetCandidateDiskMap(0).second.GetIndex(), 10u);
  // There is no default letter: reading it before it is set throws 36.
  EXPECT_EQ(ThrownCode([&] { context.GetBootDriveLetter(); }), 36u);
  context.SetBootDriveLetter("E:\\");
  EXPECT_EQ(context.GetBootDriveLetter(), "E:\\");

  EXPECT_EQ(ThrownCode([&] { context.GetRestoredVolumeObjectId(c); }), 64u);
  // The volume is mounted at "C:\", so the true result further down shows that "c:" matches
  // whatever the case and without the backslash.
  EXPECT_FALSE(context.HasSourceVolumeBeenRestoredByDriveLetterPath("c:"));
  const TQ::YWinUtil::YWinGuid first(YString("{00000000-0000-0000-0000-000000000001}"));
  const TQ::YWinUtil::YWinGuid second(YString("{00000000-0000-0000-0000-000000000002}"));
  context.MarkSourceVolumeAsRestored(c, first);
  // Marking again is no error; the later id replaces the earlier one.
  context.MarkSourceVolumeAsRestored(c, second);
  EXPECT_TRUE(context.HasSourceVolumeBeenRestored(c));
  EXPECT_TRUE(context.HasSourceVolumeBeenRestoredByDriveLetterPath("c:"));
  EXPECT_EQ(context.GetRestoredVolumeObjectId(c).GetString(), second.GetString());

  EXPECT_FALSE(context.HasSourceLdmPackBeenRestored(pack));
  EXPECT_EQ(ThrownCode([&] { context.GetRestoredLdmPackObjectId(pack); }), 64u);
  context.MarkSourceLdmPackAsRestored(pack, first);
  context.MarkSourceLdmPackAsRestored(pack, second);
  EXPECT_EQ(context.GetRestoredLdmPackObjectId(pack).GetString(), second.GetString());
  context.MarkSourceDiskAsRestored(SizedDisk(0, 0));
  EXPECT_TRUE(context.HasSourceDiskBeenRestored(SizedDisk(0, 0)));
  // Disk 3 is not in the source model, and marking it throws, unlike deselecting an unknown
  // destination disk.
  EXPECT_EQ(ThrownCode([&] { context.MarkSourceDiskAsRestored(SizedDisk(3, 0)); }), 64u);
}

TEST_F(RecoveryContext, CopiesCarryTheStateAndOwnTheirManagers) {
  YServerInfoContext source;
  source.AddDisk(SizedDisk(0, kGB));
  const YVolume c = Volume(GuidPath(1), {{0, 1 << 20}}, {}, true);
  source.AddVolume(c);
  source.SetSystemRoot("C:\\Windows");
  YServerInfoContext destination;
  destination.AddDisk(SizedDisk(10, kGB));
  const TQ::YWinUtil::YWinGuid id(YString("{00000000-0000-0000-0000-000000000003}"));
  // On the heap so that it can be deleted while its copies are still in use.
  auto* original = new YServerInfoRecoveryContext;
  original->Initialize(source, destination);
  original->SetBootDriveLetter("Y:\\");
  original->MarkSourceVolumeAsRestored(c, id);

  auto* copy = new YServerInfoRecoveryContext(*original);
  YServerInfoRecoveryContext assigned;
  assigned = *original;
  // Self-assignment must keep the state, which the loop below then checks.
  assigned = assigned;
  delete original;  // the copies' managers outlive it
  // The same checks for the copy constructor and for assignment, each after the original is gone.
  for (YServerInfoRecoveryContext* context : {copy, &assigned}) {
    EXPECT_EQ(context->GetCandidateDiskMapCount(), 1u);
    EXPECT_EQ(context->GetBootDriveLetter(), "Y:\\");
    EXPECT_EQ(context->GetRestoredVolumeObjectId(c).GetString(), id.GetString());
    EXPECT_EQ(context->GetSystemRoot(), "C:\\Windows");
    // A new Initialize takes the models again but must not forget what has already been restored.
    context->Initialize(source, destination);  // keeps the letter and the ids
    EXPECT_EQ(context->GetBootDriveLetter(), "Y:\\");
    EXPECT_EQ(context->GetRestoredVolumeObjectId(c).GetString(), id.GetString());
    // Loading a document goes through the context's own manager.
    EXPECT_EQ(ThrownCode([&] { context->Initialize(YString("C:\\missing.xml")); }), 18u);
  }
  delete copy;
}

}  // namespace
