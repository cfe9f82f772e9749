// The Virtual Disk Service stand-in: what it reads of the machine (packs,
// unallocated disks, volumes on disks), its loader class through
// CoCreateInstanceEx, and the record of its calls with scripted turns.
#include <gtest/gtest.h>
#include <unistd.h>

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

constexpr uint64_t kMiB = 1ull << 20;

const char kIni[] =
    "[drives]\nC=C\nD=data\n[disk0]\n[disk1]\n[disk2]\n[disk3]\n"
    "[volume:C]\npartitions=0:1\n[volume:Span]\npartitions=2:1,3:1\n"
    "[pack:Data]\ndisks=2,3\nstatus=offline\nflags=0x4\n";

class VdsService : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("data");
    machine_.MakeDir("Span");
    Write("");
    for (uint32_t n = 0; n < 4; ++n) {
      const std::string image = machine_.root() + "/disk" + std::to_string(n) + ".img";
      std::ofstream(image).close();
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(16 * kMiB)), 0);
      if (n == 1) continue;  // RAW
      platform::DiskImage disk;
      ASSERT_TRUE(platform::FindDiskImage(n, &disk));
      platform::PartitionTable table = {};
      table.style = platform::kStyleMbr;
      table.signature = 0x100 + n;
      for (uint32_t p = 0; p < 4; ++p) {
        platform::PartitionEntry e = {};
        if (p == 0) {
          e.number = 1;
          e.offset = kMiB;
          e.length = 4 * kMiB;
          e.type = n == 0 ? 0x07 : 0x42;
        }
        table.entries.push_back(e);
      }
      ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
    }
  }

  void Write(const std::string& vds) { machine_.WriteIni(kIni + std::string("[vds]\n") + vds); }

  TempMachine machine_;
};

TEST_F(VdsService, ModelPlacesDisksInPacksAndVolumesOnTheirDisks) {
  const auto model = platform::ReadVdsModel();
  ASSERT_EQ(model->disks.size(), 4u);
  ASSERT_EQ(model->unallocated, std::vector<size_t>{1});
  ASSERT_EQ(model->providers.size(), 2u);

  const platform::VdsProviderModel& basic = model->providers[0];
  EXPECT_EQ(std::memcmp(&basic.id, &platform::kVdsBasicProviderId, 16), 0);
  EXPECT_EQ(basic.flags, 0u);
  ASSERT_EQ(basic.packs.size(), 1u);  // disk 0 alone
  EXPECT_EQ(basic.packs[0].disks, std::vector<size_t>{0});
  ASSERT_EQ(basic.packs[0].volumes.size(), 1u);
  platform::MachineVolume c;
  ASSERT_TRUE(platform::FindVolumeByLetter('C', &c));
  const platform::VdsVolumeModel& volume = model->volumes[basic.packs[0].volumes[0]];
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
  EXPECT_EQ(model->volumes[dynamic.packs[0].volumes[0]].size, 8 * kMiB);
  EXPECT_EQ(model->volumes.size(), 2u);  // the folder drive D: lies on no disk

  // Ids stay across readings.
  const auto again = platform::ReadVdsModel();
  for (size_t d = 0; d < 4; ++d)
    EXPECT_EQ(std::memcmp(&model->disks[d].id, &again->disks[d].id, 16), 0) << d;
  EXPECT_EQ(std::memcmp(&dynamic.packs[0].id, &again->providers[1].packs[0].id, 16), 0);
}

TEST_F(VdsService, LoaderClassThroughCoCreateInstanceEx) {
  platform::MULTI_QI query[2] = {{&platform::IID_IVdsServiceLoader, nullptr, 0},
                                 {&platform::IID_IVdsDisk, nullptr, 0}};
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_LOCAL_SERVER, nullptr, 2, query),
            platform::kComNotAllInterfaces);
  ASSERT_NE(query[0].pItf, nullptr);
  EXPECT_EQ(query[1].hr, platform::kComNoInterface);
  EXPECT_EQ(query[1].pItf, nullptr);
  query[0].pItf->Release();

  char16_t remote[] = u"OTHER";
  platform::COSERVERINFO server = {0, remote, nullptr, 0};
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_REMOTE_SERVER, &server, 1, query),
            platform::kComServerUnavailable);

  Write("service=absent\n");
  EXPECT_EQ(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                         platform::CLSCTX_LOCAL_SERVER, nullptr, 1, query),
            platform::kComClassNotRegistered);
  EXPECT_EQ(query[0].pItf, nullptr);
}

TEST_F(VdsService, CallsAreRecordedAndScriptedByTurn) {
  Write("fail.Service.QueryProviders.call2=0x80042401\n");
  void* object = nullptr;
  ASSERT_EQ(
      platform::CoCreateInstance(platform::CLSID_VdsLoader, nullptr, platform::CLSCTX_LOCAL_SERVER,
                                 platform::IID_IVdsServiceLoader, &object),
      0);
  auto* loader = static_cast<platform::IVdsServiceLoader*>(object);
  platform::IVdsService* service = nullptr;
  ASSERT_EQ(loader->LoadService(nullptr, &service), 0);
  loader->Release();
  std::vector<platform::HRESULT> results;
  for (int i = 0; i < 3; ++i) {
    platform::IEnumVdsObject* providers = nullptr;
    results.push_back(service->QueryProviders(platform::VDS_QUERY_SOFTWARE_PROVIDERS, &providers));
    if (providers) providers->Release();
  }
  service->Release();
  EXPECT_EQ(results, (std::vector<platform::HRESULT>{0, platform::HRESULT(0x80042401), 0}));
  EXPECT_EQ(platform::VdsCalls(),
            (std::vector<std::string>{"Loader.LoadService local -> 0x00000000",
                                      "Service.QueryProviders mask=1 -> 0x00000000",
                                      "Service.QueryProviders mask=1 -> 0x80042401",
                                      "Service.QueryProviders mask=1 -> 0x00000000"}));
}

}  // namespace
