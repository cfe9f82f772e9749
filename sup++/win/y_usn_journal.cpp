/*
 * Reads a volume's change journal and turns its records into file paths. The reading functions
 * open the volume through OpenVolumeForJournaling, query the record versions the journal supports
 * and then call ReadJournalRecords, which moves StartUsn on with each chunk. An iteration keeps
 * that one StartUsn under a mutex, so workers take turns reading chunks but walk them and run the
 * callback outside the lock. The path functions form a second chain: open a file by its reference,
 * let QueryAll fill the caller's buffer and, where the record calls for it, let AppendRecordName
 * extend the parent's path in place.
 */
#include "sup++/win/y_usn_journal.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/access_rights.h"
#include "platform/create_file.h"
#include "platform/file_system.h"
#include "sup++/core/y_raise.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_thread_group.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/nt_records.h"
#include "sup++/win/win_ioctl.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/os_version.h"
#include "sup/core/qword.h"
#include "sup/thread/thread.h"

namespace TQ {
namespace YUsnJournal {
namespace {

const char kFile[] = "sup++\\win\\YUsnJournal";
constexpr uint32_t kBadAnswer = 12011;
constexpr uint32_t kErrnoKind = 3;           // the C run-time's errno
constexpr uint32_t kRangeError = 34;         // ERANGE of the Windows C run-time
constexpr uint64_t kLimit = 0x100000000ull;  // 4 GB
// Eight bytes for the next USN that leads each answer, plus 0x50000 (327,680) bytes for records.
// Each worker allocates one buffer of this size.
constexpr uint32_t kWorkerBuffer = 0x50008;
constexpr uint32_t kFixedAllInformation = 102;  // FILE_ALL_INFORMATION's fixed part and a NUL
// Byte offsets into FILE_ALL_INFORMATION: the link count at 56, the name's length in bytes at 96
// and, directly behind it, the name itself at 100.
constexpr uint32_t kNameAt = 100, kNameLengthAt = 96, kLinksAt = 56;
// GetPathFromFileReferenceNumber takes this status to mean that the id no longer exists and
// answers NULL; other failures to open raise there.
constexpr int32_t kStatusInvalidParameter = int32_t(0xC000000D);
// With these reasons the record's own reference may not lead back to the recorded name. A deleted
// file has no id left, a renamed one answers with its new name, and a file with several links may
// answer with another of them. The path is therefore built from the parent and the name stored in
// the record.
constexpr uint32_t kReasonsByParent =
    platform::USN_REASON_FILE_DELETE | platform::USN_REASON_RENAME_OLD_NAME |
    platform::USN_REASON_HARD_LINK_CHANGE | platform::USN_REASON_REPARSE_POINT_CHANGE;

// Copies the value out because a record's address need not suit T's alignment. Nothing is checked
// here: the caller must know that offset plus sizeof(T) lies inside the record.
template <typename T>
T Field(const uint8_t* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// From 0x602 on the controls take the longer V1 structures: 64 bytes instead of 56 for the query
// and 48 instead of 40 for the read.
bool NewControls() { return SvcGetOSVersion() >= 0x602; }

std::string Where(const YVolume& volume) {
  return std::string("Volume ") + volume.GetPrimaryMountPath().c_str();
}

// The bytes of a walkable record at p, of at most avail bytes; 0 when it
// does not walk.
uint32_t WalkableLength(const uint8_t* p, size_t avail) {
  // The length and the major version lie in the first eight bytes, so fewer cannot even be judged.
  if (avail < 8) return 0;
  const uint32_t length = Field<uint32_t>(p, 0);
  // Any version but 3 is measured as version 2, the same choice the UsnRecord getters make.
  const bool v3 = Field<uint16_t>(p, 4) == 3;
  const uint32_t fixed = v3 ? platform::kUsnRecordV3Fixed : platform::kUsnRecordV2Fixed;
  // This must come before the name fields are read: it proves that the whole fixed part lies
  // within the chunk. Refusing length 0 also keeps Worker's loop from standing still on one
  // record.
  if (length == 0 || length < fixed || length > avail) return 0;
  // The fixed part ends with the name's length and then its offset, 16 bits each. The sum is
  // formed in 32 bits, so two large values (at most 65535 + 65535 = 131070) cannot wrap round to a
  // small one that would pass.
  const uint32_t nameEnd = uint32_t(Field<uint16_t>(p, fixed - 2)) + Field<uint16_t>(p, fixed - 4);
  return nameEnd <= length ? length : 0;
}

[[noreturn]] void BadRecord(int line, const char* function) {
  YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, line, kFile, function,
             "FSCTL_READ_USN_JOURNAL returned a record that does not fit its chunk");
}

// The path functions need room for FILE_ALL_INFORMATION's fixed part, a
// name and its terminator.
void CheckBuffer(const YHeapPtr<unsigned char>& buffer, const char* function) {
  // Demands 104 bytes, room for one name unit besides the terminator. It also keeps the unsigned
  // subtractions of kFixedAllInformation in QueryAll and AppendRecordName from wrapping, so it has
  // to run before them.
  if (buffer.Size() < kFixedAllInformation + 2)
    YRaise(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, kFile, function);
}

// Opens a file by reference relative to the volume handle; the NT status.
int32_t OpenByReference(void* volume, const UsnFileReferenceNumber& reference, HANDLE* file) {
  // The reference itself serves as the file's name: its raw bytes are passed as the Buffer of the
  // UNICODE_STRING, not as text. Length counts bytes, so a version 2 reference passes just the low
  // 8 and a version 3 reference all 16.
  uint8_t id[16];
  std::memcpy(id, &reference.low, 8);
  std::memcpy(id + 8, &reference.high, 8);
  _UNICODE_STRING name;
  name.Length = name.MaximumLength = reference.majorVersion == 3 ? 16 : 8;
  name.Buffer = reinterpret_cast<char16_t*>(id);
  _OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = volume;
  attributes.ObjectName = &name;
  attributes.Attributes = 0x40;  // OBJ_CASE_INSENSITIVE
  _IO_STATUS_BLOCK status{};
  return SvcGetGlobal()->GetNtApi().NtCreateFile(file, 0x120089, &attributes, &status, nullptr, 0,
                                                 3, 1, 0x6000, nullptr, 0);
}

// FILE_ALL_INFORMATION of an open file into buffer, its name terminated.
void QueryAll(HANDLE file, YHeapPtr<unsigned char>& buffer, const char* function) {
  // Closes the file on failure before raising, so callers close it only after a normal return. Two
  // bytes of the buffer are held back from the system for the terminator.
  _IO_STATUS_BLOCK status{};
  const int32_t result = SvcGetGlobal()->GetNtApi().NtQueryInformationFile(
      file, &status, buffer.GetVoidPtr(), buffer.Size() - 2,
      static_cast<_FILE_INFORMATION_CLASS>(18));
  const uint8_t* b = static_cast<const uint8_t*>(buffer.GetVoidPtr());
  const uint32_t nameLength = result >= 0 ? Field<uint32_t>(b, kNameLengthAt) : 0;
  // The name may take Size() - 102 bytes at most. A 1,024-byte buffer thus allows 922, and the
  // terminator then goes to offset 100 + 922 = 1022, the last two bytes.
  if (result < 0 || nameLength == 0 || nameLength > buffer.Size() - kFixedAllInformation) {
    SvcGetGlobal()->GetNtApi().NtClose(file);
    YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile, function,
               ("NtQueryInformationFile failed: " +
                std::string(YUtil::NumberToString(uint32_t(result), true).c_str()))
                   .c_str());
  }
  std::memset(static_cast<uint8_t*>(buffer.GetVoidPtr()) + kNameAt + nameLength, 0, 2);
}

char16_t* NameOf(YHeapPtr<unsigned char>& buffer) {
  return reinterpret_cast<char16_t*>(static_cast<uint8_t*>(buffer.GetVoidPtr()) + kNameAt);
}

uint32_t LinksOf(YHeapPtr<unsigned char>& buffer) {
  return Field<uint32_t>(static_cast<const uint8_t*>(buffer.GetVoidPtr()), kLinksAt);
}

// Appends "\" (unless there) and the record's name to the name in buffer.
void AppendRecordName(YHeapPtr<unsigned char>& buffer, const UsnRecord& record,
                      const char* function) {
  // Relies on QueryAll having terminated the name, since its length is found by scanning. The
  // buffer is edited in place, so a pointer from NameOf stays valid and shows the longer path.
  char16_t* path = NameOf(buffer);
  const size_t capacity = (buffer.Size() - kFixedAllInformation) / 2;
  size_t units = std::char_traits<char16_t>::length(path);
  const size_t nameUnits = record.GetFileNameLength() / 2;
  // A parent that is the volume's root already ends in a backslash: "\" and "a.txt" give "\a.txt",
  // while "\dir" gives "\dir\a.txt".
  const bool slash = units == 0 || path[units - 1] != u'\\';
  // Checked before anything is written, so a path that is too long leaves the buffer unchanged.
  // "\dir" with "a.txt" needs 4 + 1 + 5 = 10 units, and capacity must exceed that.
  if (units + (slash ? 1 : 0) + nameUnits >= capacity)
    YRaise(CRITICAL, kRangeError, kErrnoKind, __LINE__, kFile, function);
  if (slash) path[units++] = u'\\';
  std::memcpy(path + units, record.GetFileName(), nameUnits * 2);
  path[units + nameUnits] = 0;
}

bool TraceReserved(const char16_t* path) {
  if (!IsReservedNtfsPath(path)) return false;
  ClassTrace(USN_DETAIL, "",
             std::string("Filter skipping reserved NTFS path name: ") + YString(path).c_str());
  return true;
}

// The shared side of one iteration.
struct Iteration {
  // The mutex guards read, whose StartUsn is the shared position, and processed is raised
  // atomically. The other members are set before any worker starts and are not changed afterwards,
  // so they are read without the lock.
  HANDLE volume;
  ReadUsnJournalData read;
  YMutex mutex;
  uint32_t processed = 0;
  UsnQuery query;
  std::string where;
  const std::function<void(const UsnRecord&)>* callback;
};

// In floating point: a record's USN is not trusted before its walk, and
// no product of two USNs may overflow.
uint32_t Percent(int64_t at, int64_t start, int64_t end) {
  // An empty range counts as complete, which also avoids dividing by zero. Otherwise 2000 in the
  // range 1000 to 5000 gives 1000 * 100 / 4000 = 25.
  if (end == start) return 100;
  return uint32_t(int64_t((double(at) - double(start)) * 100.0 / (double(end) - double(start))));
}

// Runs until the shared position reaches the end of the range or the journal has no more records.
// The buffer belongs to this worker alone, so its records stay valid while other workers read
// their own chunks.
void Worker(Iteration& it, uint32_t number) {
  YHeapPtr<unsigned char> buffer(kWorkerBuffer, "USN record buffer");
  uint8_t* bytes = static_cast<uint8_t*>(buffer.GetVoidPtr());
  while (true) {
    UsnRecord first, end;
    {
      // The test, the read and the advance of StartUsn form one step under the lock; otherwise two
      // workers could fetch the same chunk. The lock ends with this block, so walking and
      // callbacks run in parallel.
      YMutex::YLock lock = it.mutex.Lock();
      if (it.read.StartUsn >= it.query.endUsn) return;
      if (!ReadJournalRecords(it.volume, it.read, bytes, kWorkerBuffer, first, end)) return;
    }
    if (ClassTraceOn(USN))
      ClassTrace(USN, "",
                 it.where + " thread " + std::to_string(number) + ": iteration is " +
                     std::to_string(Percent(first.GetUsn(), it.query.startUsn, it.query.endUsn)) +
                     "% complete, now at record " + std::to_string(first.GetUsn()) + " in [" +
                     std::to_string(it.query.startUsn) + ", " + std::to_string(it.query.endUsn) +
                     "].");
    // end marks the byte behind the last record and is not a record itself; only its address may
    // be used.
    for (const uint8_t* p = first.Get(); p < end.Get();) {
      const uint32_t length = WalkableLength(p, size_t(end.Get() - p));
      if (length == 0) BadRecord(__LINE__, "TQ::YUsnJournal::IterateJournalRecords");
      const UsnRecord record(p);
      // Records follow each other in rising USN order, so the first one at or past the end closes
      // the chunk. With an end of 5000 and records at 4800, 4900 and 5000, the callback gets two.
      if (record.GetUsn() >= it.query.endUsn) {
        // Nothing past the end is wanted: no further chunk either.
        YMutex::YLock lock = it.mutex.Lock();
        // The maximum keeps the shared position from moving back if another worker has already
        // read further. Once it is at the end or beyond, the check at the top of the loop stops
        // each worker.
        it.read.StartUsn = std::max(it.read.StartUsn, it.query.endUsn);
        break;
      }
      (*it.callback)(record);
      // Counted after the callback returns, so a record whose callback throws is not included.
      SvcAtomicInc(&it.processed);
      p += length;
    }
  }
}

}  // namespace

bool UsnRecord::IsV3() const { return GetMajorVersion() == 3; }
uint32_t UsnRecord::GetRecordLength() const { return Field<uint32_t>(m_record, 0); }
uint16_t UsnRecord::GetMajorVersion() const { return Field<uint16_t>(m_record, 4); }

// Version 2 holds a 64-bit reference, stored in low with high set to 0. The version is kept
// because OpenByReference derives the id's length from it.
UsnFileReferenceNumber UsnRecord::GetFileReferenceNumber() const {
  UsnFileReferenceNumber n;
  n.low = Field<uint64_t>(m_record, 8);
  n.high = IsV3() ? Field<uint64_t>(m_record, 16) : 0;
  n.majorVersion = IsV3() ? 3 : 2;
  return n;
}

UsnFileReferenceNumber UsnRecord::GetParentFileReferenceNumber() const {
  UsnFileReferenceNumber n;
  n.low = Field<uint64_t>(m_record, IsV3() ? 24 : 16);
  n.high = IsV3() ? Field<uint64_t>(m_record, 32) : 0;
  n.majorVersion = IsV3() ? 3 : 2;
  return n;
}

// Version 3 widens the file and the parent reference by 8 bytes each, so the fields behind them
// lie 16 bytes later: 24 becomes 40 here, and the getters below shift alike.
int64_t UsnRecord::GetUsn() const { return Field<int64_t>(m_record, IsV3() ? 40 : 24); }
int64_t UsnRecord::GetTimeStamp() const { return Field<int64_t>(m_record, IsV3() ? 48 : 32); }
uint32_t UsnRecord::GetReason() const { return Field<uint32_t>(m_record, IsV3() ? 56 : 40); }
uint32_t UsnRecord::GetFileAttributes() const {
  return Field<uint32_t>(m_record, IsV3() ? 68 : 52);
}
uint16_t UsnRecord::GetFileNameLength() const {
  return Field<uint16_t>(m_record, IsV3() ? 72 : 56);
}
const char16_t* UsnRecord::GetFileName() const {
  // The name's offset counts from the start of the record. It is not checked here, so the record
  // should have passed WalkableLength first.
  return reinterpret_cast<const char16_t*>(m_record + Field<uint16_t>(m_record, IsV3() ? 74 : 58));
}

YWinUtil::YWinHandle OpenVolumeForJournaling(const YVolume& volume, bool readWrite) {
  std::string path = static_cast<YString>(volume).c_str();
  // In Win32 a volume path with a trailing backslash means the root directory; without it, the
  // volume itself, which the journal controls need.
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (YGlobal* global = SvcGetGlobal()) {
    path = global->GetWinpeUtil().IsWinpeMode()
               ? global->GetWinpeUtil().MapWinpeRestorePath(path.c_str()).c_str()
               : YWinUtil::PrependLongPathPrefix(path.c_str()).c_str();
  }
  HANDLE handle = nullptr;
  // Sharing must allow writing, since other handles normally have a mounted volume open for
  // writing.
  const uint32_t error = platform::CreateFileW(
      path, readWrite ? platform::GENERIC_READ | platform::GENERIC_WRITE : platform::GENERIC_READ,
      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING, 0,
      &handle);
  if (error != 0)
    YRaiseInfo(USN, error, YERROR_KIND_WIN32, __LINE__, kFile,
               "TQ::YUsnJournal::OpenVolumeForJournaling", path.c_str());
  return YWinUtil::YWinHandle(handle);
}

UsnJournalData GetJournalData(const YVolume& volume) {
  UsnJournalData data{};
  // The 56-byte answer of older systems ends before these two fields, so they are set beforehand
  // and keep the value 2 there; the longer answer overwrites them.
  data.MinSupportedMajorVersion = data.MaxSupportedMajorVersion = 2;
  YWinUtil::YWinHandle handle = OpenVolumeForJournaling(volume, false);
  YWinUtil::IoctlOut(handle, platform::FSCTL_QUERY_USN_JOURNAL, &data, NewControls() ? 64 : 56);
  return data;
}

void CreateJournal(const YVolume& volume, uint64_t maximumSize) {
  if (maximumSize == 0) maximumSize = uint64_t(double(volume.GetVolumeSize()) * 0.0005);
  // A cluster size of 0 becomes 1, so the remainders below never divide by zero and leave the
  // sizes unrounded.
  const uint64_t cluster = volume.GetClusterSize() ? volume.GetClusterSize() : 1;
  // For a volume of 1 TiB the default is 549,755,813 bytes; with 4,096-byte clusters it drops to
  // 549,752,832. An eighth of that is 68,719,104, and the delta rounds down to 68,718,592.
  maximumSize -= maximumSize % cluster;
  uint64_t delta = uint64_t(double(maximumSize) * 0.125);
  delta -= delta % cluster;
  const std::string where = Where(volume);
  ClassTrace(USN, "", where + ": Creating USN journal");
  ClassTrace(USN, "",
             where + ": Journal maximum size: " + YUtil::ConvertToDisplaySize(maximumSize).c_str());
  ClassTrace(USN, "",
             where + ": Journal allocation delta: " + YUtil::ConvertToDisplaySize(delta).c_str());
  const platform::CREATE_USN_JOURNAL_DATA create{maximumSize, delta};
  YWinUtil::YWinHandle handle = OpenVolumeForJournaling(volume, true);
  // On a volume that already has a journal this control changes its sizes, which is what
  // ExpandJournalSize builds on.
  YWinUtil::IoctlIn(handle, platform::FSCTL_CREATE_USN_JOURNAL, &create, sizeof create);
}

void ExpandJournalSize(const YVolume& volume) {
  const uint64_t current = GetJournalData(volume).MaximumSize;
  const std::string where = Where(volume);
  if (current == kLimit) {
    ClassTrace(CRITICAL, "",
               where +
                   ": USN journal maximum size is already at the limit (4 GB); unable to "
                   "increase size.");
    return;
  }
  if (current > kLimit)
    YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::YUsnJournal::ExpandJournalSize",
               (std::string("USN journal size exceeds maximum limit (4 GB) on volume ") +
                volume.GetPrimaryMountPath().c_str())
                   .c_str());
  // current is below 4 GB here, so doubling it cannot overflow: 1 GB becomes 2 GB, while 3 GB is
  // cut from 6 to 4.
  const uint64_t grown = std::min(current * 2, kLimit);
  ClassTrace(USN, "",
             where + ": Expanding size of USN journal from " +
                 YUtil::ConvertToDisplaySize(current).c_str() + " to " +
                 YUtil::ConvertToDisplaySize(grown).c_str() + ".");
  CreateJournal(volume, grown);
}

FILETIME GetJournalRecordTimestamp(const YVolume& volume, int64_t usn) {
  // One handle serves both the query and the read, because the read has to name the journal by the
  // id that the query returns.
  YWinUtil::YWinHandle handle = OpenVolumeForJournaling(volume, false);
  UsnJournalData data{};
  data.MinSupportedMajorVersion = data.MaxSupportedMajorVersion = 2;
  YWinUtil::IoctlOut(handle, platform::FSCTL_QUERY_USN_JOURNAL, &data, NewControls() ? 64 : 56);
  ReadUsnJournalData read{};
  read.StartUsn = usn;
  // All reason bits are set so that the record asked for cannot be filtered out, whatever its
  // reason.
  read.ReasonMask = 0xFFFFFFFF;
  read.UsnJournalID = data.UsnJournalID;
  read.MinMajorVersion = data.MinSupportedMajorVersion;
  read.MaxMajorVersion = data.MaxSupportedMajorVersion;
  // One record is enough. The largest, version 3 with a name of 255 units, takes 76 + 510 bytes,
  // rounded up to 592, plus the 8 bytes of the leading USN.
  uint8_t buffer[1024];
  UsnRecord first, end;
  const std::string mount = volume.GetPrimaryMountPath().c_str();
  if (!ReadJournalRecords(handle, read, buffer, sizeof buffer, first, end))
    YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::YUsnJournal::GetJournalRecordTimestamp",
               ("Unable to read first journal record for volume " + mount).c_str());
  if (WalkableLength(first.Get(), size_t(end.Get() - first.Get())) == 0)
    BadRecord(__LINE__, "TQ::YUsnJournal::GetJournalRecordTimestamp");
  // Reading from a USN may yield a later record, so the one found has to carry exactly the USN
  // asked for.
  if (first.GetUsn() != usn)
    YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::YUsnJournal::GetJournalRecordTimestamp",
               ("Journal record does not match specified USN for volume " + mount).c_str());
  const int64_t stamp = first.GetTimeStamp();
  FILETIME time;
  time.dwLowDateTime = uint32_t(stamp);
  time.dwHighDateTime = uint32_t(uint64_t(stamp) >> 32);
  return time;
}

// An answer starts with the USN to continue from, followed by the records. With n = 208 the
// records fill bytes 8 to 207 and end points at 208. Callers that share read between threads must
// hold a lock around the call, and the records must still be walked with WalkableLength.
bool ReadJournalRecords(void* volume, ReadUsnJournalData& read, uint8_t* buffer, uint32_t size,
                        UsnRecord& first, UsnRecord& end) {
  const uint32_t n = YWinUtil::Ioctl(volume, platform::FSCTL_READ_USN_JOURNAL, &read,
                                     NewControls() ? 48 : 40, buffer, size);
  if (n > 8) {
    std::memcpy(&read.StartUsn, buffer, 8);
    first = UsnRecord(buffer + 8);
    end = UsnRecord(buffer + n);
    return true;
  }
  if (n == 8) {
    ClassTrace(USN, "", "FSCTL_READ_USN_JOURNAL returned no records");
    return false;
  }
  YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile,
             "TQ::YUsnJournal::ReadJournalRecords",
             ("FSCTL_READ_USN_JOURNAL succeeded, but data returned was of an unexpected length: " +
              std::to_string(n))
                 .c_str());
}

size_t IterateJournalRecords(const YVolume& volume, const UsnQuery& query, uint32_t reasonMask,
                             const std::function<void(const UsnRecord&)>& callback,
                             size_t threads) {
  YWinUtil::YWinHandle handle = OpenVolumeForJournaling(volume, false);
  UsnJournalData data{};
  data.MinSupportedMajorVersion = data.MaxSupportedMajorVersion = 2;
  YWinUtil::IoctlOut(handle, platform::FSCTL_QUERY_USN_JOURNAL, &data, NewControls() ? 64 : 56);
  Iteration it;
  it.volume = handle;
  // The fields left at zero matter: without a byte count to wait for, the read returns at the
  // journal's end instead of waiting for new records.
  it.read = ReadUsnJournalData{};
  it.read.StartUsn = query.startUsn;
  it.read.ReasonMask = reasonMask;
  // The id comes from the caller's query, not from the fresh data, because USNs have a meaning
  // only within the journal they were taken from. Only the version range is taken from data.
  it.read.UsnJournalID = query.journalId;
  it.read.MinMajorVersion = data.MinSupportedMajorVersion;
  it.read.MaxMajorVersion = data.MaxSupportedMajorVersion;
  it.query = query;
  it.where = Where(volume);
  it.callback = &callback;
  const uint64_t total = uint64_t(query.endUsn - query.startUsn);
  ClassTrace(USN, "",
             it.where + ": Iterating " + std::to_string(total) + " USN journal records using " +
                 std::to_string(threads) + " thread(s)");
  const uint32_t started = SvcGetTimeInMilliseconds();
  if (threads < 2) {
    Worker(it, 1);
  } else {
    YThreadGroup<std::shared_ptr<YThread>> group(YThreadGroup<std::shared_ptr<YThread>>::NO_LIMIT);
    for (size_t i = 0; i < threads; ++i) {
      const uint32_t number = uint32_t(i + 1);
      // The lambda holds a reference to it, a local of this function, so WaitForAll below has to
      // finish before the function returns. number is captured by value because each pass has its
      // own.
      group.AddThread(std::make_shared<YThread>([&it, number] { Worker(it, number); },
                                                YString("USN journal iterator")),
                      false);
    }
    group.StartAll();
    group.WaitForAll(0, true);
  }
  // Unsigned subtraction stays right across one wrap of the 32-bit count: from 0xFFFFFF00 to 0x100
  // gives 0x200, that is 512 ms.
  const uint32_t elapsed = SvcGetTimeInMilliseconds() - started;
  ClassTrace(USN, "",
             it.where + ": Finished iterating journal in: " +
                 YUtil::GetElapsedTimeDisplayString(elapsed / 1000).c_str());
  ClassTrace(USN, "",
             it.where + ": " + YUtil::ConvertToDisplayCount(it.processed).c_str() +
                 " records were processed out of a total of " +
                 YUtil::ConvertToDisplayCount(total).c_str() + " records (" +
                 std::to_string(total ? uint64_t(it.processed) * 100 / total : 100) + "%).");
  // The product is formed in 64 bits, as 32 would overflow beyond 4,294,967 records. 50,000
  // records in 2,000 ms give 25,000 per second; a run of 0 ms gets a fixed figure instead of a
  // division by zero.
  const uint64_t rate = elapsed ? uint64_t(it.processed) * 1000 / elapsed : 99999999;
  ClassTrace(USN, "",
             it.where + ": rate is " + std::to_string(rate) + " processed USN records per second.");
  return it.processed;
}

const char16_t* GetPathFromFileReferenceNumber(void* volume,
                                               const UsnFileReferenceNumber& reference,
                                               YHeapPtr<unsigned char>& buffer, uint32_t& links) {
  CheckBuffer(buffer, "TQ::YUsnJournal::GetPathFromFileReferenceNumber");
  HANDLE file = nullptr;
  const int32_t status = OpenByReference(volume, reference, &file);
  // links and the buffer's contents are left as they were in this case, so a caller must test the
  // result before using either.
  if (status == kStatusInvalidParameter) return nullptr;
  if (status < 0)
    YRaiseInfo(CRITICAL, kBadAnswer, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::YUsnJournal::GetPathFromFileReferenceNumber",
               ("NtCreateFile failed: " +
                std::string(YUtil::NumberToString(uint32_t(status), true).c_str()))
                   .c_str());
  QueryAll(file, buffer, "TQ::YUsnJournal::GetPathFromFileReferenceNumber");
  links = LinksOf(buffer);
  // The handle can go before the path is returned, since the path lies in the caller's buffer. The
  // next call with the same buffer overwrites it.
  SvcGetGlobal()->GetNtApi().NtClose(file);
  return NameOf(buffer);
}

bool StatFileRefrence(void* volume, const UsnFileReferenceNumber& reference,
                      YHeapPtr<unsigned char>& buffer) {
  CheckBuffer(buffer, "TQ::YUsnJournal::StatFileRefrence");
  HANDLE file = nullptr;
  // Any failure to open gives false here, whereas GetPathFromFileReferenceNumber raises for most.
  // A failed query after a successful open still raises from QueryAll.
  if (OpenByReference(volume, reference, &file) < 0) return false;
  QueryAll(file, buffer, "TQ::YUsnJournal::StatFileRefrence");
  SvcGetGlobal()->GetNtApi().NtClose(file);
  return true;
}

const char16_t* GetPathFromUsnRecord(void* volume, const UsnRecord& record,
                                     YHeapPtr<unsigned char>& buffer, uint32_t& links) {
  const char16_t* path = nullptr;
  if (!(record.GetReason() & kReasonsByParent)) {
    path = GetPathFromFileReferenceNumber(volume, record.GetFileReferenceNumber(), buffer, links);
  } else {
    path = GetPathFromFileReferenceNumber(volume, record.GetParentFileReferenceNumber(), buffer,
                                          links);
    // The count just read belongs to the parent directory, not to the file the record names.
    links = 0;
    if (path) AppendRecordName(buffer, record, "TQ::YUsnJournal::GetPathFromUsnRecord");
  }
  if (!path || TraceReserved(path)) return nullptr;
  return path;
}

void StatUsnRecord(void* volume, const UsnRecord& record, YHeapPtr<unsigned char>& buffer,
                   YString& path, uint32_t& links) {
  links = 0;
  path = YString();
  bool own = false;
  // Directories also go by their parent here, which GetPathFromUsnRecord does not do.
  const bool byParent = (record.GetReason() & kReasonsByParent) ||
                        (record.GetFileAttributes() & FILE_ATTRIBUTE_DIRECTORY);
  if (!byParent) {
    // An error while querying the file itself is swallowed, and the parent's path with the
    // record's name is used instead. An error while querying the parent is not caught and reaches
    // the caller.
    try {
      own = StatFileRefrence(volume, record.GetFileReferenceNumber(), buffer);
    } catch (...) {
      own = false;
    }
  }
  if (own) {
    links = LinksOf(buffer);
  } else {
    // If the parent is gone as well, path stays empty and links 0. Otherwise the buffer holds the
    // parent's information, with only the name extended, and links stays 0.
    if (!StatFileRefrence(volume, record.GetParentFileReferenceNumber(), buffer)) return;
    AppendRecordName(buffer, record, "TQ::YUsnJournal::StatUsnRecord");
  }
  if (TraceReserved(NameOf(buffer))) {
    links = 0;
    return;
  }
  path = YString(static_cast<const char16_t*>(NameOf(buffer)));
}

bool IsReservedNtfsPath(const char16_t* path) {
  static const char* const kReserved[] = {"\\$Mft",     "\\$MftMirr", "\\$LogFile", "\\$Volume",
                                          "\\$AttrDef", "\\$Bitmap",  "\\$Boot",    "\\$BadClus",
                                          "\\$Secure",  "\\$UpCase",  "\\$Extend"};
  // Tests for NULL first, and the second unit is read only when the first is a backslash, so an
  // empty path is not overrun. Names below the root fail here: "\dir\$Mft" has 'd' in second
  // place.
  if (!path || path[0] != u'\\' || path[1] != u'$') return false;
  for (const char* name : kReserved) {
    size_t i = 0;
    for (; name[i]; ++i) {
      char16_t c = path[i];
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
      char n = name[i];
      if (n >= 'A' && n <= 'Z') n = char(n + 32);
      // A path shorter than the name stops here at its terminator, which matches no character of
      // the name, so nothing behind it is read.
      if (c != char16_t(n)) break;
    }
    // Reaching the name's end means that the path begins with it, ignoring ASCII case.
    // "\$extend\$UsnJrnl" therefore counts through "\$Extend".
    if (!name[i]) return true;
  }
  return false;
}

}  // namespace YUsnJournal
}  // namespace TQ
