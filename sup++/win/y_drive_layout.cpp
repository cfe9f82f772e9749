/*
 * Loads a disk's partition table into one owned buffer, lets callers read or alter it there, and
 * writes it back on request. A load must come first: without a buffer the getters, the setters and
 * SetDriveLayout fail. Access to the table's fields passes through Layout, which checks the
 * buffer's form and length, and the identity methods call RequireStyle before they touch the MBR
 * or GPT view. Changes stay in memory until SetDriveLayout puts them on a disk.
 */
#include "sup++/win/y_drive_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_ioctl.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {
namespace {

using platform::DRIVE_LAYOUT_INFORMATION_EX;
using platform::PARTITION_INFORMATION_EX;

const char kFile[] = "sup++\\win\\YDriveLayout";
const uint32_t kOpenDeviceRead = 13;         // read, shared read and write, existing
const uint32_t kOpenDeviceReadWrite = 15;    // read and write, shared, existing
const uint32_t kUpdateProperties = 0x70140;  // IOCTL_DISK_UPDATE_PROPERTIES
// The bytes in front of the first partition entry, which is the least a buffer must hold before
// the style and count can be read.
const uint32_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);

[[noreturn]] void Fail(uint32_t code, uint32_t line, const char* function) {
  YRaise(CRITICAL, code, YERROR_KIND_STATUS, line, kFile, function);
}

YString Hex(uint64_t value) {
  // The longest result is 0x, 16 digits and the terminator, 19 characters, so nothing is cut.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void Trace(const YString& text) { ClassTrace(SOFTBUS, "YDriveLayout:", text); }

}  // namespace

YDriveLayout::YDriveLayout() : YBase("YDriveLayout", true), m_layout() {}

YDriveLayout::~YDriveLayout() { FreeDriveLayout(); }

// Resetting the record after the release makes a second call harmless; the loads and the
// destructor rely on that.
void YDriveLayout::FreeDriveLayout() {
  if (m_layout.buffer) Rel_SvcReleaseMemory(m_layout.buffer);
  m_layout = _tagSVCDRIVELAYOUT();
}

void YDriveLayout::GetDriveLayout(HANDLE const device) {
  FreeDriveLayout();
  const uint32_t status = SvcExtGetDriveLayout(device, &m_layout);
  if (status != SVC_OK) {
    // Drops whatever the failed call left in the record, so the object is empty after an error and
    // not half loaded.
    FreeDriveLayout();
    Fail(status, __LINE__, "TQ::YDriveLayout::GetDriveLayout");
  }
}

void YDriveLayout::GetDriveLayout(const YString& path) {
  static const char kFunction[] = "TQ::YDriveLayout::GetDriveLayout";
  // Done before the open, so even a path that cannot be opened costs the layout held until now.
  FreeDriveLayout();
  YWinUtil::YWinHandle device;
  uint32_t status = SvcExtOpenFile(path.c_str(), kOpenDeviceRead, device.Pointer());
  if (status != SVC_OK) Fail(status, __LINE__, kFunction);
  status = SvcExtGetDriveLayout(device, &m_layout);
  if (status != SVC_OK) {
    FreeDriveLayout();
    Fail(status, __LINE__, kFunction);
  }
}

void YDriveLayout::SetDriveLayout(const YString& path) {
  static const char kFunction[] = "TQ::YDriveLayout::SetDriveLayout";
  // Tests only that something is loaded; form and length are not checked before the write.
  if (!m_layout.buffer) Fail(SVC_BAD_ARGUMENT, __LINE__, kFunction);
  YWinUtil::YWinHandle device;
  uint32_t status = SvcExtOpenFile(path.c_str(), kOpenDeviceReadWrite, device.Pointer());
  if (status != SVC_OK) Fail(status, __LINE__, kFunction);
  status = SvcExtSetDriveLayout(device, &m_layout);
  if (status != SVC_OK) Fail(status, __LINE__, kFunction);
  // Tells Windows to drop its cached partition table and read the new one; without it the system
  // could go on using the old partitions.
  YWinUtil::Ioctl(device, kUpdateProperties);
}

// The pointer leads into the owned buffer, so writes through it change the loaded layout, and it
// is invalid after the next load or free. Only the header is known to fit; entries need a bound of
// their own.
DRIVE_LAYOUT_INFORMATION_EX* YDriveLayout::Layout(const char* function, uint32_t line) const {
  if (!m_layout.buffer || m_layout.form != 1 || m_layout.length < kHeader)
    Fail(SVC_BAD_ARGUMENT, line, function);
  return static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(m_layout.buffer);
}

uint32_t YDriveLayout::GetLayoutStyle() const {
  return Layout("TQ::YDriveLayout::GetLayoutStyle", __LINE__)->PartitionStyle;
}

uint32_t YDriveLayout::GetPartitionCount() const {
  return Layout("TQ::YDriveLayout::GetPartitionCount", __LINE__)->PartitionCount;
}

PARTITION_INFORMATION_EX YDriveLayout::GetPartitionEntry(uint32_t index) const {
  static const char kFunction[] = "TQ::YDriveLayout::GetPartitionEntry";
  // Entry 3, for example, needs the header plus four whole entries within the length. The sum is
  // done in 64 bits so that a large index cannot wrap it to a small value.
  const DRIVE_LAYOUT_INFORMATION_EX* layout = Layout(kFunction, __LINE__);
  // The count is the device's word; the buffer's length bounds it too.
  if (index >= layout->PartitionCount ||
      kHeader + sizeof(PARTITION_INFORMATION_EX) * (uint64_t(index) + 1) > m_layout.length)
    Fail(SVC_BAD_ARGUMENT, __LINE__, kFunction);
  return layout->PartitionEntry[index];
}

bool YDriveLayout::IsGpt() const {
  if (!m_layout.buffer) Fail(SVC_BAD_ARGUMENT, __LINE__, "TQ::YDriveLayout::IsGpt");
  // Tested ahead of Layout, which would report the same case as a bad argument; callers can thus
  // tell an unsupported form from a layout that was not loaded.
  if (m_layout.form != 1) Fail(SVC_NOT_SUPPORTED, __LINE__, "TQ::YDriveLayout::IsGpt");
  return Layout("TQ::YDriveLayout::IsGpt", __LINE__)->PartitionStyle ==
         platform::PARTITION_STYLE_GPT;
}

bool YDriveLayout::IsMbr() const {
  if (!m_layout.buffer) Fail(SVC_BAD_ARGUMENT, __LINE__, "TQ::YDriveLayout::IsMbr");
  if (m_layout.form != 1) Fail(SVC_NOT_SUPPORTED, __LINE__, "TQ::YDriveLayout::IsMbr");
  return Layout("TQ::YDriveLayout::IsMbr", __LINE__)->PartitionStyle ==
         platform::PARTITION_STYLE_MBR;
}

// A missing buffer or the wrong style is reported under the caller's name and line; an unsupported
// form is reported by IsGpt or IsMbr under their own.
void YDriveLayout::RequireStyle(bool gpt, const char* function, uint32_t line) const {
  if (!m_layout.buffer) Fail(SVC_BAD_ARGUMENT, line, function);
  if (!(gpt ? IsGpt() : IsMbr())) Fail(SVC_BAD_ARGUMENT, line, function);
}

YWinUtil::YWinGuid YDriveLayout::GetGptDiskIdentifier() const {
  static const char kFunction[] = "TQ::YDriveLayout::GetGptDiskIdentifier";
  RequireStyle(true, kFunction, __LINE__);
  return YWinUtil::YWinGuid(Layout(kFunction, __LINE__)->Gpt.DiskId);
}

uint32_t YDriveLayout::GetMbrDiskSignature() const {
  static const char kFunction[] = "TQ::YDriveLayout::GetMbrDiskSignature";
  RequireStyle(false, kFunction, __LINE__);
  return Layout(kFunction, __LINE__)->Mbr.Signature;
}

void YDriveLayout::SetGptDiskIdentifier(const YWinUtil::YWinGuid& id) {
  static const char kFunction[] = "TQ::YDriveLayout::SetGptDiskIdentifier";
  RequireStyle(true, kFunction, __LINE__);
  Layout(kFunction, __LINE__)->Gpt.DiskId = id;
}

void YDriveLayout::SetMbrDiskSignature(uint32_t signature) {
  static const char kFunction[] = "TQ::YDriveLayout::SetMbrDiskSignature";
  RequireStyle(false, kFunction, __LINE__);
  Layout(kFunction, __LINE__)->Mbr.Signature = signature;
}

// Works in two passes: the first finds the entry that starts at the offset, the second sets the
// flags. Nothing is changed until a match is certain, so a failed search leaves the layout as it
// was.
void YDriveLayout::MarkPartitionAsActive(const uint64_t& offset) {
  static const char kFunction[] = "TQ::YDriveLayout::MarkPartitionAsActive";
  if (!m_layout.buffer || !IsMbr()) Fail(SVC_BAD_ARGUMENT, __LINE__, kFunction);
  DRIVE_LAYOUT_INFORMATION_EX* layout = Layout(kFunction, __LINE__);
  // The subtraction cannot go below zero because Layout has already refused a length under
  // kHeader. If the table claims 4 entries but only 3 fit, the passes cover 3.
  const uint64_t room = (m_layout.length - kHeader) / sizeof(PARTITION_INFORMATION_EX);
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(layout->PartitionCount, room));
  // The value count stands for no match and also keeps the search going; with an empty table it
  // makes the test after the loop fail at once.
  uint32_t match = count;
  for (uint32_t i = 0; i < count && match == count; ++i) {
    const PARTITION_INFORMATION_EX& entry = layout->PartitionEntry[i];
    if (!entry.Mbr.RecognizedPartition) {
      Trace("Offset match not found not recognized");
    } else if (entry.StartingOffset == offset) {
      Trace("Offset match found " + Hex(offset) + " " + Hex(entry.StartingOffset));
      match = i;
    } else {
      Trace("Offset match not found " + Hex(offset) + " " + Hex(entry.StartingOffset));
    }
  }
  if (match == count) Fail(SVC_NOT_FOUND, __LINE__, kFunction);
  // Standard boot code refuses a table with two active entries, so the
  // others lose their flag.
  for (uint32_t i = 0; i < count; ++i) {
    PARTITION_INFORMATION_EX& entry = layout->PartitionEntry[i];
    const uint8_t boot = i == match ? 1 : 0;
    // The match is always marked for rewriting, the others only if their flag changes: with entry
    // 0 active and entry 2 matched, 0 and 2 are rewritten and 1 and 3 stay untouched.
    if (i == match || (entry.Mbr.BootIndicator != 0) != (boot != 0)) {
      entry.Mbr.BootIndicator = boot;
      entry.RewritePartition = 1;
    }
  }
}

}  // namespace TQ
