// Opening files and directories the way backup and restore need them.
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {
namespace {

// Delete sharing is left out: while such a handle is open, Windows refuses others a delete or
// rename of the entry.
const uint32_t kShareReadWrite = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
const uint32_t kFileListDirectory = 0x1;
// Sequential scan, backup semantics, the reparse point itself.
const uint32_t kStatFlags = 0xA200000;
// The same without the reparse point: Windows gives the file's data.
const uint32_t kDataFlags = 0xA000000;
const uint32_t kEncryptedOption = 0x40;
const uint32_t kBackupReadAccess = 0x81020000;
const uint32_t kBackupWriteAccess = 0x410C0003;

// Only the bit 0x40 of options counts here. Options 0 and 1 both give 0xA200000, while 0x40 adds
// the encrypted attribute 0x4000 and gives 0xA204000.
uint32_t StatFlags(uint32_t options) {
  return kStatFlags | ((options & kEncryptedOption) ? FILE_ATTRIBUTE_ENCRYPTED : 0);
}

// CreateFileW on the system form; a failure throws (SUP_EXC, always).
HANDLE Open(const YString& systemPath, uint32_t access, uint32_t share, uint32_t disposition,
            uint32_t flags, uint32_t line, const char* function) {
  HANDLE handle = nullptr;
  const uint32_t error =
      platform::Files()->CreateFile(systemPath, access, share, disposition, flags, &handle);
  if (error != ERROR_SUCCESS) {
    // The error came as a return value, so it is stored for code that asks for the last error.
    // This precedes the raise, which does not come back.
    platform::SetLastError(error);
    RaiseWin32(SUP_EXC, error, true, line, function, systemPath.c_str());
  }
  // Reached on success alone, so callers use the handle without a check and own it from here on.
  return handle;
}

// The backup open of an existing entry; a failure is traced and thrown on.
HANDLE OpenExistingForRead(const YString& path, const char* function) {
  const YString systemPath = MakeSystemPath(path);
  try {
    return Open(systemPath, kBackupReadAccess, kShareReadWrite, platform::OPEN_EXISTING,
                StatFlags(0), __LINE__, function);
  } catch (const YError& error) {
    ClassTrace(FILE_UTIL, "Failed to open file for read ", systemPath + " " + error.GetSummary());
    throw;
  }
}

}  // namespace

// OPEN_EXISTING makes a missing entry an error, where OpenForBackupWrite would create an empty
// file under that name.
void* OpenExistingForWrite(const YString& path, const char* function) {
  return Open(MakeSystemPath(path), kBackupWriteAccess, kShareReadWrite, platform::OPEN_EXISTING,
              StatFlags(1), __LINE__, function);
}

// Windows opens a directory only with backup semantics. The reparse flag is absent, so a junction
// leads to the folder it points to and that folder is listed.
void* OpenForDirectoryListing(const YString& path) {
  return Open(MakeSystemPath(path), kFileListDirectory, kShareReadWrite, platform::OPEN_EXISTING,
              platform::FILE_FLAG_BACKUP_SEMANTICS, __LINE__,
              "TQ::YFileUtil::OpenForDirectoryListing");
}

// An access of 0 asks for neither reading nor writing: enough to query attributes, even where the
// content may not be read. A link is opened itself, not its target.
void* OpenForStat(const YString& path, uint32_t options) {
  return Open(MakeSystemPath(path), 0, kShareReadWrite, platform::OPEN_EXISTING, StatFlags(options),
              __LINE__, "TQ::YFileUtil::OpenForStat");
}

// OPEN_ALWAYS creates a file that is missing, so this must not be used to test whether one exists.
void* OpenForBackup(const YString& path, uint32_t access, uint32_t share, uint32_t options) {
  return Open(MakeSystemPath(path), access, share, platform::OPEN_ALWAYS, StatFlags(options),
              __LINE__, "TQ::YFileUtil::OpenForBackup");
}

void* OpenForBackupRead(const YString& path) {
  return OpenExistingForRead(path, "TQ::YFileUtil::OpenForBackupRead");
}

// With shareWrite false, others may still open the file for reading, but not for writing, until
// the handle is closed.
void* OpenForBackupWrite(const YString& path, bool shareWrite, uint32_t options) {
  return OpenForBackup(path, kBackupWriteAccess,
                       shareWrite ? kShareReadWrite : platform::FILE_SHARE_READ, options);
}

// Links and mount points are returned as themselves, a deduplicated file by its data, and an
// ordinary file by the first open. The caller owns the handle in each case.
void* OpenForBackupReadReparse(const YString& path) {
  const YString systemPath = MakeSystemPath(path);
  YWinUtil::YWinHandle first;
  try {
    first = OpenForBackupRead(path);
    // Ordinary files have the type 0 and leave here too. Release hands the handle out; without it,
    // first would close it on return.
    if (GetReparseType(first.Value()) != IO_REPARSE_TAG_DEDUP) return first.Release();
    // A deduplicated file: opened again so that Windows gives its data.
    HANDLE data = nullptr;
    // The flags of an open handle can't be changed, so a second open is needed. The first handle
    // is still open meanwhile and is closed by its owner on return or throw.
    const uint32_t error = platform::Files()->CreateFile(
        systemPath, kBackupReadAccess, kShareReadWrite, platform::OPEN_EXISTING, kDataFlags, &data);
    if (error != ERROR_SUCCESS) {
      platform::SetLastError(error);
      RaiseWin32(SUP_EXC, error, true, __LINE__, "TQ::YFileUtil::OpenForBackupReadReparse",
                 systemPath.c_str());
    }
    return data;
  } catch (const YError& error) {
    ClassTrace(FILE_UTIL, "Failed to open reparse file for read ",
               systemPath + " " + error.GetSummary());
    throw;
  }
}

}  // namespace YFileUtil
}  // namespace TQ
