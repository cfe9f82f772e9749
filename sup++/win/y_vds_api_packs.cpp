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
  VisitPacks(
      m_service.Get(), kFunction,
      [](const platform::VDS_PROVIDER_PROP& provider) {
        return (provider.ulFlags & platform::VDS_PF_DYNAMIC) != 0;
      },
      [&](YComPtr<platform::IVdsPack>& pack, const platform::VDS_PACK_PROP& properties) {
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
