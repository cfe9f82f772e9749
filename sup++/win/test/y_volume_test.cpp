// Volumes, plexes, the mount manager, the volume utilities and the volume
// manager on one machine: C:, D: also mounted at C:\Mount\Data, and V
// mounted only at C:\OnlyHere.
#include "sup++/win/y_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/disk_images.h"
#include "platform/disk_space.h"
#include "platform/handles.h"
#include "platform/little_endian.h"
#include "platform/mount_point_manager.h"
#include "platform/partition_table.h"
#include "platform/registry.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup++/thread/y_event.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume_manager.h"
#include "sup++/win/y_volume_plex.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YString;
using TQ::YVolume;

// The letter is turned into the machine's volume number, so number 1 gives
// \Device\HarddiskVolume1. A function that returns a value cannot use a gtest ASSERT: an unknown
// letter fails the EXPECT, and the test runs on with whatever number was left, 0 if the lookup
// wrote none.
std::string Device(char letter) {
  uint32_t number = 0;
  EXPECT_TRUE(platform::VolumeNumber(letter, &number)) << letter;
  return "\\Device\\HarddiskVolume" + std::to_string(number);
}

// The path comes back with its trailing backslash, and the tests rely on that when they append a
// file name directly, as in GuidPath('D') + "x".
std::string GuidPath(char letter) {
  std::string path;
  EXPECT_TRUE(platform::VolumeGuidPath(letter, &path)) << letter;
  return path;
}

// V has no drive letter, so Device and GuidPath cannot reach it. It is found by its section name
// in machine.ini instead, and an empty string means that no volume has that key.
std::string VolumeV() {
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Only") return platform::VolumeName(v);
  return std::string();
}

// Starts the library on a machine of the given machine.ini whose C: is
// the system partition; dirs are made below the machine root first.
void StartMachine(const std::string& ini, const std::vector<std::string>& dirs) {
  // The order matters: Create provides the root that the folders and machine.ini go into,
  // ReloadMachine needs the finished ini, and the library must start on the reloaded machine.
  LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
  const auto root = LibraryMachine::root();
  for (const std::string& dir : dirs) std::filesystem::create_directories(root / dir);
  std::ofstream(root / "machine.ini") << ini;
  platform::ReloadMachine();
  // A failed ASSERT leaves only this function. The calling SetUpTestSuite would carry on, without
  // the registry value written below.
  ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED), 0u);
  TQ::YRegistry setup;
  setup.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, platform::KEY_ALL_ACCESS);
  // Volume lookups depend on this value, even for volumes other than the system one: with it
  // deleted, D: cannot be loaded either. It holds a device name, not a drive letter.
  setup.SetValueString("SystemPartition", Device('C').c_str());
}

// The library goes down first, with the same flags it was started with, and only then is the
// machine beneath it removed.
void StopMachine() {
  SvcDeinitialize(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED);
  LibraryMachine::Remove();
}

// Looking up by ini key also works for volumes without a letter. The result is the device form
// that AssignDriveLetter and SetVolumeGuid take, or an empty string for an unknown key.
std::string DeviceOf(const std::string& key) {
  for (const platform::MachineVolume& m : platform::MachineVolumes())
    if (m.key == key) return "\\Device\\HarddiskVolume" + std::to_string(m.number);
  return std::string();
}

// gtest runs SetUpTestSuite once per derived fixture, so Volume, MountManager, VolUtil and
// VolumeManager get a machine each, but the tests inside one of them share it. Links or registry
// values that a test changes stay changed for the tests after it; only the clock and the free
// space query are reset in between.
class VolumeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartMachine(
        "[drives]\nC=C\nD=data\n[volume:D]\nlabel=Data\nserial=0x1234ABCD\nreadonly=1\n"
        "[volume:Only]\ndir=Only\n",
        {"C/Mount/Data", "C/OnlyHere", "data/d", "Only"});
    // StartMachine has already made both folders that are mounted on here. This call gives D: a
    // second path, and the next one gives V a path that is neither a letter nor a link of its own
    // in the mount manager.
    ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mount\\Data\\", GuidPath('D')), 0u)
        << GuidPath('D');
    ASSERT_EQ(platform::SetVolumeMountPoint("C:\\OnlyHere\\", VolumeV()), 0u);
  }
  static void TearDownTestSuite() { StopMachine(); }
  void SetUp() override { platform::StartTestClock(); }
  void TearDown() override {
    platform::StopTestClock();
    // Takes out a query that a test may have installed, so that its answers do not reach the next
    // test.
    platform::SetFreeSpaceQuery(nullptr);
  }
};

class Volume : public VolumeSuite {};

// Whether two handles share a context cannot be asked directly. The test adds a made-up mount path
// through one handle and compares the counts: equal counts mean a shared context, different counts
// a fresh one without the addition.
TEST_F(Volume, OneContextWhileFreshAndUntilAVolumeArrives) {
  YVolume root("C:\\"), deep("C:\\a\\b");
  EXPECT_EQ(std::string(root.GetGuidPath()), GuidPath('C'));
  // The test clock counts milliseconds. At 29 s the context loaded for root is still fresh, so
  // another path on C: gets the same one; the further 1000 ms below bring its age to exactly 30 s,
  // which is already too old.
  platform::AdvanceTestClock(29000);
  YVolume later("C:\\a");
  EXPECT_EQ(later.GetVolumeInfo().guid, root.GetVolumeInfo().guid);
  root.AddMountPath({"X:\\", "seen"});
  EXPECT_EQ(later.GetMountPathCount(), root.GetMountPathCount());  // one shared context
  platform::AdvanceTestClock(1000);
  YVolume stale("C:\\");
  EXPECT_NE(stale.GetMountPathCount(), root.GetMountPathCount());  // at 30 s a new one

  YVolume before("C:\\");
  // Raising this event drops the contexts without waiting for their age: the clock has not moved
  // between before and after, yet the two handles end up with different contexts.
  TQ::YEvent::Raise(0x40002, TQ::YVariant());
  YVolume after("C:\\");
  after.AddMountPath({"Y:\\", "new"});
  EXPECT_NE(after.GetMountPathCount(), before.GetMountPathCount());
  EXPECT_EQ(before.GetGuidPath(), after.GetGuidPath());  // the old handle keeps its own
}

TEST_F(Volume, LoadedFactsAndPrimaryPaths) {
  YVolume c("C:\\"), d("D:\\d"), v(VolumeV().c_str());
  EXPECT_TRUE(c.IsBoot());
  EXPECT_TRUE(c.IsSystem());
  EXPECT_EQ(std::string(c.GetFsType()), "NTFS");
  EXPECT_EQ(c.GetClusterSize(), 4096u);
  EXPECT_EQ(c.GetVolumeType(), 10u);
  EXPECT_EQ(std::string(d.GetLabel()), "Data");
  EXPECT_EQ(d.GetSerial(), 0x1234ABCDu);
  EXPECT_TRUE(d.IsReadOnly());
  EXPECT_FALSE(d.IsBoot());
  EXPECT_EQ(std::string(d.GetPrimaryMountPath()), "D:\\");
  EXPECT_EQ(std::string(d.GetDriveLetterPath()), "D:\\");
  // One for the letter and one for the folder C:\Mount\Data.
  EXPECT_EQ(d.GetMountPathCount(), 2u);
  // Without a letter the GUID name becomes the primary path; the folder C:\OnlyHere is not chosen.
  // Asking V for a letter path therefore throws 64 instead of returning an empty string.
  EXPECT_EQ(std::string(v.GetPrimaryMountPath()), VolumeV());
  EXPECT_EQ(Thrown([&] { v.GetDriveLetterPath(); }).GetOriginalCcode(), 64u);
  EXPECT_TRUE(d.DoesMountPathExist("D:\\d\\f"));
  EXPECT_TRUE(d.DoesMountPathExist((GuidPath('D') + "x").c_str()));
  // The folder mount is counted above but does not match here: of the paths tried, only those
  // starting with the letter or the GUID name are accepted.
  EXPECT_FALSE(d.DoesMountPathExist("C:\\Mount\\Data\\x"));
  EXPECT_FALSE(c.IsCompressed());
  EXPECT_EQ(d.GetKernelPathCount(), 2u);  // its letter link and its GUID link
}

TEST_F(Volume, FreeSpaceInWholeMebibytesAndAllOnesOnFailure) {
  YVolume c("C:\\");
  platform::SetFreeSpaceQuery([](const std::string&, uint64_t* bytes) {
    *bytes = 6ull << 40;
    return uint32_t(ERROR_SUCCESS);
  });
  // 6ull << 40 is 6 * 1099511627776 bytes, a whole number of mebibytes, so rounding takes nothing
  // off. The value is also far beyond 32 bits, so a product cut to 32 bits would show.
  EXPECT_EQ(c.GetVolumeFreeSpace(), 6597069766656ull);
  platform::SetFreeSpaceQuery(
      [](const std::string&, uint64_t*) { return uint32_t(ERROR_NOT_READY); });
  // The capture has to exist before the call. The failure is not thrown to the caller; it shows
  // only in the trace and in the all-ones result, which callers must not take for a size.
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(c.GetVolumeFreeSpace(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(trace.Contains("Exception in GetVolumeFreeSpace: " + GuidPath('C')));
}

TEST_F(Volume, EqualityIgnoresCaseAndMapsRunInDescendingOrder) {
  auto record = [](const char* guid) {
    // A default context supplies the starting values of the record, so only the GUID differs
    // between the three volumes and the comparisons depend on nothing else.
    TQ::YVolumeCtx::_tagVOL_INFO info = TQ::YVolumeCtx().m_info;
    info.guid = guid;
    return YVolume(info);
  };
  YVolume low = record("\\\\?\\Volume{0aaaaaaa-0000-0000-0000-000000000000}\\");
  YVolume high = record("\\\\?\\Volume{faaaaaaa-0000-0000-0000-000000000000}\\");
  YVolume upper = record("\\\\?\\VOLUME{FAAAAAAA-0000-0000-0000-000000000000}\\");
  EXPECT_TRUE(high == upper);
  EXPECT_TRUE(low != high);
  // std::map sorts by operator<, so finding high at begin() means that the operator puts the
  // greater GUID first. Code that walks such a map sees the volumes from f down to 0.
  std::map<YVolume, int> sorted{{low, 0}, {high, 1}};
  EXPECT_EQ(sorted.begin()->second, 1);
  // A default volume has nothing loaded, while low has a record but no kernel paths. The missing
  // record and the index out of range both give 36.
  EXPECT_EQ(Thrown([] { YVolume().GetGuidPath(); }).GetOriginalCcode(), 36u);
  EXPECT_EQ(Thrown([&] { low.GetKernelPath(0); }).GetOriginalCcode(), 36u);
}

// No machine is needed, hence TEST and not TEST_F. Setting the size record does not make the
// extents readable: GetExtentCount throws 36 until AddExtent has run, instead of returning 0. A
// copy carries both the record and the extents.
TEST(VolumePlex, RecordAndExtentsEachHaveTheirState) {
  TQ::YVolumePlex plex(TQ::YVolumePlex::_tagPLEX_INFO{100, 0});
  EXPECT_EQ(Thrown([&] { plex.GetExtentCount(); }).GetOriginalCcode(), 36u);
  plex.AddExtent({1, 0, 512, 100});
  TQ::YVolumePlex copy = plex;
  EXPECT_EQ(copy.GetExtentCount(), 1u);
  EXPECT_EQ(copy.GetSize(), 100u);
  // With one extent the only valid index is 0, so 1 is the first one refused.
  EXPECT_EQ(Thrown([&] { copy.GetExtent(1); }).GetOriginalCcode(), 36u);
  EXPECT_EQ(Thrown([] { TQ::YVolumePlex().GetSize(); }).GetOriginalCcode(), 36u);
}

class MountManager : public VolumeSuite {};

TEST_F(MountManager, IdentifiersToBinary) {
  std::vector<unsigned char> out;
  TQ::YWinMountMgrApi::ConvertStringIdentifierToBinary(
      "dmio:id:00112233-4455-6677-8899-AABBCCDDEEFF", out);
  // The prefix comes out in upper case whatever its case in the text, followed by the 16 GUID
  // bytes. The first three groups are stored low byte first (00112233 becomes 33 22 11 00, 4455
  // becomes 55 44), the last eight bytes in the order written.
  const std::vector<unsigned char> expected = {0x44, 0x4D, 0x49, 0x4F, 0x3A, 0x49, 0x44, 0x3A,
                                               0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(out, expected);
  TQ::YWinMountMgrApi::ConvertStringIdentifierToBinary(
      "DMIO:ID:00112233-4455-6677-8899-AABBCCDDEEFF", out);
  // The second call appends instead of replacing: 24 bytes from each call make 48. A caller that
  // reuses a vector has to clear it first.
  EXPECT_EQ(out.size(), 48u);
  // A bare GUID without the DMIO:ID: prefix is refused with 105.
  EXPECT_EQ(Thrown([&] {
              TQ::YWinMountMgrApi::ConvertStringIdentifierToBinary(
                  "00112233-4455-6677-8899-AABBCCDDEEFF", out);
            }).GetOriginalCcode(),
            105u);
}

TEST_F(MountManager, QueriesByLinkAndByDevice) {
  TQ::YWinMountMgrApi& api = SvcGetGlobal()->GetWinMountMgrApi();
  std::vector<TQ::YWinMountMgrApi::_tagMOUNT_INFO> points;
  // Lower case and the trailing backslash are both accepted; the answer carries the stored form,
  // \DosDevices\C:.
  api.QueryMountPaths_SymbolicLink("c:\\", points);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(std::string(points[0].symbolicName), "\\DosDevices\\C:");
  EXPECT_EQ(std::string(points[0].deviceName), Device('C'));
  EXPECT_EQ(std::string(points[0].identifier).compare(0, 8, "DMIO:ID:"), 0);  // on no disk
  points.clear();
  // A volume GUID path is taken in place of a device name. D: then has two links, letter and GUID;
  // its folder mount is not among them.
  api.QueryMountPaths_DeviceName(GuidPath('D').c_str(), points);  // through its link
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(std::string(points[1].symbolicName),
            "\\??\\" + GuidPath('D').substr(4, GuidPath('D').size() - 5));
  // Deleting every link of a device is destructive, so a name that is empty or not that of a hard
  // disk volume must be refused before a link is touched.
  for (const char* bad : {"\\Device\\CdRom0", ""}) {
    EXPECT_EQ(Thrown([&] { api.DeleteAllVolumeMountPaths(bad); }).GetOriginalCcode(), 36u) << bad;
  }
  EXPECT_EQ(Thrown([&] {
              // The prefix has 22 characters and 489 more make 511, or 512 with the terminating
              // NUL. The name starts correctly and is still refused.
              api.DeleteAllVolumeMountPaths(
                  std::string(489, 'x').insert(0, "\\Device\\HarddiskVolume").c_str());
            }).GetOriginalCcode(),
            36u);
  // C, D, V's and the host root's links all still there
  EXPECT_EQ(platform::MountPoints().size(), 7u);
}

// A mount manager answering from a script: the first query too short, a
// refused second deletion.
TEST_F(MountManager, ARetryForALongAnswerAndEveryDeletionTried) {
  int queries = 0, deletions = 0;
  platform::RegisterDevice("MountPointManager", [&](uint32_t code, const void*, uint32_t, void* out,
                                                    uint32_t outSize, uint32_t* returned) {
    uint8_t* o = static_cast<uint8_t*>(out);
    if (code == platform::IOCTL_MOUNTMGR_DELETE_POINTS) {
      // Only the second deletion is refused, so the test can tell stopping at the first error (two
      // calls) from going on to the end (three calls).
      if (++deletions == 2) {
        platform::SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      return true;
    }
    ++queries;
    // An 8-byte header, three 24-byte entries and three blocks of 12000 bytes make 36080 bytes,
    // more than the caller offers at first.
    const uint32_t size = 8 + 3 * 24 + 3 * 12000;
    // Size and count are written before the length check, so that even the refused query tells the
    // caller how large a buffer to bring next time.
    platform::Put32(o, size);
    platform::Put32(o + 4, 3);
    if (outSize < size) {
      platform::SetLastError(ERROR_MORE_DATA);
      return false;
    }
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t* entry = o + 8 + 24 * i;
      // Offsets count from the start of the buffer. The texts begin behind the header and the
      // entries at 80, then at 12080 and 24080.
      const uint32_t at = 8 + 72 + 12000 * i;
      platform::Put32(entry, at);  // link
      platform::Put16(entry + 4, 4);
      platform::Put32(entry + 16, at + 4);  // device
      platform::Put16(entry + 20, 44);
      const std::u16string link = u"\\L", device = u"\\Device\\HarddiskVolume9";
      std::memcpy(o + at, link.data(), 4);
      std::memcpy(o + at + 4, device.data(), 44);
    }
    *returned = size;
    return true;
  });
  TQ::YWinMountMgrApi& api = SvcGetGlobal()->GetWinMountMgrApi();
  TQ::YError error = Thrown([&] { api.DeleteAllVolumeMountPaths("\\Device\\HarddiskVolume9"); });
  // The script refers to this test's local counters, so the regular device has to be back before
  // the function returns, and later tests need it as well.
  platform::RegisterMountPointManager();
  EXPECT_EQ(queries, 2);
  // The refusal did not stop the third deletion. The error is kept and thrown once all three links
  // have been tried.
  EXPECT_EQ(deletions, 3);
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t(ERROR_ACCESS_DENIED));
}

class VolUtil : public VolumeSuite {};

TEST_F(VolUtil, PathsAndTheirVolumes) {
  namespace U = TQ::YVolUtil;
  for (const char* yes : {"c:\\", "C:"}) EXPECT_TRUE(U::IsPathDriveLetter(yes)) << yes;
  for (const char* no : {"C:\\Data", ":x"}) EXPECT_FALSE(U::IsPathDriveLetter(no)) << no;
  // Without a trailing backslash the last part counts as an entry on the volume around it, so the
  // mount folder itself belongs to C:. Only a path below the folder leads to the mounted volume.
  EXPECT_EQ(std::string(U::GetVolumePath("C:\\Mount\\Data")), "C:\\");
  EXPECT_EQ(std::string(U::GetVolumePath("C:\\Mount\\Data\\f.txt")), "C:\\Mount\\Data\\");
  EXPECT_TRUE(U::IsGuidPath(GuidPath('C').c_str()));
  std::string lower = GuidPath('C');
  // Position 4 is just behind \\?\. Changing the word to lower case is enough for IsGuidPath to
  // say no, whereas comparing two YVolume objects ignores case.
  lower.replace(4, 6, "volume");
  EXPECT_FALSE(U::IsGuidPath(lower.c_str()));
  // The GUID name is exchanged for the folder V is mounted at, since it has no letter, and the
  // rest of the path is kept.
  EXPECT_EQ(std::string(U::GetPathForUniqueVolumeName((VolumeV() + "a").c_str(), true)),
            "C:\\OnlyHere\\a");
  EXPECT_EQ(std::string(U::GetVolumeTypeDescription(14)), "Unknown");
  std::vector<YVolume> fixed;
  U::BuildVolumeList(fixed, 3);
  // C:, D: and V, once each; the second mount path of D: does not add another entry.
  EXPECT_EQ(fixed.size(), 3u);
}

class VolumeManager : public VolumeSuite {};

TEST_F(VolumeManager, EmptyPathAndKernelPaths) {
  TQ::YVolumeManager& manager = SvcGetGlobal()->GetVolumeManager();
  EXPECT_EQ(Thrown([&] { manager.GetVolumeContext(""); }).GetOriginalCcode(), 36u);
  // Nothing reads d afterwards. It is constructed so that the context of D: is loaded before the
  // kernel paths are looked up.
  YVolume d("D:\\");
  EXPECT_EQ(
      std::string(manager.GetPrimaryMountPathFromKernelPath((Device('D') + "\\d\\f").c_str())),
      "\\\\?\\D:\\d\\f");
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(Thrown([&] {
              // The added 2 names another device that merely starts with the same text: if D: were
              // HarddiskVolume2, this would be HarddiskVolume22. Nothing matches, so the call
              // throws and traces a hint for the user.
              manager.GetPrimaryMountPathFromKernelPath((Device('D') + "2\\f").c_str());
            }).GetOriginalCcode(),
            36u);
  EXPECT_TRUE(trace.Contains("Alternatively, modify the link or mount points so that it works."));
}

TEST_F(VolumeManager, SetVolumeGuidLeavesOnlyTheNewLink) {
  TQ::YWinMountMgrApi& api = SvcGetGlobal()->GetWinMountMgrApi();
  const std::string v = VolumeV();
  const std::string fresh = "\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\";
  const std::string device = DeviceOf("Only");
  // Z: is the host root's.
  EXPECT_EQ(std::string(api.AssignDriveLetter(device.c_str())), "Y:\\");
  std::string host;
  EXPECT_EQ(platform::ToHostPath("Y:\\", &host), 0u);
  EXPECT_EQ(host, (LibraryMachine::root() / "Only").string());
  // The old GUID name must stop resolving and the new one must lead to the same folder. The shared
  // machine keeps the new GUID, so a test added after this one sees V under another name.
  api.SetVolumeGuid(device.c_str(), fresh.c_str());
  EXPECT_NE(platform::ToHostPath(v + "x", &host), 0u);
  EXPECT_EQ(platform::ToHostPath(fresh + "x", &host), 0u);
  EXPECT_EQ(host, (LibraryMachine::root() / "Only" / "x").string());
  // Links of other volumes must survive the exchange, here the host root's letter.
  EXPECT_EQ(platform::ToHostPath("Z:\\", &host), 0u);
  EXPECT_EQ(host, "/");  // the letter went with the old links
}

// Disk 0 (MBR, signature 0xA1B2C3D4): D: at 0x100100000 and part of
// "Span" at 0x100200000; disk 1: the rest of "Span" at 1 MiB. N: is a
// network drive; enough volumes without letters for a HarddiskVolume12.
class DiskVolumes : public ::testing::Test {
 protected:
  static constexpr uint64_t kMiB = 1ull << 20;
  // 4 GiB plus 1 MiB. An offset that does not fit 32 bits reveals code that cuts it short.
  static constexpr uint64_t kFar = 0x100100000ull;

  static void SetUpTestSuite() {
    std::string ini =
        "[disk0]\n[disk1]\n[drives]\nC=C\nD=D\nN=N\n[volume:D]\npartitions=0:1\n"
        "[volume:N]\ntype=remote\n[volume:Span]\npartitions=0:2,1:1\n";
    std::vector<std::string> dirs = {"C", "D", "N", "Span"};
    for (int i = 0; i < 10; ++i) {
      ini += "[volume:Pad" + std::to_string(i) + "]\n";
      dirs.push_back("Pad" + std::to_string(i));
    }
    StartMachine(ini, dirs);
    // Offset and length of the partitions, one list per disk. They have to agree with the
    // partitions= lines of the ini, where 0:2 means disk 0, partition 2.
    const std::vector<std::vector<std::pair<uint64_t, uint64_t>>> layout = {
        {{kFar, kMiB}, {kFar + kMiB, kMiB}}, {{kMiB, 2 * kMiB}}};
    for (uint32_t n = 0; n < layout.size(); ++n) {
      const std::string image = (LibraryMachine::root() / ("disk" + std::to_string(n) + ".img"));
      // truncate needs an existing file, so an empty one is made first. It is then stretched to 4
      // GiB + 5 MiB without writing any data, which leaves room behind the last partition.
      std::ofstream(image).close();
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(kFar + 4 * kMiB)), 0);
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(n, &disk));
      platform::PartitionTable table = {};
      table.style = platform::kStyleMbr;
      table.signature = n == 0 ? 0xA1B2C3D4u : 0x1001u;
      // An MBR has four primary slots, so the unused ones are added as zeroed entries.
      for (uint32_t p = 0; p < 4; ++p) {
        platform::PartitionEntry e = {};
        if (p < layout[n].size()) {
          e.number = p + 1;
          e.offset = layout[n][p].first;
          e.length = layout[n][p].second;
          e.type = 7;
          // The start counted in 512-byte sectors fits 32 bits although the byte offset does not:
          // kFar / 512 is 8390656.
          e.hiddenSectors = static_cast<uint32_t>(e.offset / 512);
        }
        table.entries.push_back(e);
      }
      ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
    }
  }
  static void TearDownTestSuite() { StopMachine(); }
  void SetUp() override {
    platform::StartTestClock();
    TQ::YEvent::Raise(0x40002, TQ::YVariant());  // no context of an earlier test
  }
  void TearDown() override { platform::StopTestClock(); }
};

TEST_F(DiskVolumes, QueryAnswerNamesAtTheirOffsetsAndTheMbrIdText) {
  HANDLE manager = nullptr;
  ASSERT_EQ(platform::OpenDevice("\\\\.\\MountPointManager", &manager), 0u);
  const std::u16string link = u"\\DosDevices\\C:";
  uint8_t in[1000] = {};
  // The request is a 24-byte entry followed by the link text. Offset and byte length of the link
  // are set; the id and device fields stay 0, so only the link selects.
  platform::Put32(in, 24);
  platform::Put16(in + 4, static_cast<uint16_t>(2 * link.size()));
  std::memcpy(in + 24, link.data(), 2 * link.size());
  std::vector<uint8_t> out(4096, 0);
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(manager, platform::IOCTL_MOUNTMGR_QUERY_POINTS, in,
                                        sizeof in, out.data(), uint32_t(out.size()), &returned));
  platform::CloseHandle(manager);
  const std::u16string device = u"\\Device\\HarddiskVolume1";
  ASSERT_EQ(Device('C'), "\\Device\\HarddiskVolume1");
  EXPECT_EQ(platform::Get32(&out[4]), 1u);
  EXPECT_EQ(platform::Get32(&out[0]), returned);
  // With 14 characters in the link and 23 in the device name this is 8 + 24 + 28 + 24 + 46 = 130
  // bytes. The texts follow each other without gaps or NULs, at 32, 60 and 84.
  EXPECT_EQ(returned, 8 + 24 + 2 * link.size() + 24 + 2 * device.size());
  const uint8_t* entry = &out[8];
  EXPECT_EQ(platform::Get32(entry), 32u);  // link, then id, then device
  EXPECT_EQ(platform::Get16(entry + 4), 2 * link.size());
  EXPECT_EQ(std::memcmp(&out[32], link.data(), 2 * link.size()), 0);
  EXPECT_EQ(platform::Get32(entry + 8), 32 + 2 * link.size());
  EXPECT_EQ(platform::Get16(entry + 12), 24u);  // "DMIO:ID:" and the volume GUID
  EXPECT_EQ(std::memcmp(&out[platform::Get32(entry + 8)], "DMIO:ID:", 8), 0);
  EXPECT_EQ(platform::Get32(entry + 16), 32 + 2 * link.size() + 24);
  EXPECT_EQ(platform::Get16(entry + 20), 2 * device.size());
  EXPECT_EQ(std::memcmp(&out[platform::Get32(entry + 16)], device.data(), 2 * device.size()), 0);

  std::vector<TQ::YWinMountMgrApi::_tagMOUNT_INFO> points;
  SvcGetGlobal()->GetWinMountMgrApi().QueryMountPaths_SymbolicLink("D:", points);
  ASSERT_EQ(points.size(), 1u);
  // The disk signature comes first, then the partition offset, low byte first, printed as a GUID.
  // 0x100100000 is stored as 00 00 10 00 01 00 00 00; the two middle groups are read as 16-bit
  // numbers, giving 0000 and 0010, and the next two bytes give 0100.
  EXPECT_EQ(std::string(points[0].identifier), "A1B2C3D4-0000-0010-0100-000000000000");
}

TEST_F(DiskVolumes, NetworkAndSnapshotVolumesLoadNothing) {
  YVolume n("N:\\x\\y");
  EXPECT_EQ(n.GetDriveTypeW(), 4u);
  // No volume name is looked up for a network drive, so the field that normally holds the GUID
  // path holds just the drive, without a backslash.
  EXPECT_EQ(std::string(n.GetGuidPath()), "N:");
  // The counts are unsigned, so a sum of 0 means that all three are 0.
  EXPECT_EQ(n.GetPlexCount() + n.GetMountPathCount() + n.GetKernelPathCount(), 0u);
  EXPECT_EQ(std::string(n.GetFsType()), "");

  const TQ::YBase provider("SnapshotProvider", false);
  const char snapshot[] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3";
  SvcGetGlobal()->RegisterVolumeSnapshot(&provider, snapshot, YVolume("D:\\"));
  // The path lies below the registered snapshot name, and that name without \dir\f becomes the
  // GUID field. The volume must be built while the snapshot is registered; its record is still
  // readable after the provider is gone.
  YVolume s((std::string(snapshot) + "\\dir\\f").c_str());
  SvcGetGlobal()->DeRegisterSnapshotProvider(&provider);
  const TQ::YVolumeCtx::_tagVOL_INFO info = s.GetVolumeInfo();
  EXPECT_TRUE(info.onSnapshot);
  EXPECT_EQ(info.driveType, 3u);
  EXPECT_EQ(std::string(info.guid), snapshot);
  EXPECT_EQ(std::string(info.fsType), "");
  EXPECT_EQ(s.GetPlexCount() + s.GetMountPathCount() + s.GetKernelPathCount(), 0u);
}

TEST_F(DiskVolumes, ASpannedVolumeIsOnePlexOfItsExtents) {
  std::string span;
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Span") span = platform::VolumeName(v);
  YVolume volume(span.c_str());
  ASSERT_EQ(volume.GetPlexCount(), 1u);
  const TQ::YVolumePlex plex = volume.GetPlex(0);
  ASSERT_EQ(plex.GetExtentCount(), 2u);
  // 1 MiB on disk 0 and 2 MiB on disk 1. The extents come in the order of the ini's 0:2,1:1, each
  // with its offset on its own disk.
  EXPECT_EQ(plex.GetSize(), 3 * kMiB);
  EXPECT_EQ(plex.GetStripeSize(), 0u);
  const TQ::YVolumePlex::_tagEXTENT_INFO first = plex.GetExtent(0), second = plex.GetExtent(1);
  EXPECT_EQ(first.diskIndex, 0u);
  EXPECT_EQ(first.offset, kFar + kMiB);
  EXPECT_EQ(first.size, kMiB);
  EXPECT_EQ(second.diskIndex, 1u);
  EXPECT_EQ(second.offset, kMiB);
  EXPECT_EQ(second.size, 2 * kMiB);
  // The disk service's plexes: data extents.
  EXPECT_EQ(first.type, 2u);
  EXPECT_EQ(second.type, 2u);
}

TEST_F(DiskVolumes, KernelPathsMatchWholeDeviceNames) {
  platform::MachineVolume twelve;
  ASSERT_TRUE(platform::FindVolumeByNumber(12, &twelve));
  // Both volumes are loaded before the lookups. HarddiskVolume1 is a prefix of HarddiskVolume12,
  // so a plain text match could hand the path of volume 12 to C:.
  YVolume one("C:\\"), other(platform::VolumeName(twelve).c_str());
  TQ::YVolumeManager& manager = SvcGetGlobal()->GetVolumeManager();
  EXPECT_EQ(
      std::string(manager.GetPrimaryMountPathFromKernelPath("\\Device\\HarddiskVolume12\\d\\f")),
      platform::VolumeName(twelve) + "d\\f");
  EXPECT_EQ(std::string(manager.GetPrimaryMountPathFromKernelPath("\\Device\\HarddiskVolume1\\f")),
            "\\\\?\\C:\\f");
}

TEST_F(DiskVolumes, WithoutASystemPartitionEveryLookupFails) {
  TQ::YRegistry setup;
  setup.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, platform::KEY_ALL_ACCESS);
  setup.DeleteValue("SystemPartition");
  const uint32_t first = Thrown([] { YVolume("D:\\"); }).GetOriginalCcode();
  platform::AdvanceTestClock(1000);
  const uint32_t second = Thrown([] { YVolume("D:\\a"); }).GetOriginalCcode();
  // Put back before the results are checked, because the tests of this suite share the registry.
  setup.SetValueString("SystemPartition", Device('C').c_str());
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, first);
  // A failed load leaves nothing behind: the clock has not moved since the second attempt, yet
  // this lookup succeeds at once.
  EXPECT_EQ(std::string(YVolume("D:\\").GetFsType()), "NTFS");  // once it names a volume again
}

// Every letter from D to Z has a volume; C: is withdrawn by the test.
class CrowdedLetters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string ini = "[drives]\nC=C\n";
    std::vector<std::string> dirs = {"C", "Only", "Other"};
    // Together with C: this takes 24 letters, while Only and Other are left without one.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      ini += std::string(1, letter) + "=" + letter + "\n";
      dirs.push_back(std::string(1, letter));
    }
    StartMachine(ini + "[volume:Only]\n[volume:Other]\n", dirs);
  }
  static void TearDownTestSuite() { StopMachine(); }
};

TEST_F(CrowdedLetters, TheLastFreeLetterIsCThenNoneIsLeft) {
  TQ::YWinMountMgrApi& api = SvcGetGlobal()->GetWinMountMgrApi();
  // 178 stands for no letter left; A: and B: are not handed out even though no volume has them.
  EXPECT_EQ(Thrown([&] { api.AssignDriveLetter(DeviceOf("Only").c_str()); }).GetOriginalCcode(),
            178u);
  // Removing the letter link frees C:. It is the last letter to be offered, and once Only has
  // taken it the next request fails with 178 again.
  api.DeleteVolumeMountPath(Device('C').c_str(), "\\DosDevices\\C:");
  EXPECT_EQ(std::string(api.AssignDriveLetter(DeviceOf("Only").c_str())), "C:\\");
  std::string host;
  EXPECT_EQ(platform::ToHostPath("C:\\x", &host), 0u);
  EXPECT_EQ(host, (LibraryMachine::root() / "Only" / "x").string());
  EXPECT_EQ(Thrown([&] { api.AssignDriveLetter(DeviceOf("Other").c_str()); }).GetOriginalCcode(),
            178u);
}

}  // namespace
