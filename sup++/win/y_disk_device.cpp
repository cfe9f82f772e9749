// Reading disks from their devices: one disk by path, number or handle, and
// every disk device of the machine.
#include <cstring>
#include <string>
#include <typeinfo>

#include "platform/setup_api.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_drive_layout.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_device.h"
#include "sup/winext/win_ext_disk.h"
#include "sup/winext/win_ext_file.h"
#include "sup/winext/win_ext_ioctl.h"

namespace TQ {
namespace {

// The same name as in the accessors' file, so errors from both are reported under one source.
const char kFile[] = "sup++\\win\\YDisk";

const uint32_t kOpenDisk = 14;  // write access, shared read and write, existing
const uint32_t kGetGeometryEx = 0x000700A0;
const uint32_t kQueryProperty = 0x002D1400;
const uint32_t kAssumedPhysicalSector = 4096;
// The status with which the device enumeration says that no member is left; BuildDiskList takes it
// as success.
const uint32_t kEndOfList = 164;
const uint32_t kUnknownIndex = 0xFFFFFFFF;

// GUID_DEVINTERFACE_DISK
constexpr GUID kDiskInterface = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The device call fills this record directly, so the order and widths of the fields must stay as
// they are: 8 + 4 * 4 + 8 + 8 = 40 bytes.
struct DiskGeometryEx {
  uint64_t cylinders;
  uint32_t mediaType;
  uint32_t tracksPerCylinder;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
  uint64_t diskSize;
  uint8_t detection[8];
};
static_assert(sizeof(DiskGeometryEx) == 40, "DISK_GEOMETRY_EX with its first detection bytes");

bool IsNullGuid(const GUID& guid) {
  static const GUID kNull = {};
  return std::memcmp(&guid, &kNull, sizeof guid) == 0;
}

// A handle of the disk that closes on every path.
struct OpenedDisk {
  explicit OpenedDisk(HANDLE device) : handle(device) {}
  ~OpenedDisk() { YDisk::Close(handle); }
  HANDLE handle;
};

}  // namespace

YDisk::YDisk(const YString& devicePath) : YBase("YDisk", true) {
  InitializeVariables();
  Initialize(devicePath);
}

YDisk::YDisk(uint32_t diskNumber) : YBase("YDisk", true) {
  InitializeVariables();
  Initialize(diskNumber);
}

// The open comes before any reset, which is why a failing open keeps the old contents. From then
// on the guard closes the handle, also when the reading throws.
void YDisk::Initialize(const YString& devicePath) {
  OpenedDisk disk(Open(devicePath, false));
  Initialize(disk.handle);
}

void YDisk::Initialize(uint32_t diskNumber) {
  OpenedDisk disk(Open(diskNumber, false));
  Initialize(disk.handle);
}

// Reads in two stages. The inquiry for bus type and identity strings must succeed, or the error
// goes to the caller; whatever ReadDevice throws as YError after that is traced and swallowed, so
// the caller has to look at the index to learn whether the disk is complete.
void YDisk::Initialize(HANDLE const device) {
  InitializeVariables();
  char vendor[512] = {}, product[512] = {}, revision[512] = {}, serial[512] = {};
  uint32_t busType = 0;
  const uint32_t status =
      SvcExtScsiGetInquiryInfoByHandle(device, sizeof vendor, vendor, sizeof product, product,
                                       sizeof revision, revision, sizeof serial, serial, &busType);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, "TQ::YDisk::Initialize");
  m_info.busType = busType;
  m_info.vendor = vendor;
  m_info.product = product;
  m_info.revision = revision;
  m_info.serial = serial;
  try {
    ReadDevice(device);
  } catch (const YError& error) {
    // Overwrites the number even if ReadDevice had already obtained it, so this one field tells a
    // partly read disk from a complete one.
    m_info.index = kUnknownIndex;
    ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
               "Failed to fully initialize disk class ", error);
  }
  m_initialized = true;
}

// The order of the steps matters: the style must be known before partitions are added, and the
// disk number before the VDS questions, which are asked by number. Fields are stored as they are
// read, so an error leaves the earlier ones in place.
void YDisk::ReadDevice(HANDLE device) {
  static const char kFunction[] = "TQ::YDisk::Initialize";
  DiskGeometryEx geometry{};
  uint32_t status =
      SvcExtIoctl(device, kGetGeometryEx, nullptr, 0, &geometry, sizeof geometry, nullptr, nullptr);
  if (status != SVC_OK) YRaise(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);

  platform::STORAGE_PROPERTY_QUERY query{
      platform::StorageAccessAlignmentProperty, platform::PropertyStandardQuery, {}};
  platform::STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment{};
  // This failure is handled here and not passed on, since a disk without alignment data can still
  // be described; the geometry, number and layout are required.
  try {
    status = SvcExtIoctl(device, kQueryProperty, &query, sizeof query, &alignment, sizeof alignment,
                         nullptr, nullptr);
    if (status != SVC_OK) YRaise(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
    // The physical size, not the geometry's bytesPerSector: a disk that presents 512-byte sectors
    // on 4096-byte physical ones is recorded with 4096.
    m_info.bytesPerSector = alignment.BytesPerPhysicalSector;
  } catch (const YError& error) {
    ClassTrace(SUP_EXC, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
               "Failed to detect physical sector size, assuming 4096: ", error);
    m_info.bytesPerSector = kAssumedPhysicalSector;
  }

  m_info.cylinderCount = geometry.cylinders;
  m_info.tracksPerCylinder = geometry.tracksPerCylinder;
  m_info.sectorsPerTrack = geometry.sectorsPerTrack;
  m_info.size = geometry.diskSize;

  status = SvcExtGetDiskIndex(device, &m_info.index);
  if (status != SVC_OK) YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);

  YDriveLayout layout;
  layout.GetDriveLayout(device);
  // AddPartitions below reads this style to choose the view of each entry; left at its reset value
  // 0, a GPT disk's entries would be taken for MBR ones.
  m_info.style = layout.GetLayoutStyle();
  // A RAW disk takes neither branch and keeps the zeroed identity.
  if (layout.IsMbr())
    m_info.mbrSignature = layout.GetMbrDiskSignature();
  else if (layout.IsGpt()) {
    const GUID id = layout.GetGptDiskIdentifier();
    std::memcpy(&m_info.gptId, &id, sizeof id);  // unaligned in the packed record
  }
  AddPartitions(layout);

  // Comes last, so without the global object the disk still keeps its geometry and partitions,
  // though its number is then replaced by 0xFFFFFFFF in Initialize.
  YGlobal* global = SvcGetGlobal();
  if (!global) YRaise(SUP_EXC, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  m_info.isFixed = global->GetVdsApi().IsDiskFixed(m_info.index);
  m_info.isSuperFloppy = global->GetVdsApi().IsDiskSuperFloppy(m_info.index);
}

HANDLE YDisk::Open(const YString& devicePath, bool /*unused*/) {
  HANDLE device = nullptr;
  try {
    const uint32_t status = SvcExtOpenFile(devicePath.c_str(), kOpenDisk, &device);
    // Raised inside the try so that the handler below can trace it together with the path before
    // passing the same error on.
    if (status != SVC_OK)
      YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, "TQ::YDisk::Open");
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "CRITICAL",
               "Failed to intiialize disk class with path " + devicePath + " ", error);
    throw;
  }
  return device;
}

HANDLE YDisk::Open(uint32_t diskNumber, bool unused) {
  YString path;
  path.Format("\\\\.\\PHYSICALDRIVE%lu", diskNumber);
  return Open(path, unused);
}

HANDLE YDisk::Open(const YDisk& disk, bool unused) {
  // GetDiskInfo throws for a disk that is not initialized; GetIndex would return 0 there and the
  // wrong device, disk 0, would be opened.
  return Open(disk.GetDiskInfo().index, unused);
}

void YDisk::Close(HANDLE device) { SvcExtCloseFile(device); }

void YDisk::AddPartition(const platform::PARTITION_INFORMATION_EX& entry) {
  _tagPART_INFO partition;
  // Clears the whole union, so the bytes behind the shorter MBR view are 0 and not leftovers from
  // the stack.
  std::memset(&partition, 0, sizeof partition);
  partition.index = entry.PartitionNumber;
  partition.offset = entry.StartingOffset;
  partition.length = entry.PartitionLength;
  // The disk's style decides, not the entry's own, so m_info.style must be set before the first
  // entry is added.
  if (m_info.style == platform::PARTITION_STYLE_MBR) {
    if (entry.Mbr.PartitionType == 0) return;
    partition.style = platform::PARTITION_STYLE_MBR;
    partition.mbr.hiddenSectors = entry.Mbr.HiddenSectors;
    partition.mbr.bootIndicator = entry.Mbr.BootIndicator ? 1 : 0;
    partition.mbr.type = entry.Mbr.PartitionType;
  } else if (m_info.style == platform::PARTITION_STYLE_GPT) {
    if (IsNullGuid(entry.Gpt.PartitionId)) return;
    partition.style = platform::PARTITION_STYLE_GPT;
    partition.gpt.type = entry.Gpt.PartitionType;
    partition.gpt.id = entry.Gpt.PartitionId;
    partition.gpt.attributes = entry.Gpt.Attributes;
    // A terminated name of at most 35 characters.
    std::memcpy(partition.gpt.name, entry.Gpt.Name, 35 * sizeof(char16_t));
    partition.gpt.name[35] = 0;
  } else {
    // For another style only number, offset and length are kept; the tail stays zero.
    partition.style = m_info.style;
  }
  AddPartition(partition);
}

void YDisk::AddPartitions(const YDriveLayout& layout) {
  const uint32_t count = layout.GetPartitionCount();
  // The records can end up fewer than count and in another order, because unused entries are
  // dropped and the rest sorted by number: an MBR table of four entries with two in use gives two
  // records.
  for (uint32_t i = 0; i < count; ++i) AddPartition(layout.GetPartitionEntry(i));
}

void YDisk::BuildDiskList(std::vector<YDisk>& list, uint32_t busType) {
  platform::HDEVINFO set = nullptr;
  uint32_t result = SvcExtSetDiGetClassDevs(
      &kDiskInterface, platform::DIGCF_PRESENT | platform::DIGCF_DEVICEINTERFACE, &set);
  if (result == SVC_OK) {
    for (uint32_t member = 0;; ++member) {
      char path[512] = {};
      result =
          SvcExtSetDiEnumDeviceInterfaces(set, &kDiskInterface, member, sizeof path, path, nullptr);
      if (result != SVC_OK) break;
      ClassTrace(SOFTBUS, "SOFTBUS", std::string("Found disk ") + path);
      try {
        // A disk that fails only in the later reading stage does not throw here, so it is appended
        // with index 0xFFFFFFFF. The bus filter still works for it, as the bus type is read in the
        // first stage.
        YDisk disk{YString(path)};
        if (busType == 0 || busType == disk.GetBusType()) list.push_back(disk);
      } catch (const YError& error) {
        // Keeps the status and leaves the loop instead of throwing, so that the device set is
        // destroyed before the error is raised below.
        result = error.GetCcode();
        break;
      }
    }
    SvcExtSetDiDestroyDeviceInfoList(set);
  }
  if (result != SVC_OK && result != kEndOfList)
    YRaise(CRITICAL, result, YERROR_KIND_STATUS, __LINE__, kFile, "TQ::YDisk::BuildDiskList");
}

}  // namespace TQ
