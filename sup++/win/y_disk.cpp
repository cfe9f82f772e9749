/*
 * Keeps a disk's record and its sorted partition list as plain values and answers questions about
 * them without touching a device. Initialize or a copy fills the value; until then the flag
 * m_initialized makes the testing accessors throw through RequireInitialized. The style in the
 * record decides which view of the identity union may be read, and partition records carry a style
 * of their own for the same purpose. The text methods build on the accessors, so they throw where
 * those do.
 */
#include "sup++/win/y_disk.h"

#include <cstring>
#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/util/util_display.h"
#include "sup++/win/win_guid_util.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YDisk";

const uint8_t kMbrLdm = 0x42, kMbrEsp = 0xEF;

// Parsed once, at the first call, so the value does not depend on the order in which static
// objects are set up.
const GUID& LdmDataType() {
  static const GUID type = YWinUtil::GuidFromString("AF9B60A0-1431-4F62-BC68-3311714A69AD");
  return type;
}

const GUID& EfiSystemType() {
  static const GUID type = YWinUtil::GuidFromString("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  return type;
}

// A GUID has no padding bytes, so comparing the raw bytes is the same as comparing the fields.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Clearing gptId clears all 16 bytes of the union, so mbrSignature, which shares its first 4,
// reads as 0 too.
YDisk::_tagDISK_INFO::_tagDISK_INFO()
    : style(0),
      cylinderCount(0),
      tracksPerCylinder(0),
      sectorsPerTrack(0),
      bytesPerSector(0),
      size(0),
      index(0),
      busType(0),
      isFixed(false),
      isSuperFloppy(false),
      gptId() {}

YDisk::YDisk() : YBase("YDisk", true) { InitializeVariables(); }

YDisk::YDisk(const _tagDISK_INFO& info) : YBase("YDisk", true) { Initialize(info); }

YDisk::YDisk(const YDisk& other) : YBase(other) { CopyData(other); }

YDisk& YDisk::operator=(const YDisk& other) {
  if (this != &other) CopyData(other);
  return *this;
}

YDisk::~YDisk() {}

// Clears the flag along with the data: a reading that throws after this point leaves a disk that
// counts as not initialized instead of one with stale values.
void YDisk::InitializeVariables() {
  m_info = _tagDISK_INFO();
  m_partitions.clear();
  m_initialized = false;
}

void YDisk::CopyData(const YDisk& other) {
  m_info = other.m_info;
  m_partitions = other.m_partitions;
  m_initialized = other.m_initialized;
}

void YDisk::Initialize(const _tagDISK_INFO& info) {
  InitializeVariables();
  m_info = info;
  m_initialized = true;
}

// The caller passes its own name and line, so the error points at the accessor that was used and
// not at this helper.
void YDisk::RequireInitialized(const char* function, uint32_t line) const {
  if (!m_initialized) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, line, kFile, function);
}

void YDisk::AddPartition(const _tagPART_INFO& partition) {
  // Passing equal numbers keeps the order of arrival: with 1, 3, 3 in the list, a new 2 goes in
  // after the 1 and a new 3 goes to the end.
  auto place = m_partitions.begin();
  while (place != m_partitions.end() && place->index <= partition.index) ++place;
  m_partitions.insert(place, partition);
}

uint32_t YDisk::GetPartitionCount() const { return static_cast<uint32_t>(m_partitions.size()); }

// Here i is a position in the sorted list, not a partition number: with partitions 1, 2 and 4,
// position 2 gives number 4.
YDisk::_tagPART_INFO YDisk::GetPartition(uint32_t i) const {
  if (i >= m_partitions.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YDisk::GetPartition");
  return m_partitions[i];
}

// Offset and size must both match, so an extent that covers just part of a partition is not found.
// A disk without partitions ends in the same error, initialized or not.
YDisk::_tagPART_INFO YDisk::GetPartition(const YVolumePlex::_tagEXTENT_INFO& extent) const {
  for (const _tagPART_INFO& partition : m_partitions)
    if (partition.offset == extent.offset && partition.length == extent.size) return partition;
  YRaise(CRITICAL, SVC_NOT_FOUND, 0, __LINE__, kFile, "TQ::YDisk::GetPartition");
}

void YDisk::GetPartitions(std::vector<_tagPART_INFO>& partitions) const {
  RequireInitialized("TQ::YDisk::GetPartitions", __LINE__);
  partitions = m_partitions;
}

YDisk::_tagDISK_INFO YDisk::GetDiskInfo() const {
  RequireInitialized("TQ::YDisk::GetDiskInfo", __LINE__);
  return m_info;
}

uint32_t YDisk::GetIndex() const { return m_info.index; }

uint64_t YDisk::GetSize() const { return m_info.size; }

uint32_t YDisk::GetPartitionStyle() const {
  RequireInitialized("TQ::YDisk::GetPartitionStyle", __LINE__);
  return m_info.style;
}

// A RAW disk (style 2) is neither MBR nor GPT, so a false here does not imply the other.
bool YDisk::IsMbr() const { return GetPartitionStyle() == 0; }

bool YDisk::IsGpt() const { return GetPartitionStyle() == 1; }

uint32_t YDisk::GetBusType() const {
  RequireInitialized("TQ::YDisk::GetBusType", __LINE__);
  return m_info.busType;
}

uint32_t YDisk::GetSectorSize() const {
  RequireInitialized("TQ::YDisk::GetSectorSize", __LINE__);
  return m_info.bytesPerSector;
}

bool YDisk::IsFixed() const {
  RequireInitialized("TQ::YDisk::IsFixed", __LINE__);
  return m_info.isFixed;
}

bool YDisk::IsSuperFloppy() const {
  RequireInitialized("TQ::YDisk::IsSuperFloppy", __LINE__);
  return m_info.isSuperFloppy;
}

// The style test guards the union: on a GPT disk these 4 bytes would be the start of the disk's
// GUID.
uint32_t YDisk::GetMbrSignature() const {
  if (!m_initialized || m_info.style != 0)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YDisk::GetMbrSignature");
  return m_info.mbrSignature;
}

YWinUtil::YWinGuid YDisk::GetGptDiskIdentifier() const {
  if (!m_initialized || m_info.style != 1)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YDisk::GetGptDiskIdentifier");
  // The packed record leaves the id unaligned: copied, not referenced.
  GUID id;
  std::memcpy(&id, &m_info.gptId, sizeof id);
  return YWinUtil::YWinGuid(id);
}

// Each record's own style picks the view to compare, so this works without the disk's style and
// does not throw on a disk that is not initialized.
bool YDisk::IsDynamic() const {
  for (const _tagPART_INFO& partition : m_partitions) {
    if (partition.style != 0 ? SameGuid(partition.gpt.type, LdmDataType())
                             : partition.mbr.type == kMbrLdm)
      return true;
  }
  return false;
}

bool YDisk::HasESP() const {
  // Must come before IsGpt, which throws on a disk that is not initialized.
  if (m_partitions.empty()) return false;
  const bool gpt = IsGpt();
  for (const _tagPART_INFO& partition : m_partitions) {
    if (gpt ? SameGuid(partition.gpt.type, EfiSystemType()) : partition.mbr.type == kMbrEsp)
      return true;
  }
  return false;
}

YString YDisk::GetPathString() const {
  RequireInitialized("TQ::YDisk::GetPathString", __LINE__);
  YString path;
  path.Format("\\\\.\\PhysicalDrive%lu", m_info.index);
  return path;
}

YString YDisk::GetSizeString() const { return YUtil::ConvertToDisplaySize(m_info.size); }

YString YDisk::GetBusTypeString() const {
  static const char* const kNames[] = {"Unknown", "Scsi", "Atapi", "Ata", "1394", "Ssa", "Fibre",
                                       "Usb",     "RAID", "iScsi", "Sas", "Sata", "Sd",  "Mmc"};
  const uint32_t bus = GetBusType();
  // The bus type indexes the table directly: 11 gives "Sata", and 14 or more lies past the last
  // name and falls back to "Unknown".
  return bus < sizeof kNames / sizeof kNames[0] ? kNames[bus] : "Unknown";
}

YString YDisk::GetIdentificationString() const {
  RequireInitialized("TQ::YDisk::GetIdentificationString", __LINE__);
  YString text = m_info.vendor;
  text += " ";
  text += m_info.product;
  text += " (";
  text += YUtil::ConvertToDisplaySize(m_info.size);
  text += ")";
  return text;
}

YString YDisk::GetMessageLogString() const {
  YString text = "name: ";
  text += GetIdentificationString();
  text += " index: ";
  text += std::to_string(m_info.index).c_str();
  text += " bus type: ";
  text += GetBusTypeString();
  text += " size: ";
  text += GetSizeString();
  text += " :";
  text += std::to_string(m_info.size).c_str();
  return text;
}

// Only the numbers count: two disks whose reading did not complete both hold 0xFFFFFFFF and
// compare equal, whatever else they hold.
bool YDisk::operator==(const YDisk& other) const { return m_info.index == other.m_info.index; }

bool YDisk::operator!=(const YDisk& other) const { return !(*this == other); }

// Sorting goes by size while equality goes by number, so two different disks of one size are
// neither less than each other nor equal.
bool YDisk::operator<(const YDisk& other) const { return GetSize() < other.GetSize(); }

bool YDisk::operator<=(const YDisk& other) const { return GetSize() <= other.GetSize(); }

}  // namespace TQ
