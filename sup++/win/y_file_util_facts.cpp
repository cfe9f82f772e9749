// File facts through TQ::YFileUtil: attributes, existence, times, file ids,
// parents, sizes, compression and sparseness.
#include <utf8.h>

#include <cstring>

#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/reparse_data.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/nt_records.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_nt_api.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {
namespace {

// Answers questions about files and changes a few of their properties, given either a path or an
// open handle. Path forms turn the path into its system form or open the entry, then hand over to
// the handle form of the same name where there is one, so the reading or setting is written once.
// Existence tests rest on the attribute reads, where 0xFFFFFFFF stands for "could not be read" and
// has to be ruled out before a bit is tested. File ids come from a query on the containing folder
// first, and from opening the entry itself when that gives no answer.
const YString kSep("\\");
const uint32_t kDirectoryQueryBuffer = 32856;
const uint16_t kCompressionFormatDefault = 1;

// The fields of a FileIdFullDirectoryInformation entry that are read.
const size_t kAllocationSizeAt = 48;
// The id is eight bytes wide and aligned to eight, so it starts at 72 although the fields before
// it end at 68.
const size_t kFileIdAt = 72;

// FindFirstFileExW of the exact-case test (the directory matches names
// without case, as a default Windows system does): the entry's attributes when its
// name equals the last component as written, else 0xFFFFFFFF.
uint32_t ExactCaseAttributes(const YString& path) {
  // A trailing separator would leave no last component to compare: "C:\Dir\" is searched as
  // "C:\Dir" and its found name held against "Dir".
  const YString trimmed = YUtil::RemovePathSep(path, kSep);
  HANDLE search = nullptr;
  WIN32_FIND_DATAW data;
  if (platform::Files()->FindFirst(MakeSystemPath(trimmed), &search, &data) != ERROR_SUCCESS)
    return INVALID_FILE_ATTRIBUTES;
  // One match is enough, and its data is already copied out, so the search is closed before either
  // result is returned.
  platform::Files()->FindClose(search);
  std::string found;
  const char16_t* name = data.cFileName;
  utf8::utf16to8(name, name + std::char_traits<char16_t>::length(name), std::back_inserter(found));
  // Byte for byte, so "Readme.txt" on disk does not answer for "README.TXT". An 8.3 alias fails
  // too, because the search reports the long name.
  return found == YUtil::GetFileFromPath(trimmed, kSep) ? data.dwFileAttributes
                                                        : INVALID_FILE_ATTRIBUTES;
}

uint64_t Ticks(const FILETIME& time) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined. High 1
  // and low 5 give 4294967301.
  return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

uint32_t GetFileAttributesNoException(const YString& path) {
  uint32_t attributes = INVALID_FILE_ATTRIBUTES;
  if (platform::Files()->GetAttributes(MakeSystemPath(path), &attributes) != ERROR_SUCCESS)
    return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

uint32_t GetFileAttributesW(const YString& path) {
  const YString systemPath = MakeSystemPath(path);
  // The system form is kept in a variable because the error carries it as well.
  uint32_t attributes = INVALID_FILE_ATTRIBUTES;
  const uint32_t error = platform::Files()->GetAttributes(systemPath, &attributes);
  if (error != ERROR_SUCCESS)
    RaiseWin32(SUP_EXC, error, true, __LINE__, "TQ::YFileUtil::GetFileAttributesW",
               systemPath.c_str());
  return attributes;
}

void SetAttributes(const YString& path, uint32_t attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES)
    Msg(CRITICAL, "Setting Invalid File Attributes on File: %s", path.c_str());
  const uint32_t error = platform::Files()->SetAttributes(MakeSystemPath(path), attributes);
  if (error != ERROR_SUCCESS)
    RaiseWin32(SUP_EXC, error, false, __LINE__, "TQ::YFileUtil::SetAttributes");
}

void RemoveReadOnlyBit(const YString& path) {
  // Setting replaces the whole attribute set, so the current one is read first: 0x21 becomes 0x20.
  // The throwing read matters here, since a failure value of 0xFFFFFFFF would be masked to
  // 0xFFFFFFFE and slip past the check in SetAttributes.
  SetAttributes(path, GetFileAttributesW(path) & ~uint32_t(FILE_ATTRIBUTE_READONLY));
}

void AddReadOnlyBit(const YString& path) {
  SetAttributes(path, GetFileAttributesW(path) | FILE_ATTRIBUTE_READONLY);
}

// True for folders as well as files; GetParentPath and the deletes rely on that.
bool DoesFileExist(const YString& path) {
  return GetFileAttributesNoException(path) != INVALID_FILE_ATTRIBUTES;
}

bool DoesDirExist(const YString& path) {
  const uint32_t attributes = GetFileAttributesNoException(path);
  // The failure value has every bit set, the directory bit included, so without the first test a
  // missing entry would count as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

PathExistence DoesPathExistCaseSensitive(const YString& path) {
  const uint32_t attributes = ExactCaseAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathNotFound;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathIsDirectory : PathIsFile;
}

bool DoesDirExistCaseSensitive(const YString& path) {
  return DoesPathExistCaseSensitive(path) == PathIsDirectory;
}

bool DoesFileExistCaseSensitive(const YString& path) {
  // A folder of that exact name satisfies this too, in line with DoesFileExist.
  return DoesPathExistCaseSensitive(path) != PathNotFound;
}

void GetFileTime(HANDLE file, uint64_t& creation, uint64_t& lastAccess, uint64_t& lastWrite) {
  platform::BY_HANDLE_FILE_INFORMATION info;
  platform::EntryTimes times;
  const uint32_t error = platform::ReadHandleFacts(file, &info, &times);
  // On failure the caller's three values are left as they were.
  if (error != ERROR_SUCCESS) {
    RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::GetFileTime");
    return;
  }
  creation = Ticks(info.ftCreationTime);
  lastAccess = Ticks(info.ftLastAccessTime);
  lastWrite = Ticks(info.ftLastWriteTime);
}

void GetFileTime(const YString& path, uint64_t& creation, uint64_t& lastAccess,
                 uint64_t& lastWrite) {
  const YWinUtil::YWinHandle file(OpenForBackupRead(path));
  GetFileTime(file.Value(), creation, lastAccess, lastWrite);
}

void SetFileTime(HANDLE file, const uint64_t& creation, const uint64_t& lastAccess,
                 const uint64_t& lastWrite) {
  // A null pointer tells the setter to skip that time, so a caller can change the last write time
  // alone by passing 0 for the other two.
  const uint32_t error = platform::SetHandleTimes(file, creation ? &creation : nullptr,
                                                  lastAccess ? &lastAccess : nullptr,
                                                  lastWrite ? &lastWrite : nullptr);
  if (error != ERROR_SUCCESS)
    RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::SetFileTime");
}

void SetFileTime(const YString& path, const uint64_t& creation, const uint64_t& lastAccess,
                 const uint64_t& lastWrite) {
  // An existing entry only: a time set must not bring back a deleted file.
  const YWinUtil::YWinHandle file(OpenExistingForWrite(path, "TQ::YFileUtil::SetFileTime"));
  SetFileTime(file.Value(), creation, lastAccess, lastWrite);
}

void GetFileTimesFromHandle(void* file, _FILE_BASIC_INFORMATION& info) {
  YNtApi api;
  _IO_STATUS_BLOCK status = {};
  const int32_t result =
      api.NtQueryInformationFile(file, &status, &info, sizeof info, FileBasicInformation);
  // Only negative statuses are failures. The cast to unsigned keeps the usual form in the text:
  // -1073741816 is shown as C0000008.
  if (result < 0) {
    const YString text =
        "NtQueryInformationFile failed: " + YUtil::NumberToString(uint32_t(result), true);
    YRaiseInfo(CRITICAL, SVC_OS_FAILURE, YERROR_KIND_STATUS, __LINE__, kFileUtilSource,
               "TQ::YFileUtil::GetFileTimesFromHandle", text.c_str());
  }
}

// Asks the folder for the one entry with this name, which yields id and allocation size without
// opening the file. Without a usable handle, with an empty last component or after a refused
// query, the entry itself is opened instead.
uint64_t GetFileInode(HANDLE directory, const YString& path, uint64_t* allocation) {
  const YString name = YUtil::GetFileFromPath(path, kSep);
  if (directory != INVALID_HANDLE_VALUE && !name.empty()) {
    YNtApi api;
    YHeapPtr<unsigned char> buffer(kDirectoryQueryBuffer, "Sup++: Directory query buffer");
    unsigned char* data = buffer;
    std::u16string wide;
    utf8::utf8to16(name.begin(), name.end(), std::back_inserter(wide));
    _UNICODE_STRING fileName;
    // Length counts bytes, not characters, and no terminator: "a.txt" gives 10. The name was
    // checked to be non-empty above, so taking the address of its first unit is valid.
    fileName.Length = uint16_t(wide.size() * 2);
    fileName.MaximumLength = fileName.Length;
    fileName.Buffer = &wide[0];
    _IO_STATUS_BLOCK status = {};
    // One entry is requested and the scan is not restarted. Windows keeps the name filter of the
    // first query on a handle, which is why the handle must be fresh; a later name would still be
    // matched against the old filter.
    const int32_t result = api.ZwQueryDirectoryFile(
        directory, nullptr, nullptr, nullptr, &status, data, kDirectoryQueryBuffer,
        FileIdFullDirectoryInformation, 1, &fileName, 0);
    if (result >= 0) {
      if (allocation) *allocation = platform::Get64(data + kAllocationSizeAt);
      return platform::Get64(data + kFileIdAt);
    }
  }
  return YBackupFile(3, path, 1).GetInode();
}

uint64_t GetFileInode(const YString& path, uint64_t* allocation) {
  const YString directory = YUtil::RemoveFileFromPath(path, kSep);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Backup semantics are needed to open a folder at all. A failed open is not reported: the
  // invalid handle sends the call below straight to its fallback.
  if (platform::Files()->CreateFile(
          MakeSystemPath(directory), 0x1, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
          platform::OPEN_EXISTING, platform::FILE_FLAG_BACKUP_SEMANTICS, &handle) != ERROR_SUCCESS)
    handle = INVALID_HANDLE_VALUE;
  const YWinUtil::YWinHandle owner(handle);
  return GetFileInode(handle, path, allocation);
}

YString GetParentPath(const YString& path) {
  // The separator is taken off first so that "C:\a\b\" gives "C:\a\" and not the folder itself.
  const YString parent = YUtil::RemoveFileFromPath(YUtil::RemovePathSep(path, kSep), kSep);
  // Traced before the existence test, so the line also shows a parent that is then reported as
  // empty.
  if (ClassTraceOn(FILE_UTIL))
    Msg(FILE_UTIL, "Got parent path from path %s %s", parent.c_str(), path.c_str());
  return DoesFileExist(parent) ? parent : YString();
}

uint64_t GetParentInode(const YString& path) {
  const YString parent = GetParentPath(path);
  // An empty parent must stop here, before a lookup with no path. The allocation size is not
  // wanted, hence the null.
  return parent.empty() ? 0 : GetFileInode(parent, nullptr);
}

uint64_t GetFileSize(const YString& path) {
  // The handle is held by an owner object, so it is also released when the size query throws.
  const YWinUtil::YWinHandle file(OpenForBackupRead(path));
  uint64_t size = 0;
  const uint32_t error = platform::Files()->GetFileSize(file.Value(), &size);
  if (error != ERROR_SUCCESS)
    RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::GetFileSize");
  return size;
}

void SetFileCompressed(HANDLE file) {
  // The control takes the format through a pointer to a 16-bit value, so it needs a variable of
  // exactly that width.
  uint16_t format = kCompressionFormatDefault;
  uint32_t returned = 0;
  platform::DeviceIoControl(file, platform::FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr,
                            0, &returned);
}

void SetFileCompressed(const YString& path) {
  // An existing entry only, as SetFileTime.
  const YWinUtil::YWinHandle file(OpenExistingForWrite(path, "TQ::YFileUtil::SetFileCompressed"));
  SetFileCompressed(file.Value());
}

void SetFileSparse(HANDLE file) {
  uint32_t returned = 0;
  // Without an input buffer Windows takes this control as a request to make the file sparse.
  platform::DeviceIoControl(file, platform::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned);
}

}  // namespace YFileUtil
}  // namespace TQ
