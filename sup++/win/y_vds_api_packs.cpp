// The dynamic-disk packs of the machine and the disk numbers behind a disk
// enumeration.
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"

namespace TQ {

using namespace vds_detail;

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

void YVdsApi::GetLdmPackList(std::vector<YLdmPack>& packs) const {
  static const char kFunction[] = "TQ::YVdsApi::GetLdmPackList";
  Initialize();
  YComPtr<IEnumVdsObject> providers;
  Check(m_service->QueryProviders(platform::VDS_QUERY_SOFTWARE_PROVIDERS, &providers), __LINE__,
        kFunction);
  YComPtr<platform::IUnknown> object;
  while (NextObject(providers, object, kFunction)) {
    YComPtr<platform::IVdsProvider> provider;
    Check(object.QueryInterface(platform::IID_IVdsProvider, provider), __LINE__, kFunction);
    Properties<platform::VDS_PROVIDER_PROP> providerProperties;
    Check(provider->GetProperties(&providerProperties), __LINE__, kFunction);
    if (!(providerProperties->ulFlags & platform::VDS_PF_DYNAMIC)) continue;
    YComPtr<platform::IVdsSwProvider> software;
    Check(provider.QueryInterface(platform::IID_IVdsSwProvider, software), __LINE__, kFunction);
    YComPtr<IEnumVdsObject> packEnumeration;
    Check(software->QueryPacks(&packEnumeration), __LINE__, kFunction);
    YComPtr<platform::IUnknown> packObject;
    while (NextObject(packEnumeration, packObject, kFunction)) {
      YComPtr<platform::IVdsPack> pack;
      Check(packObject.QueryInterface(platform::IID_IVdsPack, pack), __LINE__, kFunction);
      Properties<platform::VDS_PACK_PROP> packProperties;
      Check(pack->GetProperties(&packProperties), __LINE__, kFunction);
      if (packProperties->status == platform::VDS_PS_OFFLINE) continue;
      YLdmPack ldmPack(packProperties.record);
      YComPtr<platform::IVdsProvider> owner;
      Check(pack->GetProvider(&owner), __LINE__, kFunction);
      YComPtr<IEnumVdsObject> disks;
      Check(pack->QueryDisks(&disks), __LINE__, kFunction);
      std::vector<uint32_t> numbers;
      GetDiskList(disks, numbers);
      for (uint32_t number : numbers)
        Trace("Adding disk of index " + YString(std::to_string(number)) + " to ldm pack " +
              ldmPack.GetPackInfo().name);
      ldmPack.AddDisks(numbers);
      packs.push_back(ldmPack);
    }
  }
}

}  // namespace TQ
