// The Virtual Disk Service client against the machine's stand-in service:
// disk 0 MBR (C: on partition 1), disk 1 GPT on USB with a removable
// medium, disk 2 RAW, disks 3 and 4 in the dynamic pack "Data"; D: a
// folder drive. Each test scripts the service through machine.ini's [vds]
// and reads what was called in "vds.calls".
#include "sup++/win/y_vds_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/disk_controls.h"
#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/partition_table.h"
#include "platform/utf16_text.h"
#include "platform/vds.h"
#include "platform/vds_model.h"
#include "platform/win_path.h"
#include "sup++/win/win_guid_util.h"
#include "sup/core/global_data.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

// The protected members, for the tests.
// Its trace lines carry its own class name, "VdsProbe:".
class VdsProbe : public TQ::YVdsApi {
 public:
  using YVdsApi::AdjustForAlignment;
  using YVdsApi::AdjustForReservedSpace;
  using YVdsApi::FindBasicProvider;
  using YVdsApi::FindDiskInterface;
  using YVdsApi::FindDynamicProvider;
  using YVdsApi::FindProvider;
  using YVdsApi::FindVolumeInterface_Internal;
  using YVdsApi::GetFilesystemTypeFromString;
  using YVdsApi::WaitForAsyncOperations;
};

namespace {

using platform::IEnumVdsObject;
using Vds = VdsProbe;
using TQ::YComPtr;

constexpr uint64_t kMiB = 1ull << 20;
// The one partition that the tables below describe ends at 9 MiB (1 MiB offset plus 8 MiB), so it
// fits in a 16 MiB image.
constexpr uint64_t kDiskSize = 16 * kMiB;

// The part of machine.ini that stays the same for the whole suite. Script() writes it again before
// each [vds] section, so a change here reaches every test.
const char kIni[] =
    "[drives]\nC=C\nD=data\n"
    "[disk0]\n[disk1]\nbus=usb\nremovable=1\n[disk2]\n[disk3]\n[disk4]\n"
    "[volume:C]\npartitions=0:1\n"
    "[pack:Data]\ndisks=3,4\n";

// An MBR has four slots, so four entries are pushed and three of them stay zeroed. The type is a
// parameter because disk 0 gets 7 while the two disks of the pack "Data" get 0x42.
platform::PartitionTable MbrTable(uint8_t type) {
  platform::PartitionTable table = {};
  table.style = platform::kStyleMbr;
  table.signature = 0x5EED0001;
  for (uint32_t p = 0; p < 4; ++p) {
    platform::PartitionEntry e = {};
    if (p == 0) {
      e.number = 1;
      e.offset = kMiB;
      e.length = 8 * kMiB;
      e.type = type;
      // Counted in sectors, not bytes: 1 MiB / 512 = 2048 sectors lie before the partition.
      e.hiddenSectors = kMiB / 512;
    }
    table.entries.push_back(e);
  }
  return table;
}

// Unlike the MBR table this one holds just its used entry. One byte is set in each GUID so that
// none of them is all zero.
platform::PartitionTable GptTable() {
  platform::PartitionTable table = {};
  table.style = platform::kStyleGpt;
  table.diskGuid[0] = 0x11;
  platform::PartitionEntry e = {};
  e.number = 1;
  e.offset = kMiB;
  e.length = 8 * kMiB;
  e.typeGuid[0] = 0xA2;  // any type
  e.idGuid[0] = 0x42;
  table.entries.push_back(e);
  return table;
}

// The two strings in the properties belong to the caller, so they are freed here and the path is
// copied out first. When the service gives no device path, *devicePath keeps its old value.
GUID DiskId(YComPtr<platform::IVdsDisk>& disk, std::string* devicePath = nullptr) {
  platform::VDS_DISK_PROP properties{};
  EXPECT_EQ(disk->GetProperties(&properties), 0);
  if (devicePath && properties.pwszDevicePath)
    platform::Utf16ToUtf8Text(properties.pwszDevicePath, devicePath);
  platform::CoTaskMemFree(properties.pwszName);
  platform::CoTaskMemFree(properties.pwszDevicePath);
  return properties.id;
}

// The properties are read through IVdsProvider, which is asked for from the software provider
// interface. flags is written without a test, so it must not be null.
GUID ProviderId(YComPtr<platform::IVdsSwProvider>& provider, uint32_t* flags) {
  YComPtr<platform::IVdsProvider> base;
  EXPECT_EQ(provider.QueryInterface(platform::IID_IVdsProvider, base), 0);
  platform::VDS_PROVIDER_PROP properties{};
  EXPECT_EQ(base->GetProperties(&properties), 0);
  platform::CoTaskMemFree(properties.pwszName);
  platform::CoTaskMemFree(properties.pwszVersion);
  *flags = properties.ulFlags;
  return properties.id;
}

// The unmapped code of the error a call throws, 0 for none.
uint32_t OriginalCode(const std::function<void()>& call) {
  // Only YError is caught; another exception type passes through and fails the test. Since 0
  // stands for no error, tables of cases can hold successes and failures side by side.
  try {
    call();
  } catch (const TQ::YError& error) {
    return error.GetOriginalCcode();
  }
  return 0;
}

// Comparing bytes is exact because a GUID of 4 + 2 + 2 + 8 bytes has no padding.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A failed lookup is recorded as a failure, but the test goes on with whatever the path then
// holds.
std::string GuidPath(char letter) {
  std::string path;
  EXPECT_TRUE(platform::VolumeGuidPath(letter, &path)) << letter;
  return path;
}

// A line of the record starts with the method name and a space. The space is part of the
// comparison, so a method whose name merely begins with the wanted one is not counted.
size_t CountCalls(const std::string& method) {
  const std::vector<std::string> calls = platform::VdsCalls();
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.compare(0, method.size() + 1, method + " ") == 0;
  });
}

// The machine and the library are started once for the suite, and the tests share them. What a
// test changes, namely the script, the version numbers and the hotplug refusal, is put back by
// SetUp and TearDown, so tests don't depend on their order.
class VdsSuite : public ::testing::Test {
 protected:
  // Start and SvcDeinitialize must get the same flags, so both take them from here.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  // The order matters: the folders, machine.ini and the images are in place before the machine is
  // reloaded, the partition tables are written to the disks it then finds, and the library starts
  // last, on a finished machine.
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::create_directories(LibraryMachine::root() / "data");
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "x");
    // The stream is a temporary, so the file is closed and flushed at the end of this statement,
    // before ReloadMachine reads it.
    std::ofstream(LibraryMachine::root() / "machine.ini") << kIni;
    for (int n = 0; n < 5; ++n) {
      const std::string image = LibraryMachine::root() / ("disk" + std::to_string(n) + ".img");
      std::ofstream(image).close();
      // Growing the empty file gives 16 MiB that read as zeros, without writing them.
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(kDiskSize)), 0);
    }
    platform::ReloadMachine();
    const platform::PartitionTable tables[] = {MbrTable(7), GptTable(), MbrTable(0x42),
                                               MbrTable(0x42)};
    // Paired by index with the tables above. Disk 2 is left out on purpose: with no partition
    // table it stays RAW, which the tests of unallocated disks rely on.
    const uint32_t disks[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(disks[i], &disk));
      ASSERT_EQ(platform::WritePartitionTable(disk, tables[i]), 0u) << disks[i];
    }
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    // The library goes down before the directory it works in is removed.
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    // The version numbers sit in the library's global data, which outlives a test, so they are
    // saved here and restored in TearDown.
    savedMajor_ = SvcGetGlobalDataEx()->osMajor;
    savedMinor_ = SvcGetGlobalDataEx()->osMinor;
    Script("");
  }
  void TearDown() override {
    SetVersion(savedMajor_, savedMinor_);
    // Takes back the refusal set by the hotplug test, also when that test ended early at a failed
    // ASSERT.
    platform::RefuseDiskHotplug(1, 0);
  }

  // machine.ini with a [vds] section of these lines; the call record emptied.
  static void Script(const std::string& vds) {
    // The file is truncated, so a script replaces the one before it and is not added to it. An
    // empty string gives a service with nothing scripted.
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc) << kIni << "[vds]\n"
                                                                           << vds;
    platform::ReloadMachine();
    // Counts made with CountCalls therefore start at the last Script() call. Removing a record
    // that doesn't exist is no error.
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
  }
  // Changes only what the library believes about the system it runs on.
  static void SetVersion(uint32_t major, uint32_t minor) {
    SvcGetGlobalDataEx()->osMajor = major;
    SvcGetGlobalDataEx()->osMinor = minor;
  }

  // The volumes of the basic pack of disk 0.
  static YComPtr<IEnumVdsObject> Disk0Volumes(Vds& vds) {
    // Goes from the disk to its pack and from there to the pack's volumes. A search moves the
    // enumerator forward, so the tests ask for a new one before each search.
    YComPtr<platform::IVdsDisk> disk;
    vds.FindDiskInterface(0u, disk);
    YComPtr<platform::IVdsPack> pack;
    EXPECT_EQ(disk->GetPack(&pack), 0);
    YComPtr<IEnumVdsObject> volumes;
    EXPECT_EQ(pack->QueryVolumes(&volumes), 0);
    return volumes;
  }

  uint32_t savedMajor_ = 0, savedMinor_ = 0;
};

TEST_F(VdsSuite, WindowsXpRefusesEveryMemberAtVdsLevelWithoutCallingTheService) {
  Vds vds;
  YComPtr<platform::IVdsSwProvider> provider;
  YComPtr<platform::IVdsDisk> disk;
  YComPtr<platform::IVdsAsync> async;
  // A real operation object, so that the wait is refused for the version and not for a null
  // pointer.
  async.Attach(platform::NewVdsAsync("Probe"));
  // The lambdas hold references to the same client and pointers, so both rounds below run against
  // one object and would notice state left by the first.
  const std::vector<std::function<void()>> members = {
      [&] { vds.Initialize(); },
      [&] { vds.FindBasicProvider(provider); },
      [&] { vds.FindDiskInterface(0u, disk); },
      [&] { vds.IsDiskFixed(0); },
      [&] { vds.GetFilesystemTypeFromString("ntfs"); },
      [&] { vds.GetVdsPartitionStyle(0); },
      [&] { vds.WaitForAsyncOperations(async, nullptr); },
  };
  // The client fails once for another reason before the version changes. A client that kept its
  // first error would then throw 0x80040154 instead of 105. Script("") afterwards empties the
  // record for the check that nothing was called.
  Script("service=absent\n");
  EXPECT_EQ(OriginalCode([&] { vds.Initialize(); }), 0x80040154u);  // an earlier failure
  Script("");
  SetVersion(5, 1);
  TraceCapture trace;  // CRITICAL only
  // The second round shows that the refusal is the same when repeated on the same client.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < members.size(); ++i) {
      const TQ::YError error = Thrown(members[i]);
      EXPECT_EQ(error.GetOriginalCcode(), 105u) << i;
      EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_STATUS}) << i;
      EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{VDS}) << i;
      EXPECT_EQ(std::string(error.GetInfo().GetString()),
                "VDS Is not supported on this operating system")
          << i;
    }
  }
  // The error carries the VDS mask, so it leaves nothing at the CRITICAL level, and the empty
  // record shows that the version is tested before the service is touched.
  EXPECT_TRUE(trace.Texts().empty());
  EXPECT_TRUE(platform::VdsCalls().empty());

  // The same client connects as soon as the version is 5.2, so a refusal is not remembered either.
  SetVersion(5, 2);
  vds.Initialize();
  EXPECT_EQ(CountCalls("Loader.LoadService"), 1u);
  SetVersion(5, 1);  // tested on every call, connected or not
  EXPECT_EQ(ThrownCode([&] { vds.Initialize(); }), 105u);
}

// Four calls that all need the service, with an explicit Initialize last, load it a single time.
TEST_F(VdsSuite, ConnectsOnceForManyCalls) {
  Vds vds;
  YComPtr<platform::IVdsSwProvider> provider;
  vds.FindBasicProvider(provider);
  EXPECT_TRUE(vds.IsDiskFixed(0));
  vds.FindDynamicProvider(provider);
  vds.Initialize();
  EXPECT_EQ(CountCalls("Loader.LoadService"), 1u);
}

TEST_F(VdsSuite, AbsentServiceFailsAndTheNextCallTriesAgain) {
  Vds vds;
  Script("service=absent\n");
  const TQ::YError error = Thrown([&] { vds.Initialize(); });
  // The service's own HRESULT comes through as the original code, with the COM kind telling how to
  // read it.
  EXPECT_EQ(error.GetOriginalCcode(), 0x80040154u);
  EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_COM});
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  // This also empties the record, so the count of 1 below belongs to the second attempt alone.
  Script("");
  vds.Initialize();
  EXPECT_EQ(CountCalls("Loader.LoadService"), 1u);
}

TEST_F(VdsSuite, FailedServiceLoadIsThrownAndTriedAgain) {
  Vds vds;
  // The suffix call1 fails just the first load. Nothing is scripted between the two attempts, so
  // the record holds both and the count is 2.
  Script("fail.Loader.LoadService.call1=0x80042403\n");
  EXPECT_EQ(OriginalCode([&] { vds.Initialize(); }), 0x80042403u);
  vds.Initialize();
  EXPECT_EQ(CountCalls("Loader.LoadService"), 2u);
}

TEST_F(VdsSuite, ProvidersByTheirIdsAndAnUnknownIdAfterEveryProvider) {
  Vds vds;
  uint32_t flags = 0;
  YComPtr<platform::IVdsSwProvider> provider;
  vds.FindBasicProvider(provider);
  EXPECT_TRUE(Same(ProviderId(provider, &flags), platform::kVdsBasicProviderId));
  // The dynamic flag tells the two providers apart independently of their ids: clear for the basic
  // one, set for the dynamic one.
  EXPECT_EQ(flags & platform::VDS_PF_DYNAMIC, 0u);
  vds.FindDynamicProvider(provider);
  EXPECT_TRUE(Same(ProviderId(provider, &flags), platform::kVdsDynamicProviderId));
  EXPECT_EQ(flags & platform::VDS_PF_DYNAMIC, platform::VDS_PF_DYNAMIC);

  // The misses are traced under VDS and the final error under SUP_EXC, so both masks are captured.
  TraceCapture trace({VDS, SUP_EXC});
  const TQ::YWinUtil::YWinGuid unknown(TQ::YString("01234567-89AB-CDEF-0123-456789ABCDEF"));
  const TQ::YError error = Thrown([&] { vds.FindProvider(unknown, provider); });
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
  // A failed search leaves the caller's pointer alone: it still holds the dynamic provider found
  // above.
  EXPECT_TRUE(Same(ProviderId(provider, &flags), platform::kVdsDynamicProviderId));  // kept
  std::vector<std::string> misses;
  for (const std::string& text : trace.Texts())
    if (text.find("No match for id ") != std::string::npos) misses.push_back(text);
  // One line for each provider, the basic one first, which shows that the search went through both
  // before it gave up.
  ASSERT_EQ(misses.size(), 2u);
  EXPECT_NE(misses[0].find("CA7DE14F-5BC8-48FD-93DE-A19527B0459E"), std::string::npos);
  EXPECT_NE(misses[1].find("A86AE501-EF73-4C8D-827E-98BA5046B05F"), std::string::npos);
  EXPECT_TRUE(trace.Contains("Failed to find provider of id 01234567-89AB-CDEF-0123-456789ABCDEF"));
}

TEST_F(VdsSuite, EveryDiskByNumberAndByItsId) {
  Vds vds;
  for (uint32_t n = 0; n < 5; ++n) {
    // Emptied for each disk, so that the count of QueryProviders covers one search by number.
    // Otherwise the calls made for disks 0 and 1 would still be there when disk 2 is expected to
    // need none.
    std::filesystem::remove(LibraryMachine::root() / "vds.calls");
    YComPtr<platform::IVdsDisk> disk;
    vds.FindDiskInterface(n, disk);
    std::string path;
    const GUID id = DiskId(disk, &path);
    EXPECT_EQ(path, "\\\\?\\PhysicalDrive" + std::to_string(n));
    // The RAW disk is unallocated: found before any provider is asked.
    EXPECT_EQ(CountCalls("Service.QueryProviders") == 0, n == 2) << n;
    YComPtr<platform::IVdsDisk> byId;
    // The overload for an id is chosen by the argument type; it must lead back to the same disk
    // that the number gave.
    vds.FindDiskInterface(TQ::YWinUtil::YWinGuid(id), byId);
    EXPECT_TRUE(Same(DiskId(byId), id)) << n;
  }
}

TEST_F(VdsSuite, DiskOfAnotherDeviceTypeOrWithoutDevicePathIsNotFoundByNumber) {
  // Disk 1 stays in the machine in both cases. Only one property is changed, so the miss comes
  // from how that property is judged.
  for (const char* script : {"disk1.deviceType=2\n", "disk1.devicePath=none\n"}) {
    Script(script);
    Vds vds;
    YComPtr<platform::IVdsDisk> disk;
    const TQ::YError error = Thrown([&] { vds.FindDiskInterface(1u, disk); });
    EXPECT_EQ(error.GetCcode(), 64u) << script;
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC}) << script;
    // The output pointer stays null when the search throws.
    EXPECT_EQ(disk.Get(), nullptr);
  }
}

TEST_F(VdsSuite, FailingServiceCallsThrowTheirHresult) {
  struct Case {
    const char* script;
    uint32_t code;
  } cases[] = {
      {"fail.Disk.GetProperties.disk0=0x80042412\n", 0x80042412},
      {"fail.Service.QueryUnallocatedDisks=0x80042401\n", 0x80042401},
      {"fail.Enum.Next.call2=0x80004005\n", 0x80004005},
      {"fail.Enum.Next.call1=0x00000002\n", 2},  // neither S_OK nor S_FALSE
  };
  for (const Case& c : cases) {
    Script(c.script);
    Vds vds;
    YComPtr<platform::IVdsDisk> disk;
    const TQ::YError error = Thrown([&] { vds.FindDiskInterface(0u, disk); });
    EXPECT_EQ(error.GetOriginalCcode(), c.code) << c.script;
    EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_COM}) << c.script;
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL}) << c.script;
  }
}

TEST_F(VdsSuite, VolumesOfAPathMatchByTheirGuidPath) {
  Vds vds;
  YComPtr<platform::IVdsVolume> volume;
  // C:\x is a folder on C:, so both paths lead to the same volume GUID path and must match the
  // same volume.
  for (const char* path : {"C:\\", "C:\\x"}) {
    YComPtr<IEnumVdsObject> volumes = Disk0Volumes(vds);
    EXPECT_TRUE(vds.FindVolumeInterface_Internal(volumes, TQ::YString(path), volume)) << path;
  }
  ASSERT_NE(volume.Get(), nullptr);

  TraceCapture trace({VDS});
  YComPtr<IEnumVdsObject> volumes = Disk0Volumes(vds);
  // D: has a GUID path of its own but is a folder drive outside the pack of disk 0. The trace
  // names the wanted path first and the volume compared with it second.
  EXPECT_FALSE(vds.FindVolumeInterface_Internal(volumes, TQ::YString("D:\\"), volume));
  EXPECT_TRUE(trace.Contains("No volume interface match " + GuidPath('D') + " " + GuidPath('C')));
  EXPECT_NE(volume.Get(), nullptr);  // left as it was
}

TEST_F(VdsSuite, ShadowCopyVolumeNeverMatchesAPath) {
  // The script marks C: as a shadow copy, so the one volume that would match is now one to be
  // skipped.
  Script("shadowCopy=C\n");
  Vds vds;
  TraceCapture trace({VDS});
  YComPtr<platform::IVdsVolume> volume;
  YComPtr<IEnumVdsObject> volumes = Disk0Volumes(vds);
  EXPECT_FALSE(vds.FindVolumeInterface_Internal(volumes, TQ::YString("C:\\"), volume));
  EXPECT_TRUE(
      trace.Contains("Skipping shadow copy volume\\\\?\\GLOBALROOT\\Device\\HarddiskVolume"));
  // The volume is passed over before its paths are compared, not rejected after a comparison.
  EXPECT_FALSE(trace.Contains("Checking for volume interface match"));
}

TEST_F(VdsSuite, VolumesById) {
  Vds vds;
  const std::string cPath = GuidPath('C');
  const size_t open = cPath.find('{');
  // A GUID in braces has 36 + 2 = 38 characters; the rest of the path around it is cut off.
  const TQ::YWinUtil::YWinGuid cId(TQ::YString(cPath.substr(open, 38).c_str()));
  TraceCapture trace({VDS});
  YComPtr<platform::IVdsVolume> volume;
  YComPtr<IEnumVdsObject> volumes = Disk0Volumes(vds);
  EXPECT_TRUE(vds.FindVolumeInterface_Internal(volumes, cId, volume));
  EXPECT_TRUE(trace.Contains("Found a volume id match " + std::string(cId.GetString()) + " " +
                             std::string(cId.GetString())));
  const TQ::YWinUtil::YWinGuid unknown(TQ::YString("01234567-89AB-CDEF-0123-456789ABCDEF"));
  // A new enumerator, since the search above has already moved the first one past the volume.
  volumes = Disk0Volumes(vds);
  EXPECT_FALSE(vds.FindVolumeInterface_Internal(volumes, unknown, volume));
  EXPECT_TRUE(trace.Contains("No volume id match for volume 01234567-89AB-CDEF-0123-456789ABCDEF"));
}

TEST_F(VdsSuite, WaitThrowsTheOperationsResultOrItsOwnFailure) {
  // The wait can fail in two ways: it completes and the operation's result is an error, or Wait
  // itself fails. Both throw, and the result is thrown whether or not the caller asked for the
  // output.
  struct Case {
    const char* script;
    bool withOutput;
    uint32_t code;
  } cases[] = {
      {"", false, 0},
      {"result.Probe=0x80042405\n", true, 0x80042405},
      {"result.Probe=0x80042405\n", false, 0x80042405},
      {"fail.Async.Wait=0x80042403\n", false, 0x80042403},
  };
  for (const Case& c : cases) {
    Script(c.script);
    Vds vds;
    YComPtr<platform::IVdsAsync> async;
    async.Attach(platform::NewVdsAsync("Probe"));
    platform::VDS_ASYNC_OUTPUT output{};
    EXPECT_EQ(
        OriginalCode([&] { vds.WaitForAsyncOperations(async, c.withOutput ? &output : nullptr); }),
        c.code)
        << c.script << c.withOutput;
    // One wait is enough in every case; a failure is not tried again.
    EXPECT_EQ(CountCalls("Async.Wait"), 1u) << c.script;
  }
}

// The expected reserve is one cylinder, but at least 1 MiB. With 255 tracks a cylinder is 255 * 63
// * 512 = 8225280 bytes and is used as it is; with 16 tracks it is 516096 bytes, so 1 MiB is kept
// free instead.
TEST_F(VdsSuite, ReservedSpaceAtTheEndOfTheDisk) {
  const uint64_t size = 10ull << 30;
  const uint64_t cylinder = 255 * 63 * 512;
  // A size that fits exactly is kept and one byte more is cut back. The offset with 100 extra
  // bytes leaves 10728144284 bytes, which round down to 10728143872, a multiple of 512. The last
  // row shows the rounding without any shortage of space: 1000 becomes 512.
  struct Case {
    uint32_t tracks, sectors, bytes;
    uint64_t offset, in, out;
  } cases[] = {
      {255, 63, 512, kMiB, size - cylinder - kMiB, size - cylinder - kMiB},
      {255, 63, 512, kMiB, size - cylinder - kMiB + 1, size - cylinder - kMiB},
      {255, 63, 512, kMiB + 100, size, (size - cylinder - kMiB - 100) / 512 * 512},
      {16, 63, 512, kMiB, size - 2 * kMiB, size - 2 * kMiB},
      {16, 63, 512, kMiB, size, size - 2 * kMiB},
      {16, 63, 512, 0, 1000, 512},
  };
  Vds vds;
  for (const Case& c : cases) {
    TQ::YDisk::_tagDISK_INFO info;
    info.tracksPerCylinder = c.tracks;
    info.sectorsPerTrack = c.sectors;
    info.bytesPerSector = c.bytes;
    info.size = size;
    EXPECT_EQ(vds.AdjustForReservedSpace(TQ::YDisk(info), c.offset, c.in), c.out)
        << c.tracks << " " << c.offset << " " << c.in;
  }

  TQ::YDisk::_tagDISK_INFO info;
  info.tracksPerCylinder = 255;
  info.sectorsPerTrack = 63;
  info.bytesPerSector = 512;
  info.size = size;
  TraceCapture trace({VDS});
  // Run again for its trace alone; the value is checked by the table above.
  vds.AdjustForReservedSpace(TQ::YDisk(info), kMiB, size);
  const std::vector<std::string> expected = {
      "Checking for reserved space",
      "   Cylinder size 8225280",
      "   Sectors per track 63",
      "   Tracks per cylinder 255",
      "   Bytes per sector 512",
      "   Adjusting for minimum free space of 8225280",
      "   New size is " + std::to_string(size - cylinder - kMiB),
  };
  std::vector<std::string> texts;
  // Other lines may be captured as well, so only those with the class name are kept. The prefix
  // has 9 characters, which substr(9) takes off.
  for (const std::string& text : trace.Texts())
    if (text.find("VdsProbe:") == 0) texts.push_back(text.substr(9));
  EXPECT_EQ(texts, expected);

  // No size fits past the reserve, and sectors of 0 bytes make no whole ones.
  EXPECT_EQ(ThrownCode([&] { vds.AdjustForReservedSpace(TQ::YDisk(info), size - kMiB, 1); }), 36u);
  // The offset used next is a good one, so the sector size of 0 is what gets refused, before
  // anything is divided by it.
  info.bytesPerSector = 0;
  EXPECT_EQ(ThrownCode([&] { vds.AdjustForReservedSpace(TQ::YDisk(info), kMiB, 1); }), 36u);
  EXPECT_EQ(ThrownCode([&] { vds.AdjustForReservedSpace(TQ::YDisk(), kMiB, 1); }), 36u);
}

TEST_F(VdsSuite, OffsetsRoundUpToTheAlignment) {
  Vds vds;
  TraceCapture trace({VDS});
  // 1048576 is 256 * 4096 and so already aligned: it comes back unchanged and without a trace
  // line.
  EXPECT_EQ(vds.AdjustForAlignment(4096, 1048576), 1048576u);
  EXPECT_TRUE(trace.Texts().empty());
  // One byte further moves up to the next multiple, 257 * 4096 = 1052672.
  EXPECT_EQ(vds.AdjustForAlignment(4096, 1048577), 1052672u);
  EXPECT_TRUE(trace.Contains("Adjusting offset for alignment of 4096"));
  EXPECT_TRUE(trace.Contains("New alignment is 1052672"));
  // An alignment of 0 has no multiples to round to and is refused.
  EXPECT_EQ(ThrownCode([&] { vds.AdjustForAlignment(0, 1); }), 36u);
}

TEST_F(VdsSuite, FixedMediaByDiskNumber) {
  Vds vds;
  EXPECT_TRUE(vds.IsDiskFixed(0));
  EXPECT_FALSE(vds.IsDiskFixed(1));  // removable
  // The machine has disks 0 to 4, so 9 is an error and not simply "not fixed".
  const TQ::YError error = Thrown([&] { vds.IsDiskFixed(9); });
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
}

TEST_F(VdsSuite, HotplugFlagChangesOnlyDeviceHotplug) {
  const std::filesystem::path record = LibraryMachine::root() / "disk1.hotplug";
  // A record left from an earlier run would otherwise be read back as the result.
  std::filesystem::remove(record);
  HANDLE device = nullptr;
  ASSERT_EQ(platform::OpenDevice("\\\\.\\PhysicalDrive1", &device), 0u);
  uint8_t info[8] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(device, platform::IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr,
                                        0, info, sizeof info, &returned));
  // The structure is a 4-byte size of 8 followed by four flags: media removable, media hot-plug,
  // device hot-plug and write-cache override.
  EXPECT_EQ(std::vector<uint8_t>(info, info + 8), (std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 1, 0}));
  info[5] = info[7] = 1;  // media hot-plug and write-cache override, to be kept
  ASSERT_TRUE(platform::DeviceIoControl(device, platform::IOCTL_STORAGE_SET_HOTPLUG_INFO, info,
                                        sizeof info, nullptr, 0, &returned));
  platform::CloseHandle(device);

  TQ::YDisk::_tagDISK_INFO disk;
  // The index is enough to find the device; the path in the trace is built from it.
  disk.index = 1;
  Vds vds;
  TraceCapture trace({VDS});
  vds.SetDiskHotplugFlag(TQ::YDisk(disk), false);
  EXPECT_TRUE(trace.Contains("Opening removable disk at path \\\\?\\PhysicalDrive1"));
  std::ifstream in(record, std::ios::binary);
  std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Only byte 6, the device hot-plug flag, went from 1 to 0. Bytes 5 and 7 set above are still 1,
  // so the flags are read first and written back with one change.
  EXPECT_EQ(saved, (std::vector<uint8_t>{8, 0, 0, 0, 1, 1, 0, 1}));

  // Makes disk 1 refuse the change with code 5. It comes from a device call and not from the
  // service, hence the WIN32 kind instead of COM.
  platform::RefuseDiskHotplug(1, 5);
  const TQ::YError error = Thrown([&] { vds.SetDiskHotplugFlag(TQ::YDisk(disk), true); });
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_WIN32});
}

TEST_F(VdsSuite, FileSystemNamesAndPartitionStyles) {
  Vds vds;
  struct Case {
    const char* name;
    // Names match in any case but only as a whole, so "nt" is not NTFS. "FAT" and "fat16" give the
    // same type, while "fat12" is refused.
    uint32_t type;  // 0: unknown
  } names[] = {{"NTFS", 4}, {"Fat32", 3}, {"ReFS", 9},  {"fat16", 2},
               {"FAT", 2},  {"fat12", 0}, {"exFAT", 0}, {"nt", 0}};
  for (const Case& c : names) {
    TraceCapture trace;
    if (c.type) {
      EXPECT_EQ(vds.GetFilesystemTypeFromString(c.name), c.type) << c.name;
      continue;
    }
    EXPECT_EQ(ThrownCode([&] { vds.GetFilesystemTypeFromString(c.name); }), 36u) << c.name;
    EXPECT_TRUE(trace.Contains(std::string("Unknown file system type ") + c.name)) << c.name;
  }
  // The styles of the partition functions count MBR as 0 and GPT as 1, those of the disk service
  // as 1 and 2. RAW, 2, has no counterpart and is refused.
  EXPECT_EQ(vds.GetVdsPartitionStyle(0), 1u);
  EXPECT_EQ(vds.GetVdsPartitionStyle(1), 2u);
  TraceCapture trace;
  EXPECT_EQ(ThrownCode([&] { vds.GetVdsPartitionStyle(2); }), 36u);
  EXPECT_TRUE(trace.Contains("Unrecognized partition type 2"));
}

}  // namespace

namespace {

// TraceText needs neither a client nor the machine, so these are plain tests outside the suite.
TEST(VdsTraceTexts, RecordsInTheirTraceForms) {
  // The fields are disk index, type, offset and size. Offsets are printed in hex, but the size of
  // an extent in rounded units: 5 << 30 bytes is 5 GB.
  const TQ::YVolumePlex::_tagEXTENT_INFO extent = {1, 2, 0x100000, 5ull << 30};
  EXPECT_EQ(std::string(TQ::YVdsApi::TraceText(extent)),
            "disk index: 1 type: 2 offset: 0x100000 size: 5 GB");
  TQ::YDisk::_tagPART_INFO partition;
  // The structure is declared without an initializer, so it is zeroed before the three printed
  // fields are set.
  std::memset(&partition, 0, sizeof partition);
  partition.index = 3;
  partition.offset = 0x100000;
  partition.length = 0x1F400000;
  // The length of a partition stays in hex, unlike the size of an extent.
  EXPECT_EQ(std::string(TQ::YVdsApi::TraceText(partition)),
            "index: 3 offset: 0x100000 length: 0x1f400000");
  EXPECT_EQ(std::string(TQ::YVdsApi::TraceText(platform::kVdsBasicProviderId)),
            "CA7DE14F-5BC8-48FD-93DE-A19527B0459E");
}

}  // namespace
