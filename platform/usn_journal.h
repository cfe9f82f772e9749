// The change journals of the emulated machine's volumes: one per volume of
// a plain folder, btrfs-volume or NTFS-image drive, kept under "journal/"
// of the machine root as a state file (ids, USNs, limits, and the listing
// of the last catch-up: per file id its links, size, times, attributes,
// security and named streams) and a records file of raw USN_RECORD_V2/V3
// records, a record's USN being its offset in the journal.
//
// A journal learns of changes by a catch-up: one walk of the volume (of a
// snapshot's root right after the snapshot is taken, else of the live
// folder) compared with the listing, appending the records Windows gives
// for each difference. A query of the live volume catches up only while
// the volume has no snapshot, so the records then describe exactly what
// the last snapshot holds. Any doubt (state missing or unreadable beside
// records, a walk that fails) gives a new journal id and no records: a
// reader that kept the old id takes everything again, so no change is
// ever missed.
//
// machine.ini's "journal=no" in a volume's section makes it start without
// a journal (ERROR_JOURNAL_NOT_ACTIVE until one is created). Every function
// is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/snapshots.h"
#include "platform/types.h"
#include "platform/volume_table.h"

namespace platform {

enum : uint32_t {
  FSCTL_READ_USN_JOURNAL = 0x000900BB,
  FSCTL_CREATE_USN_JOURNAL = 0x000900E7,
  FSCTL_QUERY_USN_JOURNAL = 0x000900F4,
  FSCTL_DELETE_USN_JOURNAL = 0x000900F8,
};

enum : uint32_t {
  ERROR_JOURNAL_DELETE_IN_PROGRESS = 1178,
  ERROR_JOURNAL_NOT_ACTIVE = 1179,
  ERROR_JOURNAL_ENTRY_DELETED = 1181,
};

enum : uint32_t {
  USN_REASON_DATA_OVERWRITE = 0x00000001,
  USN_REASON_DATA_EXTEND = 0x00000002,
  USN_REASON_DATA_TRUNCATION = 0x00000004,
  USN_REASON_NAMED_DATA_OVERWRITE = 0x00000010,
  USN_REASON_NAMED_DATA_EXTEND = 0x00000020,
  USN_REASON_NAMED_DATA_TRUNCATION = 0x00000040,
  USN_REASON_FILE_CREATE = 0x00000100,
  USN_REASON_FILE_DELETE = 0x00000200,
  USN_REASON_SECURITY_CHANGE = 0x00000800,
  USN_REASON_RENAME_OLD_NAME = 0x00001000,
  USN_REASON_RENAME_NEW_NAME = 0x00002000,
  USN_REASON_BASIC_INFO_CHANGE = 0x00008000,
  USN_REASON_HARD_LINK_CHANGE = 0x00010000,
  USN_REASON_REPARSE_POINT_CHANGE = 0x00100000,
  USN_REASON_CLOSE = 0x80000000,
};

enum : uint32_t { USN_DELETE_FLAG_DELETE = 1, USN_DELETE_FLAG_NOTIFY = 2 };

#pragma pack(push, 1)
struct USN_JOURNAL_DATA_V1 {
  uint64_t UsnJournalID;
  int64_t FirstUsn;
  int64_t NextUsn;
  int64_t LowestValidUsn;
  int64_t MaxUsn;
  uint64_t MaximumSize;
  uint64_t AllocationDelta;
  uint16_t MinSupportedMajorVersion;
  uint16_t MaxSupportedMajorVersion;
  uint32_t Padding;  // the record is 8-aligned on Windows
};
static_assert(sizeof(USN_JOURNAL_DATA_V1) == 64, "journal data V1 is 64 bytes");
static_assert(offsetof(USN_JOURNAL_DATA_V1, MinSupportedMajorVersion) == 56, "V0 ends at 56");

struct READ_USN_JOURNAL_DATA_V1 {
  int64_t StartUsn;
  uint32_t ReasonMask;
  uint32_t ReturnOnlyOnClose;
  uint64_t Timeout;
  uint64_t BytesToWaitFor;
  uint64_t UsnJournalID;
  uint16_t MinMajorVersion;
  uint16_t MaxMajorVersion;
  uint32_t Padding;
};
static_assert(offsetof(READ_USN_JOURNAL_DATA_V1, MinMajorVersion) == 40, "V0 ends at 40");
static_assert(sizeof(READ_USN_JOURNAL_DATA_V1) == 48, "read data V1 is 48 bytes");

struct CREATE_USN_JOURNAL_DATA {
  uint64_t MaximumSize;
  uint64_t AllocationDelta;
};
static_assert(sizeof(CREATE_USN_JOURNAL_DATA) == 16, "create data is 16 bytes");

struct DELETE_USN_JOURNAL_DATA {
  uint64_t UsnJournalID;
  uint32_t DeleteFlags;
  uint32_t Padding;
};
static_assert(sizeof(DELETE_USN_JOURNAL_DATA) == 16, "delete data is 16 bytes");

struct USN_RECORD_V2 {
  uint32_t RecordLength;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint64_t FileReferenceNumber;
  uint64_t ParentFileReferenceNumber;
  int64_t Usn;
  int64_t TimeStamp;
  uint32_t Reason;
  uint32_t SourceInfo;
  uint32_t SecurityId;
  uint32_t FileAttributes;
  uint16_t FileNameLength;  // bytes
  uint16_t FileNameOffset;
  char16_t FileName[1];
};
static_assert(offsetof(USN_RECORD_V2, Usn) == 24, "V2 USN at 24");
static_assert(offsetof(USN_RECORD_V2, Reason) == 40, "V2 reason at 40");
static_assert(offsetof(USN_RECORD_V2, FileAttributes) == 52, "V2 attributes at 52");
static_assert(offsetof(USN_RECORD_V2, FileName) == 60, "V2 name at 60");

struct USN_RECORD_V3 {
  uint32_t RecordLength;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint8_t FileReferenceNumber[16];
  uint8_t ParentFileReferenceNumber[16];
  int64_t Usn;
  int64_t TimeStamp;
  uint32_t Reason;
  uint32_t SourceInfo;
  uint32_t SecurityId;
  uint32_t FileAttributes;
  uint16_t FileNameLength;
  uint16_t FileNameOffset;
  char16_t FileName[1];
};
static_assert(offsetof(USN_RECORD_V3, ParentFileReferenceNumber) == 24, "V3 parent at 24");
static_assert(offsetof(USN_RECORD_V3, Usn) == 40, "V3 USN at 40");
static_assert(offsetof(USN_RECORD_V3, Reason) == 56, "V3 reason at 56");
static_assert(offsetof(USN_RECORD_V3, FileAttributes) == 68, "V3 attributes at 68");
static_assert(offsetof(USN_RECORD_V3, FileName) == 76, "V3 name at 76");
#pragma pack(pop)

// The fixed part of each record version (the name follows).
constexpr uint32_t kUsnRecordV2Fixed = 60, kUsnRecordV3Fixed = 76;

// True for the four journal controls.
bool IsJournalControl(uint32_t code);

// Serves a journal control on a volume's device (snapshot 0) or on the
// device of its snapshot N, as DeviceIoControl: true with *returned the
// output's length, false with the thread's last error set.
//   QUERY  ERROR_JOURNAL_NOT_ACTIVE without a journal,
//          ERROR_JOURNAL_DELETE_IN_PROGRESS at the first query after a
//          delete without USN_DELETE_FLAG_NOTIFY; a 56-byte output gets
//          the V0 record. The live device catches up first while the
//          volume has no snapshot.
//   CREATE a new journal (new id, its first listing made by a walk) or
//          new limits for the one there.
//   READ   records from StartUsn (the first record at or after it) whose
//          reasons meet the mask, after the 8-byte USN to go on from;
//          version 3 records only for a 48-byte request whose
//          MaxMajorVersion is 3 or more. ERROR_JOURNAL_ENTRY_DELETED below
//          the first USN, ERROR_INVALID_PARAMETER for another journal id
//          or a start past the next USN, ERROR_INSUFFICIENT_BUFFER when
//          not even the first record fits. A record that does not walk
//          (a crafted one) is handed over raw with the rest that fits.
//   DELETE removes the journal (ERROR_INVALID_PARAMETER for another id).
// A snapshot device serves QUERY and READ of the journal as its
// catch-up left it; CREATE and DELETE give ERROR_WRITE_PROTECT. The host
// root and volumes of another file system than NTFS or ReFS (machine.ini's
// fs=) keep no journal: ERROR_INVALID_FUNCTION.
bool JournalControl(const MachineVolume& volume, uint32_t snapshot, uint32_t code, const void* in,
                    uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);

// The catch-up that follows a snapshot: one walk of its root, its records
// stamped just before the snapshot's creation time. A volume without a
// journal is left as it is.
void CatchUpJournalAtSnapshot(const MachineVolume& volume, const Snapshot& snapshot);

// Opens the entry with file id (8 or 16 bytes, the low 8 the inode)
// relative to a volume or snapshot device handle, through the listing of
// that journal (a snapshot's own), as NtCreateFile with
// FILE_OPEN_BY_FILE_ID does. STATUS_INVALID_PARAMETER for an id the
// listing does not hold or whose entry is gone, STATUS_INVALID_HANDLE for
// a root that is no volume device.
int32_t OpenFileByJournalId(HANDLE root, const void* id, uint32_t idBytes, HANDLE* file);

// The state and records files of a volume's journal (for tests).
std::string JournalStatePath(const MachineVolume& volume);
std::string JournalRecordsPath(const MachineVolume& volume);

// Test seam: while set, a catch-up walk fails at each folder for which
// refuse(host path) is true, as an unreadable folder does.
void SetJournalWalkRefusal(std::function<bool(const std::string& hostDir)> refuse);

}  // namespace platform
