// The change journal of a volume: open the volume for journal controls,
// query, create or grow the journal, read its records in ranges (on the
// calling thread or on worker threads sharing one reader) and turn a record
// into the path of the file it names.
//
// Errors are TQ::YError: Win32 failures of the controls (CRITICAL, the
// Win32 error, Win32; GetOriginalCcode 1179 when the volume has no journal),
// and 12011 (CRITICAL) for answers that cannot be right: a read of fewer
// than 8 bytes, a record that does not walk (length 0, below its version's
// fixed part, past the chunk, or a name past the record), a record that is
// not the one asked for, a journal beyond its 4 GB limit. Every function is
// safe from any thread; a path buffer is one caller's at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/usn_journal.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_handle.h"

namespace TQ {
namespace YUsnJournal {

typedef platform::USN_JOURNAL_DATA_V1 UsnJournalData;
typedef platform::READ_USN_JOURNAL_DATA_V1 ReadUsnJournalData;

// The range to iterate: [start, end) of one journal.
struct UsnQuery {
  uint64_t journalId;
  int64_t startUsn;
  int64_t endUsn;
};

// A file reference widened to 128 bits (a version 2 reference in the low
// half), with the major version of the record it came from.
struct UsnFileReferenceNumber {
  uint64_t low = 0;
  uint64_t high = 0;
  uint32_t majorVersion = 2;
};

// One raw record inside a read buffer (V2 or V3 by MajorVersion); valid
// while the buffer is.
class UsnRecord {
 public:
  UsnRecord() = default;
  explicit UsnRecord(const uint8_t* record) : m_record(record) {}

  const uint8_t* Get() const { return m_record; }
  bool IsV3() const;
  uint32_t GetRecordLength() const;
  uint16_t GetMajorVersion() const;
  UsnFileReferenceNumber GetFileReferenceNumber() const;
  UsnFileReferenceNumber GetParentFileReferenceNumber() const;
  int64_t GetUsn() const;
  int64_t GetTimeStamp() const;
  uint32_t GetReason() const;
  uint32_t GetFileAttributes() const;
  // The name in bytes and where it lies (UTF-16, no terminator).
  uint16_t GetFileNameLength() const;
  const char16_t* GetFileName() const;

 private:
  const uint8_t* m_record = nullptr;
};

// The volume device, read-only or read-write. Throws (USN, the Win32 error)
// with the path as information.
YWinUtil::YWinHandle OpenVolumeForJournaling(const YVolume& volume, bool readWrite);
// FSCTL_QUERY_USN_JOURNAL; the 56-byte record below OS version 0x602
// (versions then 2 and 2).
UsnJournalData GetJournalData(const YVolume& volume);
// Creates the journal or sets its limits; maximumSize 0 is 0.05 % of the
// volume, both sizes rounded down to whole clusters.
void CreateJournal(const YVolume& volume, uint64_t maximumSize);
// Doubles the maximum size up to 4 GB: at 4 GB only a CRITICAL line, above
// it 12011.
void ExpandJournalSize(const YVolume& volume);
// TimeStamp of the record with that USN; 12011 when there is none or the
// first record at usn has another USN.
FILETIME GetJournalRecordTimestamp(const YVolume& volume, int64_t usn);
// Reads the next chunk after read.StartUsn into buffer: true with [first,
// end) the chunk's records and StartUsn moved on; false when the journal
// has no more (StartUsn unchanged).
bool ReadJournalRecords(void* volume, ReadUsnJournalData& read, uint8_t* buffer, uint32_t size,
                        UsnRecord& first, UsnRecord& end);
// Calls callback for every record of [query.startUsn, query.endUsn) that
// meets reasonMask, on threads workers (the caller's own below two);
// returns how many it handed over. With workers the callback is called
// concurrently and a worker's first error (status not 0) is thrown once
// every worker has ended.
size_t IterateJournalRecords(const YVolume& volume, const UsnQuery& query, uint32_t reasonMask,
                             const std::function<void(const UsnRecord&)>& callback, size_t threads);
// The volume-relative path ("\dir\name") of a file reference, pointing
// into buffer, and its link count; NULL when the id does not exist.
const char16_t* GetPathFromFileReferenceNumber(void* volume,
                                               const UsnFileReferenceNumber& reference,
                                               YHeapPtr<unsigned char>& buffer, uint32_t& links);
// FILE_ALL_INFORMATION of a file reference into buffer (name terminated);
// false when it cannot be opened.
bool StatFileRefrence(void* volume, const UsnFileReferenceNumber& reference,
                      YHeapPtr<unsigned char>& buffer);
// The path of the file a record names (its parent's path and its name for
// deletes, renames' old names, link and reparse changes); NULL for a file
// gone since and for NTFS's reserved names.
const char16_t* GetPathFromUsnRecord(void* volume, const UsnRecord& record,
                                     YHeapPtr<unsigned char>& buffer, uint32_t& links);
// The same as UTF-8 in path (empty when none), with StatFileRefrence.
void StatUsnRecord(void* volume, const UsnRecord& record, YHeapPtr<unsigned char>& buffer,
                   YString& path, uint32_t& links);
// Whether a volume-relative path is one of NTFS's own files.
bool IsReservedNtfsPath(const char16_t* path);

}  // namespace YUsnJournal
}  // namespace TQ
