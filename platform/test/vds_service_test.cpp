// The Virtual Disk Service stand-in: what it reads of the machine (packs,
// unallocated disks, volumes on disks), its loader class through
// CoCreateInstanceEx, and the record of its calls with scripted turns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/disk_images.h"
#include "platform/partition_table.h"
#include "platform/test/support/temp_machine.h"
#include "platform/vds.h"
#include "platform/vds_model.h"
#include "platform/volume_table.h"

namespace {

// Exercises the disk service as a client would, from the loader class down through service,
// provider, pack and disk, and compares the answers with the model read from machine.ini and four
// small disk images. The ini text drives everything: rewriting its [vds] section changes how later
// calls behave, even on objects already open. Interface pointers are counted by hand, so each
// helper releases what it used and hands on only what it returns. Shell runs a command and returns
// its output and error text together; the exit status is dropped, and a pipe that cannot be opened
// gives an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

constexpr uint64_t kMiB = 1ull << 20;

// Disk 0 holds C:, disk 1 belongs to no volume or pack, and disks 2 and 3 share the volume Span
// and the pack Data. D: is a plain folder without a disk. The text ends without a [vds] section
// because Write appends it.
const char kIni[] =
    "[drives]\nC=C\nD=data\n[disk0]\n[disk1]\n[disk2]\n[disk3]\n"
    "[volume:C]\npartitions=0:1\n[volume:Span]\npartitions=2:1,3:1\n"
    "[pack:Data]\ndisks=2,3\nstatus=offline\nflags=0x4\n";

// The local service through its loader class; null on a failure.
platform::IVdsService* LoadService() {
  void* object = nullptr;
  EXPECT_EQ(
      platform::CoCreateInstance(platform::CLSID_VdsLoader, nullptr, platform::CLSCTX_LOCAL_SERVER,
                                 platform::IID_IVdsServiceLoader, &object),
      0);
  // The failed EXPECT above has already reported the error; returning here keeps the null from
  // being used.
  if (!object) return nullptr;
  auto* loader = static_cast<platform::IVdsServiceLoader*>(object);
  platform::IVdsService* service = nullptr;
  EXPECT_EQ(loader->LoadService(nullptr, &service), 0);
  // The loader is needed only to get the service. The caller owns the returned reference and must
  // release it.
  loader->Release();
  return service;
}

class VdsService : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("data");
    machine_.MakeDir("Span");
    // The ini is written before the images because the disks looked up in the loop are those it
    // declares.
    Write("");
    for (uint32_t n = 0; n < 4; ++n) {
      const std::string image = machine_.root() + "/disk" + std::to_string(n) + ".img";
      std::ofstream(image).close();
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(16 * kMiB)), 0);
      // Without a table, the 16 MiB of zeros read as a RAW disk.
      if (n == 1) continue;  // RAW
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(n, &disk));
      platform::PartitionTable table = {};
      table.style = platform::kStyleMbr;
      table.signature = 0x100 + n;
      // An MBR has four primary slots. The first gets a partition from 1 to 5 MiB and the other
      // three stay zeroed.
      for (uint32_t p = 0; p < 4; ++p) {
        platform::PartitionEntry e = {};
        if (p == 0) {
          e.number = 1;
          e.offset = kMiB;
          e.length = 4 * kMiB;
          // The type decides the provider: 0x42 marks an LDM partition, which puts disks 2 and 3
          // under the dynamic provider, while disk 0 stays basic.
          e.type = n == 0 ? 0x07 : 0x42;
        }
        table.entries.push_back(e);
      }
      ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
    }
  }

  // Writes the whole file again, so the [vds] lines of an earlier call are gone and a test must
  // pass every setting it wants at once.
  void Write(const std::string& vds) { machine_.WriteIni(kIni + std::string("[vds]\n") + vds); }

  TempMachine machine_;
};

TEST_F(VdsService, ModelPlacesDisksInPacksAndVolumesOnTheirDisks) {
  const auto model = platform::ReadVdsModel();
  ASSERT_EQ(model->disks.size(), 4u);
  // The value is an index into the model's disks: RAW disk 1 is in neither provider's packs.
  ASSERT_EQ(model->unallocated, std::vector<size_t>{1});
  ASSERT_EQ(model->providers.size(), 2u);

  // The tests rely on this order: basic provider first, dynamic second.
  const platform::VdsProviderModel& basic = model->providers[0];
  EXPECT_EQ(std::memcmp(&basic.id, &platform::kVdsBasicProviderId, 16), 0);
  EXPECT_EQ(basic.flags, 0u);
  ASSERT_EQ(basic.packs.size(), 1u);  // disk 0 alone
  EXPECT_EQ(basic.packs[0].disks, std::vector<size_t>{0});
  ASSERT_EQ(basic.packs[0].volumes.size(), 1u);
  platform::MachineVolume c;
  ASSERT_TRUE(platform::FindVolumeByLetter('C', &c));
  // Packs hold indices into the model's volume list, not the volumes themselves, hence the double
  // lookup.
  const platform::VdsVolumeModel& volume = model->volumes[basic.packs[0].volumes[0]];
  // The model keeps the number the volume table gives, so both views name the same volume.
  EXPECT_EQ(volume.number, c.number);
  EXPECT_EQ(volume.size, 4 * kMiB);

  const platform::VdsProviderModel& dynamic = model->providers[1];
  EXPECT_EQ(dynamic.flags, uint32_t{platform::VDS_PF_DYNAMIC});
  ASSERT_EQ(dynamic.packs.size(), 1u);
  EXPECT_EQ(dynamic.packs[0].name, "Data");
  EXPECT_EQ(dynamic.packs[0].status, uint32_t{platform::VDS_PS_OFFLINE});
  EXPECT_EQ(dynamic.packs[0].flags, 4u);
  EXPECT_EQ(dynamic.packs[0].disks, (std::vector<size_t>{2, 3}));
  ASSERT_EQ(dynamic.packs[0].volumes.size(), 1u);  // the spanned volume, once
  // The size is the sum over both disks, 4 MiB + 4 MiB.
  EXPECT_EQ(model->volumes[dynamic.packs[0].volumes[0]].size, 8 * kMiB);
  EXPECT_EQ(model->volumes.size(), 2u);  // the folder drive D: lies on no disk

  // Ids stay across readings.
  const auto again = platform::ReadVdsModel();
  // Ids that were made up anew on each reading would break clients that remember a disk or pack by
  // its id.
  for (size_t d = 0; d < 4; ++d)
    EXPECT_EQ(std::memcmp(&model->disks[d].id, &again->disks[d].id, 16), 0) << d;
  EXPECT_EQ(std::memcmp(&dynamic.packs[0].id, &again->providers[1].packs[0].id, 16), 0);
}

TEST_F(VdsService, LoaderClassThroughCoCreateInstanceEx) {
  // The loader offers the first interface but not the second, so the call succeeds only in part
  // and the results must be read entry by entry.
  platform::MULTI_QI query[2] = {{&platform::IID_IVdsServiceLoader, nullptr, 0},
                                 {&platform::IID_IVdsDisk, nullptr, 0}};
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_LOCAL_SERVER, nullptr, 2, query),
            platform::kComNotAllInterfaces);
  ASSERT_NE(query[0].pItf, nullptr);
  EXPECT_EQ(query[1].hr, platform::kComNoInterface);
  EXPECT_EQ(query[1].pItf, nullptr);
  // A partial success still hands over a reference for the entry that worked.
  query[0].pItf->Release();

  char16_t remote[] = u"OTHER";
  platform::COSERVERINFO server = {0, remote, nullptr, 0};
  // A named other machine is never reached; the call fails as if that server were down.
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_REMOTE_SERVER, &server, 1, query),
            platform::kComServerUnavailable);

  Write("service=absent\n");
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_LOCAL_SERVER, nullptr, 1, query),
            platform::kComClassNotRegistered);
  // The array still held the pointer released above when it was passed in again, so a null here
  // shows that a failing call clears the entry.
  EXPECT_EQ(query[0].pItf, nullptr);
}

TEST_F(VdsService, CallsAreRecordedAndScriptedByTurn) {
  // The key names object, method and turn. Turns count from 1 and for that method alone, so
  // loading the service first does not shift them.
  Write("fail.Service.QueryProviders.call2=0x80042401\n");
  platform::IVdsService* service = LoadService();
  ASSERT_NE(service, nullptr);
  std::vector<platform::HRESULT> results;
  for (int i = 0; i < 3; ++i) {
    // Reset on each turn, so the failing second call leaves null and nothing to release.
    platform::IEnumVdsObject* providers = nullptr;
    results.push_back(service->QueryProviders(platform::VDS_QUERY_SOFTWARE_PROVIDERS, &providers));
    if (providers) providers->Release();
  }
  service->Release();
  EXPECT_EQ(results, (std::vector<platform::HRESULT>{0, platform::HRESULT(0x80042401), 0}));
  // The failed call is recorded too, with its scripted result, in the order of the calls.
  // Releasing objects leaves no entry.
  EXPECT_EQ(platform::VdsCalls(),
            (std::vector<std::string>{"Loader.LoadService local -> 0x00000000",
                                      "Service.QueryProviders mask=1 -> 0x00000000",
                                      "Service.QueryProviders mask=1 -> 0x80042401",
                                      "Service.QueryProviders mask=1 -> 0x00000000"}));
}

// The first disk of the basic provider's first pack (disk 0), with its
// advanced interface.
struct BasicDisk {
  platform::IVdsDisk* disk = nullptr;
  platform::IVdsAdvancedDisk* advanced = nullptr;
  // Runs also when OpenBasicDisk stopped halfway, so either pointer may still be null.
  ~BasicDisk() {
    if (advanced) advanced->Release();
    if (disk) disk->Release();
  }
};

// Takes over the enumerator and releases it, so the caller must not use it again. The returned
// object carries its own reference, which the caller releases.
platform::IUnknown* First(platform::IEnumVdsObject* objects) {
  platform::IUnknown* object = nullptr;
  uint32_t fetched = 0;
  EXPECT_EQ(objects->Next(1, &object, &fetched), 0);
  objects->Release();
  return object;
}

// Walks down from service to disk, releasing each level once the next is in hand; the lower
// objects outlive the ones they came from. A failed ASSERT leaves only this function, not the
// test, so callers check the pointers in out before using them.
void OpenBasicDisk(BasicDisk* out) {
  platform::IVdsService* service = LoadService();
  ASSERT_NE(service, nullptr);
  platform::IEnumVdsObject* providers = nullptr;
  ASSERT_EQ(service->QueryProviders(platform::VDS_QUERY_SOFTWARE_PROVIDERS, &providers), 0);
  service->Release();
  platform::IUnknown* provider = First(providers);
  platform::IVdsSwProvider* software = nullptr;
  ASSERT_EQ(
      provider->QueryInterface(platform::IID_IVdsSwProvider, reinterpret_cast<void**>(&software)),
      0);
  provider->Release();
  platform::IEnumVdsObject* packs = nullptr;
  ASSERT_EQ(software->QueryPacks(&packs), 0);
  software->Release();
  platform::IUnknown* pack = First(packs);
  platform::IVdsPack* basicPack = nullptr;
  ASSERT_EQ(pack->QueryInterface(platform::IID_IVdsPack, reinterpret_cast<void**>(&basicPack)), 0);
  pack->Release();
  platform::IEnumVdsObject* disks = nullptr;
  ASSERT_EQ(basicPack->QueryDisks(&disks), 0);
  basicPack->Release();
  platform::IUnknown* disk = First(disks);
  // Both interfaces come from the same disk object, and each query adds a reference that BasicDisk
  // later gives back.
  ASSERT_EQ(disk->QueryInterface(platform::IID_IVdsDisk, reinterpret_cast<void**>(&out->disk)), 0);
  ASSERT_EQ(disk->QueryInterface(platform::IID_IVdsAdvancedDisk,
                                 reinterpret_cast<void**>(&out->advanced)),
            0);
  disk->Release();
}

TEST_F(VdsService, ExtentsLeaveOutLdmPartitionsAndReportTheGaps) {
  const auto model = platform::ReadVdsModel();
  // One entry per disk, in disk order. On a 16 MiB disk, data from 1 to 5 MiB leaves 11 MiB free
  // up to the end. The RAW disk shows 15 MiB because the first MiB is not reported as free.
  const struct {
    std::vector<platform::VdsExtentModel> extents;
  } expected[] = {
      {{{platform::VDS_DET_DATA, kMiB, 4 * kMiB}, {platform::VDS_DET_FREE, 5 * kMiB, 11 * kMiB}}},
      {{{platform::VDS_DET_FREE, kMiB, 15 * kMiB}}},  // RAW
      // Dynamic disks: the spanned volume's extent, whatever entry holds it.
      {{{platform::VDS_DET_DATA, kMiB, 4 * kMiB}, {platform::VDS_DET_FREE, 5 * kMiB, 11 * kMiB}}},
      {{{platform::VDS_DET_DATA, kMiB, 4 * kMiB}, {platform::VDS_DET_FREE, 5 * kMiB, 11 * kMiB}}},
  };
  ASSERT_EQ(model->disks.size(), 4u);
  for (uint32_t n = 0; n < 4; ++n) {
    const auto& extents = model->disks[n].extents;
    // Stops on a differing count, since the loop below indexes the expected list by the actual
    // one's length.
    ASSERT_EQ(extents.size(), expected[n].extents.size()) << n;
    for (size_t i = 0; i < extents.size(); ++i) {
      EXPECT_EQ(extents[i].type, expected[n].extents[i].type) << n << " " << i;
      EXPECT_EQ(extents[i].offset, expected[n].extents[i].offset) << n << " " << i;
      EXPECT_EQ(extents[i].size, expected[n].extents[i].size) << n << " " << i;
    }
  }

  BasicDisk disk;
  OpenBasicDisk(&disk);
  ASSERT_NE(disk.disk, nullptr);
  platform::VDS_DISK_EXTENT* extents = nullptr;
  int32_t count = 0;
  // The array is allocated for the caller, who frees it with CoTaskMemFree.
  ASSERT_EQ(disk.disk->QueryExtents(&extents, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::memcmp(&extents[0].diskId, &model->disks[0].id, 16), 0);
  EXPECT_EQ(extents[1].ullOffset, 5 * kMiB);
  platform::CoTaskMemFree(extents);
}

TEST_F(VdsService, FormattingRunsTheToolAndItsFailureIsTheResult) {
  BasicDisk disk;
  OpenBasicDisk(&disk);
  ASSERT_NE(disk.advanced, nullptr);
  // Folds the two places an error can appear into one value: the result of the call itself or,
  // once the job has started, the result delivered by Wait.
  auto format = [&](uint64_t offset, uint32_t type, const char16_t* label, uint32_t unit) {
    platform::IVdsAsync* async = nullptr;
    platform::HRESULT called =
        disk.advanced->FormatPartition(offset, type, label, unit, 1, 1, 0, &async);
    // A call refused at once starts no job, so there is nothing to wait for or release.
    if (called != 0) return called;
    platform::HRESULT result = 0;
    platform::VDS_ASYNC_OUTPUT output{};
    // Wait returns 0 even when the formatting failed; the job's own outcome is in result.
    EXPECT_EQ(async->Wait(&result, &output), 0);
    async->Release();
    return result;
  };
  // A FAT label has room for 11 characters and this one has 21, so the format tool itself refuses
  // it.
  EXPECT_EQ(format(kMiB, platform::VDS_FST_FAT32, u"ThisLabelIsFarTooLong", 512),
            platform::kVdsFormatFailed);
  EXPECT_EQ(format(kMiB, 7 /* UDF */, u"", 4096), platform::HRESULT(0x80004001));
  // 2 MiB lies inside the partition that runs from 1 to 5 MiB, but a partition is found only by
  // its exact start.
  EXPECT_EQ(format(2 * kMiB, platform::VDS_FST_FAT32, u"", 512), platform::kVdsObjectNotFound);
  EXPECT_EQ(format(kMiB, platform::VDS_FST_FAT32, u"BOOT", 512), 0);
  // 1048576 is 1 MiB, the partition's start, so blkid looks at the file system there and not at
  // the disk's table.
  const std::string probe = Shell("blkid -p -O 1048576 " + machine_.root() + "/disk0.img");
  EXPECT_NE(probe.find("LABEL=\"BOOT\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("TYPE=\"vfat\""), std::string::npos) << probe;
  // A scripted result wins.
  Write("result.FormatPartition=0x80042405\n");
  EXPECT_EQ(format(kMiB, platform::VDS_FST_FAT32, u"", 512), platform::HRESULT(0x80042405));
}

TEST_F(VdsService, LettersInUseOrRefusedAreNotGiven) {
  // Given in lower case but meant to block Q below: case does not matter here.
  Write("refusedLetters=q\n");
  BasicDisk disk;
  OpenBasicDisk(&disk);
  ASSERT_NE(disk.advanced, nullptr);
  // The volume at this offset already has a letter, yet the answer is about the letter asked for,
  // so that check comes first. Z is turned down too, although the ini names no such drive.
  for (char16_t letter : {u'C', u'D', u'Z', u'Q'})
    EXPECT_EQ(disk.advanced->AssignDriveLetter(kMiB, letter), platform::kVdsLetterInUse)
        << char(letter);
  // Nothing lies at that offset; C: holds a letter already.
  EXPECT_EQ(disk.advanced->AssignDriveLetter(2 * kMiB, u'K'), platform::kVdsNoVolumeAtOffset);
  // K is free, so this refusal comes from the volume, which has to lose C: before it can take
  // another letter.
  EXPECT_EQ(disk.advanced->AssignDriveLetter(kMiB, u'K'), platform::kComInvalidArgument);
  // Only the letter the volume really has can be taken away, and K is not it.
  EXPECT_EQ(disk.advanced->DeleteDriveLetter(kMiB, u'K'), platform::kComInvalidArgument);
  platform::MachineVolume volume;
  // None of the refused calls may leave K behind in the volume table.
  EXPECT_FALSE(platform::FindVolumeByLetter('K', &volume));
}

}  // namespace
