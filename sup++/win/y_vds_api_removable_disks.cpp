// A removable disk made ready to boot from: wiped, then one active NTFS
// partition over its first free extent, formatted with the caller's label.
#include <cstring>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup++/win/y_volume.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"

namespace TQ {

using namespace vds_detail;

namespace {

// The disk settles after a clean and after a new partition before it is
// used again.
constexpr uint32_t kSettlePauseMs = 10000;
constexpr uint8_t kNtfsPartitionType = 0x07;
constexpr uint32_t kBootClusterSize = 4096;

}  // namespace

void YVdsApi::InitializeRemovableDiskDevice(const YDisk& disk, const YString& label) const {
  static const char kFunction[] = "TQ::YVdsApi::InitializeRemovableDiskDevice";
  Initialize();
  {
    YComPtr<platform::IVdsDisk> vdsDisk;
    FindDiskInterface(disk.GetIndex(), vdsDisk);
    Properties<platform::VDS_DISK_PROP> properties;
    Check(vdsDisk->GetProperties(&properties), __LINE__, kFunction);
  }
  SetDiskHotplugFlag(disk, false);
  DismountAllDiskVolumes(disk);
  CleanDisk(disk);
  SvcDelay(kSettlePauseMs);

  // The disk as the clean left it.
  YComPtr<platform::IVdsDisk> cleaned;
  FindDiskInterface(disk.GetIndex(), cleaned);
  std::vector<YVolumePlex::_tagEXTENT_INFO> extents;
  GetVolumePlexExtentList(cleaned, extents);
  const YVolumePlex::_tagEXTENT_INFO* chunk = nullptr;
  for (const YVolumePlex::_tagEXTENT_INFO& extent : extents) {
    if (extent.type != platform::VDS_DET_FREE) continue;
    chunk = &extent;
    break;
  }
  if (!chunk) {
    TraceCritical("Failed to locate free chunk on removable device initialization");
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  }

  YDisk::_tagPART_INFO partition;
  std::memset(&partition, 0, sizeof partition);
  partition.index = 1;
  partition.style = platform::PARTITION_STYLE_MBR;
  partition.offset = chunk->offset;
  partition.length = chunk->size;
  partition.mbr.bootIndicator = 1;
  partition.mbr.type = kNtfsPartitionType;
  CreatePartition(disk, partition);
  SvcDelay(kSettlePauseMs);

  YComPtr<platform::IVdsVolume> volume;
  FindBasicVolumeInterface(disk, partition, volume);
  YVolumeCtx::_tagVOL_INFO info{};
  info.fsType = "NTFS";
  info.clusterSize = kBootClusterSize;
  info.label = label;
  FormatVolume(volume, YVolume(info), true);
}

}  // namespace TQ
