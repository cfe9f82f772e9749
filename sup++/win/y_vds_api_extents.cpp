// Disk extents through the Virtual Disk Service: the extent list of a disk
// or of a volume plex, the Windows number of a VDS disk and whether a disk
// is a superfloppy.
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_disk.h"

namespace TQ {

using namespace vds_detail;

namespace {

const uint32_t kNotInitialized = 0x80042444;  // VDS_E_DISK_NOT_INITIALIZED
const uint32_t kDeviceNotReady = 0x80042519;

// The extent array of a disk, freed when it goes.
struct ExtentArray {
  platform::VDS_DISK_EXTENT* extents = nullptr;
  int32_t count = 0;
  ~ExtentArray() { platform::CoTaskMemFree(extents); }
};

}  // namespace

uint32_t YVdsApi::GetDiskIndex(const YWinUtil::YWinGuid& vdsDiskId) const {
  static const char kFunction[] = "TQ::YVdsApi::GetDiskIndex";
  YComPtr<platform::IVdsDisk> disk;
  FindDiskInterface(vdsDiskId, disk);
  const DiskProperties properties = GetDiskProperties(disk, kFunction);
  uint32_t number = 0;
  const uint32_t status = SvcExtGetDiskIndexByPath(properties.devicePath.c_str(), &number);
  if (status != SVC_OK) YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  return number;
}

// Appends the array's extents, each disk resolved to its number; an
// extent whose disk is not found ends the list with that error.
void YVdsApi::AppendExtents(const platform::VDS_DISK_EXTENT* array, int32_t count,
                            std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const {
  // The disk of each extent is looked up once; a disk's extents share it.
  GUID known = {};
  uint32_t knownNumber = 0;
  bool haveKnown = false;
  for (int32_t i = 0; i < count; ++i) {
    const platform::VDS_DISK_EXTENT& extent = array[i];
    if (!haveKnown || !SameGuid(known, extent.diskId)) {
      knownNumber = GetDiskIndex(YWinUtil::YWinGuid(extent.diskId));
      known = extent.diskId;
      haveKnown = true;
    }
    extents.push_back(
        YVolumePlex::_tagEXTENT_INFO{knownNumber, extent.type, extent.ullOffset, extent.ullSize});
  }
}

void YVdsApi::GetVolumePlexExtentList(YComPtr<platform::IVdsDisk> disk,
                                      std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const {
  static const char kFunction[] = "TQ::YVdsApi::GetVolumePlexExtentList";
  ExtentArray array;
  Check(disk->QueryExtents(&array.extents, &array.count), __LINE__, kFunction);
  AppendExtents(array.extents, array.count, extents);
}

void YVdsApi::GetVolumePlexExtentList(YComPtr<platform::IVdsVolumePlex> plex,
                                      std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const {
  static const char kFunction[] = "TQ::YVdsApi::GetVolumePlexExtentList";
  ExtentArray array;
  Check(plex->QueryExtents(&array.extents, &array.count), __LINE__, kFunction);
  AppendExtents(array.extents, array.count, extents);
}

void YVdsApi::AddVolumePlexExtentList(YComPtr<platform::IVdsVolumePlex> plex,
                                      YVolumePlex& record) const {
  std::vector<YVolumePlex::_tagEXTENT_INFO> extents;
  GetVolumePlexExtentList(plex, extents);
  for (const YVolumePlex::_tagEXTENT_INFO& extent : extents) record.AddExtent(extent);
}

bool YVdsApi::IsDiskSuperFloppy(uint32_t diskNumber) const {
  static const char kFunction[] = "TQ::YVdsApi::IsDiskSuperFloppy";
  YComPtr<platform::IVdsDisk> disk;
  FindDiskInterface(diskNumber, disk);
  Properties<platform::VDS_DISK_PROP> properties;
  Check(disk->GetProperties(&properties), __LINE__, kFunction);
  std::vector<YVolumePlex::_tagEXTENT_INFO> extents;
  try {
    GetVolumePlexExtentList(disk, extents);
  } catch (const YError& error) {
    const uint32_t code = error.GetOriginalCcode();
    if (code == kNotInitialized || code == kDeviceNotReady) return false;
    throw;
  }
  for (const YVolumePlex::_tagEXTENT_INFO& extent : extents)
    if (extent.type == platform::VDS_DET_DATA) return extent.offset < properties->ulBytesPerSector;
  return false;
}

bool YVdsApi::IsDiskSuperFloppy(const YDisk& disk) const {
  return IsDiskSuperFloppy(disk.GetIndex());
}

}  // namespace TQ
