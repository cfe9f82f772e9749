// The dynamic-disk packs of the machine, the disk numbers behind a disk
// enumeration, finding a pack and building a dynamic pack for a restore.
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/util_display.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup/core/status.h"

namespace TQ {

using namespace vds_detail;

// Lists dynamic packs with the numbers of their disks, finds packs for other work and builds the
// dynamic pack a restore needs. Listing walks the packs of the dynamic providers and turns each
// pack's disk enumeration into Windows disk numbers, passing over entries that are not disk
// devices or have no device path. Building maps source disks to targets, cleans the targets, finds
// or creates a dynamic pack and then adds them one by one. Disk numbers link these steps, and disk
// interfaces are looked up from them as needed.
void YVdsApi::GetDiskList(YComPtr<IEnumVdsObject>& disks, std::vector<uint32_t>& numbers) const {
  static const char kFunction[] = "TQ::YVdsApi::GetDiskList";
  Initialize();
  YComPtr<platform::IUnknown> object;
  while (NextObject(disks, object, kFunction)) {
    YComPtr<platform::IVdsDisk> disk;
    Check(object.QueryInterface(platform::IID_IVdsDisk, disk), __LINE__, kFunction);
    const DiskProperties properties = GetDiskProperties(disk, kFunction);
    if (properties.deviceType != platform::FILE_DEVICE_DISK || !properties.hasDevicePath) continue;
    numbers.push_back(YDisk(properties.devicePath).GetIndex());
  }
}

// Appends to packs without clearing it. The visitor answers false even after taking a pack,
// because true would end the walk at the first one.
void YVdsApi::GetLdmPackList(std::vector<YLdmPack>& packs) const {
  static const char kFunction[] = "TQ::YVdsApi::GetLdmPackList";
  Initialize();
  VisitPacks(
      m_service.Get(), kFunction,
      [](const platform::VDS_PROVIDER_PROP& provider) {
        return (provider.ulFlags & platform::VDS_PF_DYNAMIC) != 0;
      },
      [&](YComPtr<platform::IVdsPack>& pack, const platform::VDS_PACK_PROP& properties) {
        // Just the offline status excludes a pack here, whereas FindDynamicPackInterface accepts
        // nothing but online.
        if (properties.status == platform::VDS_PS_OFFLINE) return false;
        YLdmPack ldmPack(properties);
        YComPtr<IEnumVdsObject> disks;
        PackDisks(pack, disks, kFunction);
        std::vector<uint32_t> numbers;
        GetDiskList(disks, numbers);
        for (uint32_t number : numbers)
          Trace("Adding disk of index " + YString(std::to_string(number)) + " to ldm pack " +
                ldmPack.GetPackInfo().name);
        ldmPack.AddDisks(numbers);
        packs.push_back(ldmPack);
        return false;
      });
}

}  // namespace TQ

namespace TQ {

namespace {

// CreateLdmPack takes this answer from CreatePack as a sign that a pack is there already, and
// searches again instead of failing.
constexpr HRESULT kPackExists = HRESULT(0x80042464);  // VDS_E_PACK_NAME_INVALID

// A destination disk of a pack being built, with its source's style.
struct TargetDisk {
  uint32_t number;
  uint32_t style;  // VDS_PST_*
};

YString Decimal(uint64_t value) { return YString(std::to_string(value)); }

}  // namespace

// Takes the first online pack of the dynamic provider and leaves the out parameter untouched until
// one is found. With none online it raises SVC_NOT_FOUND, which CreateLdmPack catches in order to
// create a pack.
void YVdsApi::FindDynamicPackInterface(YComPtr<platform::IVdsPack>& pack) const {
  static const char kFunction[] = "TQ::YVdsApi::FindDynamicPackInterface";
  YComPtr<platform::IVdsSwProvider> provider;
  FindDynamicProvider(provider);
  const bool found = VisitProviderPacks(
      provider, kFunction,
      [&](YComPtr<platform::IVdsPack>& candidate, const platform::VDS_PACK_PROP& properties) {
        if (properties.status == platform::VDS_PS_ONLINE) {
          pack = candidate;
          return true;
        }
        Trace("Pack is offline, skipping");
        return false;
      });
  if (found) return;
  YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

// Uses the first pack that the basic provider's enumeration yields, whatever its status.
void YVdsApi::FindBasicProviderPackInterface(YComPtr<platform::IVdsPack>& pack) const {
  static const char kFunction[] = "TQ::YVdsApi::FindBasicProviderPackInterface";
  Trace("Looking for basic provider pack");
  YComPtr<platform::IVdsSwProvider> provider;
  FindBasicProvider(provider);
  YComPtr<IEnumVdsObject> packs;
  Check(provider->QueryPacks(&packs), __LINE__, kFunction);
  YComPtr<platform::IUnknown> object;
  uint32_t fetched = 0;
  if (packs->Next(1, &object, &fetched) != platform::kComOk)
    YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  if (fetched == 1 && object) {
    Trace("Basic pack found");
    Check(object.QueryInterface(platform::IID_IVdsPack, pack), __LINE__, kFunction);
    return;
  }
  Trace("No basic pack found, must create");
  Check(provider->CreatePack(&pack), __LINE__, kFunction);
}

// Each pair of restoreMap holds a source disk first and its target second. The targets are wiped
// before the pack is sought, and nothing is rolled back: an error in a later step leaves them
// cleaned.
YWinUtil::YWinGuid YVdsApi::CreateLdmPack(
    const std::vector<YDisk>& sources, const std::list<std::pair<YDisk, YDisk>>& restoreMap) const {
  static const char kFunction[] = "TQ::YVdsApi::CreateLdmPack";
  Initialize();
  std::vector<TargetDisk> targets;
  // The number comes from the map's target, the partition style from the matching entry in
  // sources. With sources 2 and 3 and a map of 2 to 5 and 4 to 6, the one target is disk 5; source
  // 3 and the pair 4 to 6 are dropped without an error.
  for (const std::pair<YDisk, YDisk>& mapped : restoreMap)
    for (const YDisk& source : sources)
      if (source.GetIndex() == mapped.first.GetIndex())
        targets.push_back(
            TargetDisk{mapped.second.GetIndex(), GetVdsPartitionStyle(source.GetPartitionStyle())});
  if (targets.empty()) {
    TraceCritical("Failed to build target disk id map for ldm pack creation");
    YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  }

  for (const TargetDisk& target : targets) {
    YComPtr<platform::IVdsDisk> disk;
    FindDiskInterface(target.number, disk);
    YComPtr<platform::IVdsAdvancedDisk> advanced;
    Check(disk.QueryInterface(platform::IID_IVdsAdvancedDisk, advanced), __LINE__, kFunction);
    Trace("Cleaning disk " + Decimal(target.number));
    YComPtr<platform::IVdsAsync> async;
    Check(advanced->Clean(1, 1, 0, &async), __LINE__, kFunction);
    // Clean is asynchronous; waiting here means that all targets are finished before any is added
    // to a pack.
    WaitForAsyncOperations(async, nullptr);
  }

  YComPtr<platform::IVdsPack> pack;
  // Any YError from the search leads to creating a pack, not just the one for no online pack.
  try {
    FindDynamicPackInterface(pack);
  } catch (const YError& notFound) {
    Trace("Failed to find pre-existing dynamic pack, creating one ", notFound);
    YComPtr<platform::IVdsSwProvider> provider;
    FindDynamicProvider(provider);
    const HRESULT made = provider->CreatePack(&pack);
    if (made < 0) {
      // Raising and catching at once turns the HRESULT into a YError that can be traced and
      // rethrown. The kPackExists code alone drops through to the second search, whose own error
      // reaches the caller.
      try {
        YRaise(SUP_EXC, static_cast<uint32_t>(made), YERROR_KIND_COM, __LINE__, kFile, kFunction);
      } catch (const YError& error) {
        if (error.GetOriginalCcode() != static_cast<uint32_t>(kPackExists)) {
          TraceCritical("Failed to create dynamic pack ", error);
          throw;
        }
      }
      // Another pack took the place meanwhile: use it.
      FindDynamicPackInterface(pack);
    }
  }

  Properties<platform::VDS_PACK_PROP> packProperties;
  Check(pack->GetProperties(&packProperties), __LINE__, kFunction);
  const YString packName = Text(packProperties->pwszName);
  for (const TargetDisk& target : targets) {
    YComPtr<platform::IVdsDisk> disk;
    // The disk is looked up again by number, so the id passed to AddDisk is read after the clean.
    FindDiskInterface(target.number, disk);
    Properties<platform::VDS_DISK_PROP> properties;
    Check(disk->GetProperties(&properties), __LINE__, kFunction);
    Trace("Adding disk " + Decimal(target.number) + " of size " +
          YUtil::ConvertToDisplaySize(properties->ullSize) + " to dynamic pack " + packName +
          "  of id " + TraceText(properties->id) + " partiton style " + Decimal(target.style));
    const HRESULT added = pack->AddDisk(properties->id, target.style, 0);
    // Stricter than Check: a success code other than S_OK also throws here.
    if (added != platform::kComOk) Fail(added, __LINE__, kFunction);
  }
  return YWinUtil::YWinGuid(packProperties->id);
}

}  // namespace TQ
