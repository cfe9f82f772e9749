/*
 * Serves native file calls from the host descriptors behind the handles and turns the outcome into
 * NTSTATUS values. Results pass through Done, which fills the caller's status block and returns
 * the same value. Queries on an open file read its descriptor directly, while a directory query
 * looks up one named entry, opens it through Files(), collects its facts and closes it before
 * filling the record. Inode numbers serve as file ids throughout, so ids from the different
 * queries can be compared. The one piece of state kept here is the switch that makes directory
 * queries fail.
 */
#include "platform/native_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/snapshots.h"
#include "platform/usn_journal.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// Atomic because it may be set while other threads are querying.
std::atomic<bool> g_refuseDirectoryQueries{false};

// Codes with the top bit set turn negative, which is how callers tell them from success:
// 0xC000000D becomes -1073741811.
int32_t Status(uint32_t value) { return static_cast<int32_t>(value); }

// The status block may be null; the return value then carries the result alone.
int32_t Done(NativeIoStatus* status, uint32_t value, uintptr_t information) {
  if (status) {
    status->Status = Status(value);
    status->Information = information;
  }
  return Status(value);
}

// The host entry of dir that the name finds: as written first, then without
// regard to case, as Windows matches names.
bool FindName(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  // lstat looks at a link itself, so a link whose target is missing is still found.
  if (lstat((dir + "/" + name).c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  return FindEntryWithoutCase(dir, name, found);
}

// FILE_ALL_INFORMATION of an open file; the name is its path below the
// root of its volume (or snapshot).
int32_t AllInformation(HANDLE file, NativeIoStatus* status, uint8_t* out, uint32_t length) {
  if (length < kFileAllInformationName) return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  // The fields not filled below, from the EA size to the alignment, stay zero.
  std::memset(out, 0, kFileAllInformationName);
  struct stat st;
  std::string host;
  if (GetFileInformation(file, FileBasicInfo, out, sizeof(FILE_BASIC_INFO)) != ERROR_SUCCESS ||
      GetFileInformation(file, FileStandardInfo, out + 40, sizeof(FILE_STANDARD_INFO)) !=
          ERROR_SUCCESS ||
      fstat(HostDescriptor(file), &st) != 0 ||
      HostPathOfDescriptor(HostDescriptor(file), &host) != ERROR_SUCCESS)
    return Done(status, STATUS_INVALID_HANDLE, 0);
  // The inode number, as in NativeFileInternalInformation and in the directory record's FileId.
  const uint64_t id = uint64_t(st.st_ino);
  std::memcpy(out + 64, &id, sizeof id);
  const std::string windows = ToWindowsPath(host);
  std::string name;
  // Dropping the drive letter and colon turns "C:\dir\a.txt" into "\dir\a.txt".
  if (windows.size() >= 2 && windows[1] == ':') {
    name = windows.substr(2);
  } else {
    // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN\..." or "\\?\Volume{...}\...".
    const size_t shadow = std::strlen(kShadowCopyDevicePrefix);
    // Skips the part that may hold backslashes of its own. If there is no "}", the position is
    // clamped to the length, and the search below finds nothing.
    const size_t after = windows.compare(0, shadow, kShadowCopyDevicePrefix) == 0
                             ? shadow
                             : std::min(windows.find('}'), windows.size());
    // For "\\?\Volume{...}\a" the search starts at the brace and the name is "\a"; for a shadow
    // copy it starts at the copy's number.
    const size_t root = windows.find('\\', after);
    name = root == std::string::npos ? "\\" : windows.substr(root);
  }
  // A bare "C:" leaves nothing after the cut and stands for the root.
  if (name.empty()) name = "\\";
  std::u16string wide;
  utf8::unchecked::utf8to16(name.begin(), name.end(), std::back_inserter(wide));
  // Holds the full length even when the name is cut below, so the caller can work out the buffer
  // it needs.
  const uint32_t bytes = uint32_t(wide.size() * 2);
  std::memcpy(out + 96, &bytes, 4);
  const uint32_t room = length - kFileAllInformationName;
  // Rounded down to whole UTF-16 units: with room for 7 bytes and a name of 20, 6 are copied.
  std::memcpy(out + kFileAllInformationName, wide.data(), std::min(room, bytes) & ~1u);
  if (bytes > room) return Done(status, STATUS_BUFFER_OVERFLOW, length);
  return Done(status, STATUS_SUCCESS, kFileAllInformationName + bytes);
}

}  // namespace

void RefuseDirectoryQueries(bool refuse) { g_refuseDirectoryQueries = refuse; }

int32_t NtQueryInformationFile(HANDLE file, NativeIoStatus* status, void* information,
                               uint32_t length, uint32_t infoClass) {
  if (!information) return Done(status, STATUS_INVALID_PARAMETER, 0);
  if (HostDescriptor(file) < 0) return Done(status, STATUS_INVALID_HANDLE, 0);
  switch (infoClass) {
    case NativeFileBasicInformation:
    case NativeFileStandardInformation: {
      const bool basic = infoClass == NativeFileBasicInformation;
      const uint32_t size = basic ? sizeof(FILE_BASIC_INFO) : sizeof(FILE_STANDARD_INFO);
      // A larger buffer is accepted; Information then reports the size of the structure, not of
      // the buffer.
      if (length < size) return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
      const uint32_t error =
          GetFileInformation(file, basic ? FileBasicInfo : FileStandardInfo, information, length);
      if (error != ERROR_SUCCESS) return Done(status, STATUS_INVALID_PARAMETER, 0);
      return Done(status, STATUS_SUCCESS, size);
    }
    case NativeFileInternalInformation: {
      if (length < 8) return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
      struct stat st;
      if (fstat(HostDescriptor(file), &st) != 0) return Done(status, STATUS_INVALID_HANDLE, 0);
      const uint64_t id = uint64_t(st.st_ino);
      // Copied bytewise, so the caller's buffer need not be aligned for a 64-bit value.
      std::memcpy(information, &id, sizeof id);
      return Done(status, STATUS_SUCCESS, 8);
    }
    case NativeFileAllInformation:
      return AllInformation(file, status, static_cast<uint8_t*>(information), length);
    default:
      return Done(status, STATUS_INVALID_INFO_CLASS, 0);
  }
}

// The unnamed parameters, among them access, share and disposition, have no effect here. *file is
// null after any failure that follows the first check, unless OpenFileByJournalId sets it.
int32_t NtCreateFile(HANDLE* file, uint32_t, NativeObjectAttributes* attributes,
                     NativeIoStatus* status, LARGE_INTEGER*, uint32_t, uint32_t, uint32_t,
                     uint32_t options, void*, uint32_t) {
  if (!file || !attributes || !attributes->ObjectName)
    return Done(status, STATUS_INVALID_PARAMETER, 0);
  *file = nullptr;
  if (!(options & FILE_OPEN_BY_FILE_ID) || !attributes->RootDirectory)
    return Done(status, STATUS_NOT_SUPPORTED, 0);
  const NativeCountedString& id = *attributes->ObjectName;
  // The object name carries the id as raw bytes, so its Length is passed on in bytes and no text
  // conversion takes place.
  const int32_t result = OpenFileByJournalId(attributes->RootDirectory, id.Buffer, id.Length, file);
  return Done(status, uint32_t(result), 0);
}

// Gives at most one record per handle, for the name asked. The event, the APC arguments and the
// single entry and restart flags are ignored.
int32_t ZwQueryDirectoryFile(HANDLE file, HANDLE, void*, void*, NativeIoStatus* status,
                             void* information, uint32_t length, uint32_t infoClass, uint8_t,
                             NativeCountedString* fileName, uint8_t) {
  if (g_refuseDirectoryQueries) return Done(status, STATUS_INVALID_PARAMETER, 0);
  if (infoClass != NativeFileIdFullDirectoryInformation)
    return Done(status, STATUS_INVALID_INFO_CLASS, 0);
  // The whole structure is required, though the name begins at 80 and a short one needs less.
  if (!information || length < sizeof(FILE_ID_FULL_DIR_INFORMATION))
    return Done(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  std::string dir;
  struct stat st;
  const int fd = HostDescriptor(file);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
      HostPathOfDescriptor(fd, &dir) != ERROR_SUCCESS)
    return Done(status, STATUS_INVALID_HANDLE, 0);
  // Placed after the buffer and handle checks, so a call they refuse does not use up the handle's
  // first query; one that fails further down does.
  if (!FirstDirectoryQuery(file)) return Done(status, STATUS_NO_MORE_FILES, 0);
  if (!fileName || !fileName->Buffer || fileName->Length == 0)
    return Done(status, STATUS_INVALID_PARAMETER, 0);
  std::string name;
  if (!Utf16ToUtf8Text(fileName->Buffer, fileName->Length / 2, &name))
    return Done(status, STATUS_INVALID_PARAMETER, 0);
  std::string found;
  if (!FindName(dir, name, &found)) return Done(status, STATUS_NO_SUCH_FILE, 0);
  const std::string host = dir + "/" + found;

  HANDLE entry = nullptr;
  // No access is requested since just the facts are read. The flags let directories be opened and
  // make a link be described itself rather than its target.
  if (Files()->CreateFile(ToWindowsPath(host), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          &entry) != ERROR_SUCCESS)
    return Done(status, STATUS_NO_SUCH_FILE, 0);
  BY_HANDLE_FILE_INFORMATION facts;
  EntryTimes times;
  const uint32_t error = ReadHandleFacts(entry, &facts, &times);
  struct stat est;
  // Must come before CloseFile, after which the descriptor can no longer be used.
  const bool stated = fstat(HostDescriptor(entry), &est) == 0;
  Files()->CloseFile(entry);
  if (error != ERROR_SUCCESS || !stated) return Done(status, STATUS_NO_SUCH_FILE, 0);

  // Uses the host's spelling, not the caller's: a query for "README.TXT" may return "readme.txt".
  std::u16string wide;
  utf8::utf8to16(found.begin(), found.end(), std::back_inserter(wide));
  const uint32_t nameBytes = uint32_t(wide.size() * 2);
  // For "readme.txt" the name takes 20 bytes and the record 80 + 20 = 100.
  const uint32_t needed = uint32_t(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName)) + nameBytes;
  // Unlike AllInformation, this writes no partial record.
  if (needed > length) return Done(status, STATUS_BUFFER_OVERFLOW, 0);
  // Also leaves NextEntryOffset at zero, which marks the last record.
  std::memset(information, 0, needed);
  auto* record = static_cast<FILE_ID_FULL_DIR_INFORMATION*>(information);
  record->CreationTime.QuadPart = int64_t(times.creation);
  record->LastAccessTime.QuadPart = int64_t(times.lastAccess);
  record->LastWriteTime.QuadPart = int64_t(times.lastWrite);
  record->ChangeTime.QuadPart = int64_t(times.change);
  const bool directory = S_ISDIR(est.st_mode);
  record->EndOfFile.QuadPart = directory ? 0 : int64_t(est.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  record->AllocationSize.QuadPart = int64_t(est.st_blocks) * 512;
  record->FileAttributes = facts.dwFileAttributes;
  record->FileNameLength = nameBytes;
  record->FileId.QuadPart = int64_t(est.st_ino);
  // 80 is the offset of FileName. No terminating zero is added; FileNameLength bounds the name.
  std::memcpy(reinterpret_cast<uint8_t*>(information) + 80, wide.data(), nameBytes);
  return Done(status, STATUS_SUCCESS, needed);
}

}  // namespace platform
