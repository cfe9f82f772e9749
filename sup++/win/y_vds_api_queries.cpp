// Questions about single disks and the size rules of new partitions.
#include <cstring>
#include <string>
#include <typeinfo>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_ioctl.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {
namespace {

// Answers questions about single disks, switches a disk's hotplug flag, and works out offsets,
// sizes and type codes for new partitions. The disk operations find their device through the
// Virtual Disk Service, while the sizing methods do arithmetic on the values passed in and the
// disk's geometry. The two adjustments round in opposite directions, offsets up and sizes down.
// Since the room for a size depends on the offset, the offset has to be final before the size is
// adjusted.
const char kFile[] = "sup++\\win\\YVdsApi";

const uint32_t kOpenDeviceReadWrite = 15;  // SvcExtOpenFile: read and write, shared, existing
const uint32_t kGetHotplugInfo = 0x2D0C14, kSetHotplugInfo = 0x2DCC18;
// Equals 1048576 bytes, the least space kept free at the end of a disk when its cylinder is
// smaller.
const uint64_t kMinimumReserve = 0x100000;

#pragma pack(push, 1)
// Exchanged as raw bytes with the device in both directions, so field order and packing must stay
// as they are.
struct StorageHotplugInfo {
  uint32_t size;
  uint8_t mediaRemovable;
  uint8_t mediaHotplug;
  uint8_t deviceHotplug;
  uint8_t writeCacheEnableOverride;
};
#pragma pack(pop)
static_assert(sizeof(StorageHotplugInfo) == 8, "STORAGE_HOTPLUG_INFO is 8 bytes");

YString Decimal(uint64_t value) { return YString(std::to_string(value)); }

}  // namespace

bool YVdsApi::IsDiskFixed(uint32_t diskNumber) const {
  YComPtr<platform::IVdsDisk> disk;
  FindDiskInterface(diskNumber, disk);
  return GetDiskProperties(disk, "TQ::YVdsApi::IsDiskFixed").mediaType == platform::FixedMedia;
}

// Needs the right to open the device for reading and writing; a failed open raises with the status
// of SvcExtOpenFile.
void YVdsApi::SetDiskHotplugFlag(const YDisk& disk, bool hotplug) const {
  static const char kFunction[] = "TQ::YVdsApi::SetDiskHotplugFlag";
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  const DiskProperties properties = GetDiskProperties(vdsDisk, kFunction);
  Trace("Opening removable disk at path " + properties.devicePath);
  YWinUtil::YWinHandle device;
  const uint32_t status =
      SvcExtOpenFile(properties.devicePath.c_str(), kOpenDeviceReadWrite, device.Pointer());
  if (status != SVC_OK) YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  Trace(YString("Updating hot plug state to ") + (hotplug ? "1" : "0"));
  StorageHotplugInfo info{};
  // The current settings are read first because the set request writes the whole record; only
  // deviceHotplug changes and the other fields go back as they came.
  YWinUtil::IoctlOut(device, kGetHotplugInfo, &info, sizeof info);
  info.deviceHotplug = hotplug ? 1 : 0;
  YWinUtil::IoctlIn(device, kSetHotplugInfo, &info, sizeof info);
}

// Returns size, lowered where needed so that the partition ends before the reserve and fills whole
// sectors. It never raises the size.
uint64_t YVdsApi::AdjustForReservedSpace(const YDisk& disk, uint64_t offset, uint64_t size) const {
  static const char kFunction[] = "TQ::YVdsApi::AdjustForReservedSpace";
  const YDisk::_tagDISK_INFO info = disk.GetDiskInfo();
  const uint32_t tracks = info.tracksPerCylinder, sectors = info.sectorsPerTrack;
  const uint32_t bytes = info.bytesPerSector;
  const uint32_t cylinder = tracks * sectors * bytes;  // 32 bits, as the geometry gives it
  // With 255 tracks, 63 sectors and 512 bytes the cylinder is 8225280 bytes and becomes the
  // reserve; with 16 tracks it is 516096, so the minimum applies.
  const uint64_t reserve = cylinder > kMinimumReserve ? cylinder : kMinimumReserve;
  Trace("Checking for reserved space");
  Trace("   Cylinder size " + Decimal(cylinder));
  Trace("   Sectors per track " + Decimal(sectors));
  Trace("   Tracks per cylinder " + Decimal(tracks));
  Trace("   Bytes per sector " + Decimal(bytes));
  // The offset is compared with the disk size before the subtraction, which is unsigned and would
  // wrap to a huge value.
  const uint64_t diskSize = disk.GetSize();
  // A partition starting inside the reserve has no size that fits.
  if (bytes == 0 || offset > diskSize || diskSize - offset < reserve)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  // On a 100 MiB disk with offset and reserve of 1 MiB each, the room is 98 MiB, and a larger size
  // is cut to that.
  const uint64_t room = diskSize - offset - reserve;
  if (size > room) {
    size = room;
    Trace("   Adjusting for minimum free space of " + Decimal(reserve));
    Trace("   New size is " + Decimal(size));
  }
  // Rounding down after the cap keeps the result out of the reserve. With 512-byte sectors 1000
  // becomes 512, and anything below one sector becomes 0.
  if (size % bytes != 0) {
    size = size / bytes * bytes;
    Trace("   Adjusting size for alignment of " + Decimal(bytes));
    Trace("   New size is " + Decimal(size));
  }
  return size;
}

// Rounds up to a multiple of alignment: with 1048576, an offset of 32256 becomes 1048576, while
// 1048576 itself is returned unchanged. Zero is refused because it would be a divisor.
uint64_t YVdsApi::AdjustForAlignment(uint32_t alignment, uint64_t offset) const {
  if (alignment == 0)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YVdsApi::AdjustForAlignment");
  if (offset % alignment == 0) return offset;
  const uint64_t aligned = (offset / alignment + 1) * alignment;
  Trace("Adjusting offset for alignment of " + Decimal(alignment));
  Trace("New alignment is " + Decimal(aligned));
  return aligned;
}

uint32_t YVdsApi::GetFilesystemTypeFromString(const YString& name) const {
  static const struct {
    const char* name;
    uint32_t type;
  } kTypes[] = {{"ntfs", 4}, {"fat16", 2}, {"fat32", 3}, {"fat", 2}, {"refs", 9}};
  Initialize();
  for (const auto& entry : kTypes) {
    const size_t length = std::strlen(entry.name);
    // Comparing lengths first demands a match of the whole name, so "fat32" is not taken for "fat"
    // by its first three letters.
    if (name.size() == length && Utf8incmp(name.c_str(), entry.name, uint32_t(length)) == 0)
      return entry.type;
  }
  ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
             "Unknown file system type " + name);
  YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
         "TQ::YVdsApi::GetFilesystemTypeFromString");
}

// Translates the style number of a YDisk into the service's constant; a value other than 0 or 1 is
// traced and raises, so CreateLdmPack stops before cleaning any disk.
uint32_t YVdsApi::GetVdsPartitionStyle(uint32_t style) const {
  Initialize();
  if (style == 0) return platform::VDS_PST_MBR;
  if (style == 1) return platform::VDS_PST_GPT;
  ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
             "Unrecognized partition type " + Decimal(style));
  YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
         "TQ::YVdsApi::GetVdsPartitionStyle");
}

}  // namespace TQ
