// The machine's EFI system partition: finding it, giving it a drive letter
// (formatted first when asked) and taking the letter away again.
#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup/core/status.h"

namespace TQ {

using namespace vds_detail;

namespace {

// Looks up the EFI system partition by its GPT type, formats it on request, and assigns or removes
// a drive letter through the Virtual Disk Service. Mounting and unmounting each repeat the search
// and remember nothing between them, so the caller has to keep the returned letter for the later
// unmount.
const uint32_t kFat32AllocationUnit = 512;

}  // namespace

// The first match in disk list order wins. Both out parameters are overwritten during the search,
// so after false they may hold whatever was looked at last; use them only after true.
bool YVdsApi::FindEFIPartition(YDisk& disk, YDisk::_tagPART_INFO& partition) const {
  static const GUID kEfiSystemType =
      YWinUtil::GuidFromString("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  std::vector<YDisk> disks;
  YDisk::BuildDiskList(disks, 0);
  for (const YDisk& candidate : disks) {
    disk = candidate;
    if (!candidate.IsGpt()) continue;
    std::vector<YDisk::_tagPART_INFO> partitions;
    candidate.GetPartitions(partitions);
    for (const YDisk::_tagPART_INFO& entry : partitions) {
      partition = entry;
      if (SameGuid(entry.gpt.type, kEfiSystemType)) return true;
    }
  }
  return false;
}

// Pairs the partition with the advanced interface of its own disk, since the later calls name the
// partition by its offset on that disk.
void YVdsApi::FindEFIPartitionDisk(YDisk::_tagPART_INFO& partition,
                                   YComPtr<platform::IVdsAdvancedDisk>& advanced,
                                   const char* function, const char* notFound) const {
  YDisk disk;
  if (!FindEFIPartition(disk, partition))
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, function, notFound);
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  Check(vdsDisk.QueryInterface(platform::IID_IVdsAdvancedDisk, advanced), __LINE__, function);
}

YString YVdsApi::MountEFIPartition(bool format) const {
  static const char kFunction[] = "TQ::YVdsApi::MountEFIPartition";
  YDisk::_tagPART_INFO partition;
  YComPtr<platform::IVdsAdvancedDisk> advanced;
  FindEFIPartitionDisk(partition, advanced, kFunction, "No EFI System partition found");
  if (format) {
    YComPtr<platform::IVdsAsync> async;
    Check(advanced->FormatPartition(partition.offset, platform::VDS_FST_FAT32, u"",
                                    kFat32AllocationUnit, 1, 1, 0, &async),
          __LINE__, kFunction);
    // The format runs asynchronously and has to end before a letter is assigned.
    WaitForAsyncOperations(async, nullptr);
  }
  // Only the answer that a letter is in use moves on to the next one; any other failure throws.
  // With Z taken and Y free the result is "Y:".
  for (char letter = 'Z'; letter >= 'B'; --letter) {
    const platform::HRESULT result = advanced->AssignDriveLetter(partition.offset, letter);
    if (result >= 0) return YString(std::string(1, letter) + ":");
    if (result != platform::kVdsLetterInUse) Fail(result, __LINE__, kFunction);
  }
  YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction,
             "No available drive letters");
}

void YVdsApi::UnmountEFIPartition(const YString& drive) const {
  static const char kFunction[] = "TQ::YVdsApi::UnmountEFIPartition";
  // Guards the read of the first character below, the only part of drive that is used: "Z:"
  // removes letter Z.
  if (drive.empty())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  YDisk::_tagPART_INFO partition;
  YComPtr<platform::IVdsAdvancedDisk> advanced;
  FindEFIPartitionDisk(partition, advanced, kFunction, "No EFI system partition found");
  Check(advanced->DeleteDriveLetter(partition.offset, static_cast<unsigned char>(drive.c_str()[0])),
        __LINE__, kFunction);
}

}  // namespace TQ
