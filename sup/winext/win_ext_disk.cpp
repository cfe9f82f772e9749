/*
 * Reads and changes disk and partition data through Windows device controls, and opens disks and
 * partitions by number. From version 0x501 on it uses the extended (EX) controls and before that
 * the older ones, decoding the raw records by byte offset because the two forms order their fields
 * differently. Opening by number defines a temporary DOS device name, opens it and removes it
 * again. Functions that take a path open a handle, pass it to the handle-based function and close
 * it. Marking a partition active joins these parts: open the disk, read the layout, edit it in
 * place, write it back and release the buffer.
 */
#include "sup/winext/win_ext_disk.h"

#include <cstring>
#include <new>

#include "platform/disk_controls.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/types.h"
#include "platform/win_path.h"
#include "sup/config/macro_context.h"
#include "sup/core/memory.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace_level.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"
#include "sup/winext/win_ext_ioctl.h"

namespace {

enum : uint32_t {
  kExtendedForms = 0x501,
  MSG_PARTITION_DEVICE = 0x280033,
  MSG_DISK_DEVICE = 0x280036,
  kStatusFileNotFound = 16,
  kStatusLayoutRefused = 120,
  kOpenNoData = 2060,  // no data access, shared read and write, existing
  kOpenReadWrite = 15,
  kPathSize = 4096,
  kDeviceSize = 512,
  kDdRawTarget = 1,
  kDdRemove = 2,
  kErrorInvalidParameter = 87,
};

using platform::Get32;
using platform::Get64;

// 0x501 is Windows XP, where the EX disk controls first appear. Records from the two forms must
// not be mixed.
bool ExtendedForms() { return SvcGetOSVersion() >= kExtendedForms; }

// A copy of path without its trailing backslashes (one only when once).
void DevicePathCopy(const char* path, bool all, char* copy) {
  Utf8ncpy(copy, path ? path : "", kPathSize);
  size_t length = std::strlen(copy);
  while (length && copy[length - 1] == '\\') {
    copy[--length] = 0;
    if (!all) break;
  }
}

// Opens devicePath with the DOS device name after its first four characters
// defined as target for the time of the open.
uint32_t OpenThroughDosName(const char* devicePath, const char* target, uint32_t flags,
                            uint32_t defineFailure, HANDLE* handle) {
  *handle = nullptr;
  // Skips a prefix such as \\.\, which belongs to the path being opened but not to the name being
  // defined.
  const char* name = std::strlen(devicePath) > 4 ? devicePath + 4 : "";
  if (!platform::DefineDosDevice(kDdRawTarget, name, target)) {
    // A defineFailure of 0 means that the caller wants the mapped Windows error instead of a fixed
    // status.
    return defineFailure ? defineFailure
                         : SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
  }
  uint32_t status = SvcExtOpenFile(devicePath, flags & 0xFFFF, handle);
  // Runs after a failed open too, so the name does not linger. An opened handle stays bound to the
  // device once the name is gone.
  platform::DefineDosDevice(kDdRemove, name, nullptr);
  return status;
}

// The text at offset of a descriptor of returned bytes, when it lies and
// ends inside them.
void CopyInquiryString(const uint8_t* answer, uint32_t returned, uint32_t offset, uint32_t size,
                       char* out) {
  // Offset 0 means that the device gave no such text. In each refused case out is left as it was,
  // so the caller must have emptied it beforehand.
  if (!out || !size || offset == 0 || offset >= returned) return;
  // The search stops at the end of the returned data: with 60 bytes returned and offset 40 it
  // covers bytes 40 to 59. A text without a terminator there is dropped, not cut.
  const void* end = std::memchr(answer + offset, 0, returned - offset);
  if (!end) return;
  Utf8ncpy(out, reinterpret_cast<const char*>(answer + offset), size);
  SvcTrim(out);
}

}  // namespace

uint32_t SvcExtGetDiskGeometry(HANDLE device, uint64_t* cylinders, uint32_t* tracksPerCylinder,
                               uint32_t* sectorsPerTrack, uint32_t* bytesPerSector) {
  uint8_t geometry[40] = {};
  const bool extended = ExtendedForms();
  uint32_t status = SvcExtIoctl(device,
                                extended ? platform::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX
                                         : platform::IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                nullptr, 0, geometry, extended ? 40 : 24, nullptr, nullptr);
  if (status != SVC_OK) return status;
  // Both forms begin with the same 24-byte geometry, so one set of offsets serves them; the
  // extended one only adds data behind it. The media type at offset 8 is skipped, and each output
  // may be null.
  if (cylinders) *cylinders = Get64(geometry);
  if (tracksPerCylinder) *tracksPerCylinder = Get32(geometry + 12);
  if (sectorsPerTrack) *sectorsPerTrack = Get32(geometry + 16);
  if (bytesPerSector) *bytesPerSector = Get32(geometry + 20);
  return SVC_OK;
}

uint32_t SvcExtGetDriveLayout(HANDLE device, _tagSVCDRIVELAYOUT* layout) {
  const bool extended = ExtendedForms();
  // The form travels with the buffer, so that later code decodes and writes it in the layout in
  // which it was read.
  layout->form = extended ? 1 : 0;
  layout->length = 0;
  layout->buffer = nullptr;
  // Starting size for a single entry: 48 + 144 = 192 bytes in the extended form, 8 + 32 = 40 in
  // the old one. The call takes size by address, and the value it leaves there becomes the
  // layout's length.
  uint32_t size = extended ? 192 : 40;
  uint32_t status = SvcExtIoctlWithAlloc(
      device,
      extended ? platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX : platform::IOCTL_DISK_GET_DRIVE_LAYOUT,
      &layout->buffer, &size);
  if (status == SVC_OK) layout->length = size;
  return status;
}

uint32_t SvcExtSetDriveLayout(HANDLE device, const _tagSVCDRIVELAYOUT* layout) {
  uint32_t returned = 0;
  // Chosen by the layout's own form, not by the Windows version, since the control code must match
  // the records in the buffer. Whatever the Windows error, a failure gives the one status for a
  // refused layout.
  const uint32_t code = layout->form ? platform::IOCTL_DISK_SET_DRIVE_LAYOUT_EX
                                     : platform::IOCTL_DISK_SET_DRIVE_LAYOUT;
  return platform::DeviceIoControl(device, code, layout->buffer, layout->length, nullptr, 0,
                                   &returned)
             ? static_cast<uint32_t>(SVC_OK)
             : static_cast<uint32_t>(kStatusLayoutRefused);
}

uint32_t SvcExtGetDiskIndex(HANDLE device, uint32_t* disk) {
  // Three 32-bit values: device type, device number and partition number. The middle one, at
  // offset 4, is the disk index.
  uint8_t number[12] = {};
  uint32_t returned = 0;
  if (!platform::DeviceIoControl(device, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                 number, sizeof number, &returned))
    return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
  *disk = Get32(number + 4);
  return SVC_OK;
}

uint32_t SvcExtGetDiskIndexByPath(const char* path, uint32_t* disk) {
  char copy[kPathSize];
  DevicePathCopy(path, true, copy);
  HANDLE handle = nullptr;
  // Asking for the device number needs no read or write access, so the path is opened without
  // either.
  uint32_t status = SvcExtOpenFile(copy, kOpenNoData, &handle);
  if (status != SVC_OK) return status;
  status = SvcExtGetDiskIndex(handle, disk);
  SvcExtCloseFile(handle);
  return status;
}

uint32_t SvcExtOpenDisk(uint32_t disk, uint32_t flags, HANDLE* handle) {
  char target[kDeviceSize], device[kDeviceSize];
  // Partition0 is the NT name for the whole disk, while real partitions count from 1.
  Txtsprintf(target, "\\Device\\Harddisk%lu\\Partition0", static_cast<unsigned long>(disk));
  Txtsprintf(device, SvcGetMessagePtr(MSG_DISK_DEVICE), static_cast<unsigned long>(disk));
  // Failing to define the name is reported as file not found here, whereas SvcExtOpenPartition
  // passes 0 and gets the mapped Windows error.
  return OpenThroughDosName(device, target, flags, kStatusFileNotFound, handle);
}

uint32_t SvcExtOpenPartition(uint32_t disk, uint32_t partition, uint32_t flags, HANDLE* handle) {
  char target[kDeviceSize], device[kDeviceSize];
  Txtsprintf(target, "\\Device\\Harddisk%lu\\Partition%lu", static_cast<unsigned long>(disk),
             static_cast<unsigned long>(partition));
  Txtsprintf(device, SvcGetMessagePtr(MSG_PARTITION_DEVICE), static_cast<unsigned long>(disk),
             static_cast<unsigned long>(partition));
  // Expanded before the DOS name is taken from it, so that the name defined and the path opened
  // agree.
  SvcExpandString(kDeviceSize, device);
  return OpenThroughDosName(device, target, flags, 0, handle);
}

uint32_t SvcExtGetPartitionInfo(HANDLE device, _tagSVCPARTITIONINFO* info) {
  // Large enough for the 144-byte extended record; the old form fills only the first 32 bytes.
  uint8_t record[144] = {};
  uint8_t type = 0;
  if (!ExtendedForms()) {
    uint32_t status = SvcExtIoctl(device, platform::IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0,
                                  record, 32, nullptr, nullptr);
    if (status != SVC_OK) return status;
    info->offset = Get64(record);
    info->length = Get64(record + 8);
    info->hiddenSectors = Get32(record + 16);
    info->number = Get32(record + 20);
    type = record[24];
    info->bootIndicator = record[25];
  } else {
    uint32_t status = SvcExtIoctl(device, platform::IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0,
                                  record, sizeof record, nullptr, nullptr);
    if (status != SVC_OK) return status;
    info->number = Get32(record + 24);
    info->offset = Get64(record + 8);
    info->length = Get64(record + 16);
    // The bytes from 32 on are a union whose meaning depends on the style. Type, boot flag and
    // hidden sectors may be read from it only for style 0, MBR.
    const uint32_t style = Get32(record);
    if (style == 1) return SVC_NOT_SUPPORTED;
    if (style == 2) return SVC_OK;
    type = record[32];
    info->bootIndicator = record[33];
    info->hiddenSectors = Get32(record + 36);
  }
  info->type = type;
  SvcGetMbrPartitionTypeString(type, sizeof info->typeName, info->typeName);
  // Style 0 is MBR, the value SvcExtSetPartitionInfo demands before it sets a type on the extended
  // form.
  info->style = 0;
  return SVC_OK;
}

uint32_t SvcExtSetPartitionInfo(HANDLE device, const _tagSVCPARTITIONINFO* info) {
  if (!ExtendedForms()) {
    uint8_t type = static_cast<uint8_t>(info->type);
    return SvcExtIoctl(device, platform::IOCTL_DISK_SET_PARTITION_INFO, &type, 1, nullptr, 0,
                       nullptr, nullptr);
  }
  // Only an MBR type can be set; a GPT or RAW record has none.
  if (info->style != 0) return SVC_NOT_SUPPORTED;
  // The style at offset 0 stays 0 for MBR. The type sits at 8 because the union is aligned to 8
  // bytes, and the 120 bytes are those 8 plus the union's largest member, the 112-byte GPT one.
  uint8_t record[120] = {};
  record[8] = static_cast<uint8_t>(info->type);
  return SvcExtIoctl(device, platform::IOCTL_DISK_SET_PARTITION_INFO_EX, record, sizeof record,
                     nullptr, 0, nullptr, nullptr);
}

uint32_t SvcExtGetPartitionIndex(HANDLE device, uint32_t* partition) {
  _tagSVCPARTITIONINFO info = {};
  uint32_t status = SvcExtGetPartitionInfo(device, &info);
  if (status == SVC_OK) *partition = info.number;
  return status;
}

uint32_t SvcExtMarkPartitionActive(uint32_t disk, uint32_t partition) {
  HANDLE handle = nullptr;
  uint32_t status = SvcExtOpenDisk(disk, kOpenReadWrite, &handle);
  if (status != SVC_OK) return status;
  _tagSVCDRIVELAYOUT layout = {};
  status = SvcExtGetDriveLayout(handle, &layout);
  if (status == SVC_OK) {
    uint8_t* bytes = static_cast<uint8_t*>(layout.buffer);
    // Extended: style, count, 40 bytes, entries of 144 (number at 24,
    // rewrite at 28, boot at 33). Old: count, signature, entries of 32
    // (number at 20, boot at 25, rewrite at 27).
    const bool extended = layout.form != 0;
    const uint32_t header = extended ? 48 : 8, entry = extended ? 144 : 32;
    const uint32_t numberAt = extended ? 24 : 20, bootAt = extended ? 33 : 25,
                   rewriteAt = extended ? 28 : 27;
    const uint32_t count = extended ? Get32(bytes + 4) : Get32(bytes);
    // A nonzero style is not an MBR table, so its entries have no boot flag at this offset and
    // must not be edited.
    if (extended && Get32(bytes) != 0) {
      status = SVC_BAD_ARGUMENT;
    } else {
      // The first pass only searches, so a partition that is not in the table leaves it unchanged
      // and unwritten. Both passes stop at the last entry lying wholly inside the buffer, even if
      // count claims more: in the extended form four entries need 48 + 4 * 144 = 624 bytes.
      status = SVC_NOT_FOUND;
      for (uint32_t i = 0; i < count && header + entry * (i + 1) <= layout.length; ++i)
        if (Get32(bytes + header + entry * i + numberAt) == partition) status = SVC_OK;
      // Standard boot code refuses a table with two active entries: the
      // others lose their flag.
      for (uint32_t i = 0;
           status == SVC_OK && i < count && header + entry * (i + 1) <= layout.length; ++i) {
        uint8_t* e = bytes + header + entry * i;
        // Unused entries carry number 0, so they never become active. Asking for partition 0
        // matches such an entry and clears the flag everywhere.
        const uint8_t boot = Get32(e + numberAt) == partition && partition != 0 ? 1 : 0;
        // Windows writes back entries whose rewrite flag is set, so each changed one is marked.
        // With partition 1 active and 2 requested, entry 1 goes from 1 to 0, entry 2 from 0 to 1,
        // and both are marked.
        if (e[bootAt] != boot) {
          e[bootAt] = boot;
          e[rewriteAt] = 1;
        }
      }
      if (status == SVC_OK) status = SvcExtSetDriveLayout(handle, &layout);
    }
    Rel_SvcReleaseMemory(layout.buffer);
  }
  SvcExtCloseFile(handle);
  return status;
}

uint32_t SvcExtScsiGetInquiryInfoByHandle(HANDLE device, uint32_t vendorSize, char* vendor,
                                          uint32_t productSize, char* product,
                                          uint32_t revisionSize, char* revision,
                                          uint32_t serialSize, char* serial, uint32_t* busType) {
  char* outputs[4] = {vendor, product, revision, serial};
  const uint32_t sizes[4] = {vendorSize, productSize, revisionSize, serialSize};
  // Emptied first, so that each later failure or missing field leaves an empty text. An output
  // that is null or has size 0 is skipped.
  for (int i = 0; i < 4; ++i)
    if (sizes[i] && outputs[i]) outputs[i][0] = 0;
  const uint32_t kAnswerSize = 10000;
  uint8_t* answer = new (std::nothrow) uint8_t[kAnswerSize]();
  if (!answer) return SVC_OUT_OF_MEMORY;
  uint8_t query[12] = {};  // StorageDeviceProperty, PropertyStandardQuery
  uint32_t returned = 0;
  uint32_t status = SvcExtIoctl(device, platform::IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query,
                                answer, kAnswerSize, &returned, nullptr);
  if (status != SVC_OK) {
    // The last error is read straight after the control, before delete[] or anything else could
    // change it.
    if (platform::GetLastError() == kErrorInvalidParameter) status = SVC_NOT_SUPPORTED;
  } else {
    for (int i = 0; i < 4; ++i) {
      // The four offsets lie in the order of outputs: vendor at 12, product at 16, revision at 20,
      // serial at 24. They are complete only from 28 returned bytes on, and the bus type at 28
      // needs 32.
      const uint32_t offset = returned >= 28 ? Get32(answer + 12 + 4 * i) : 0;
      if (i == 3 && offset == 0xFFFFFFFFu) continue;
      CopyInquiryString(answer, returned, offset, sizes[i], outputs[i]);
    }
    *busType = returned >= 32 ? Get32(answer + 28) : 0;
  }
  delete[] answer;
  return status;
}

uint32_t SvcExtScsiGetInquiryInfo(const char* path, uint32_t vendorSize, char* vendor,
                                  uint32_t productSize, char* product, uint32_t revisionSize,
                                  char* revision, uint32_t serialSize, char* serial,
                                  uint32_t* busType) {
  char copy[kPathSize];
  DevicePathCopy(path, false, copy);
  HANDLE handle = nullptr;
  uint32_t status = SvcExtOpenFile(copy, kOpenNoData, &handle);
  // When the open fails, the text outputs and *busType keep their old contents, because the
  // clearing happens in the handle-based function.
  if (status != SVC_OK) return status;
  status = SvcExtScsiGetInquiryInfoByHandle(handle, vendorSize, vendor, productSize, product,
                                            revisionSize, revision, serialSize, serial, busType);
  SvcExtCloseFile(handle);
  return status;
}
