/*
 * Carries out the file API on Windows paths through the platform file system, the SvcExt calls and
 * TQ::YFileUtil, and turns each outcome into a status code. Calls on an open file take a
 * _tagSYSFILE, whose handle OsdOpenFileEx fills and OsdCloseFile clears, while calls on entries
 * work from a path alone. Deletion runs in stages: a plain delete, then a forced one after taking
 * ownership, then one left for the next boot. A directory search keeps its handle in _tagSYSFIND
 * between OsdFindFirst and OsdFindClose, and each result passes the dot filter before it reaches
 * the record.
 */
#include "sup/osd/osd_file.h"

#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/host_permissions.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_pending_rename.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"

namespace {

// This code and kLengthFailed are returned as they stand, whatever the Windows error was; the
// other failure codes here are only defaults handed to Map.
const uint32_t kSeekFailed = 20;
const uint32_t kLengthFailed = 21;
const uint32_t kEntryFailed = 16;
const uint32_t kCreateDirectoryFailed = 102;
const uint32_t kWriteFailed = 19;
const uint32_t kSearchNotStarted = 64;
const uint32_t kSearchPatternSize = 4096;

// Several callers pass the platform result straight in, success included, so they rely on
// ERROR_SUCCESS mapping to SVC_OK.
uint32_t Map(uint32_t win32Error, uint32_t defaultStatus) {
  return SvcExtMapOsError(win32Error, defaultStatus);
}

// Compares up to the terminator, so ".git" and "..." count as real entries. The tests stop at the
// first mismatch and never read past the end of a short name.
bool IsDotEntry(const char16_t* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// The size stays split as Windows gives it: 5368709120 bytes arrive as sizeHigh 1 and sizeLow
// 1073741824. A name that cannot be converted to UTF-8 becomes empty, yet the entry is still
// delivered with its attributes and sizes.
void FillRecord(_tagSYSFIND* find) {
  const WIN32_FIND_DATAW& data = find->findData;
  find->attributes = data.dwFileAttributes;
  find->sizeLow = data.nFileSizeLow;
  find->sizeHigh = data.nFileSizeHigh;
  if (!Utf16ToUtf8(find->name, data.cFileName, sizeof find->name)) find->name[0] = 0;
}

// The next entry other than "." and "..", into the record's find data.
uint32_t NextEntry(HANDLE search, _tagSYSFIND* find) {
  for (;;) {
    uint32_t error = platform::Files()->FindNext(search, &find->findData);
    if (error != ERROR_SUCCESS) return error;
    if (!IsDotEntry(find->findData.cFileName)) return ERROR_SUCCESS;
  }
}

}  // namespace

uint32_t OsdInitializeFile() { return SVC_OK; }
uint32_t OsdDeinitializeFile() { return SVC_OK; }

uint32_t OsdOpenFileEx(_tagSYSFILE* file) {
  const uint32_t flags = file->mode & 0xFFFF;
  const std::string given = file->path;
  const std::string systemPath = TQ::YFileUtil::MakeSystemPath(TQ::YString(given.c_str()));
  // The first attempt is skipped when the system form equals the given path, since it would only
  // repeat the same open. Any failure of the first attempt leads to the second, and its status is
  // dropped.
  if (systemPath != given && SvcExtOpenFile(systemPath.c_str(), flags, &file->handle) == SVC_OK)
    return SVC_OK;
  return SvcExtOpenFile(given.c_str(), flags, &file->handle);
}

uint32_t OsdCloseFile(_tagSYSFILE* file) {
  SvcExtCloseFile(file->handle);
  file->handle = nullptr;
  return SVC_OK;
}

uint32_t OsdReadFile(_tagSYSFILE* file, const uint64_t* offset, uint32_t* length, void* buffer) {
  return SvcExtReadFile(file->handle, offset, length, buffer);
}

uint32_t OsdWriteFile(_tagSYSFILE* file, const uint64_t* offset, uint32_t length,
                      const void* buffer) {
  // The address is that of the local parameter, so a count stored there does not reach the caller,
  // who sees only the status.
  return SvcExtWriteFile(file->handle, offset, &length, buffer);
}

uint32_t OsdGetFileLength(_tagSYSFILE* file, uint64_t* length) {
  if (platform::Files()->GetFileSize(file->handle, length) != ERROR_SUCCESS) return kLengthFailed;
  return SVC_OK;
}

uint32_t OsdSetEndOfFile(_tagSYSFILE* file, uint64_t length) {
  uint64_t position = 0;
  platform::FileSystem* fs = platform::Files();
  // SetEndOfFile cuts or extends at the current position, so the pointer must first stand exactly
  // at length. Going on from another position would end the file in the wrong place.
  if (fs->SetFilePointer(file->handle, length, &position) != ERROR_SUCCESS || position != length)
    return kSeekFailed;
  if (fs->SetEndOfFile(file->handle) != ERROR_SUCCESS) return kSeekFailed;
  return SVC_OK;
}

uint32_t OsdFlushFile(_tagSYSFILE* file) {
  OsdFlushFileChecked(file);
  return SVC_OK;
}

uint32_t OsdFlushFileChecked(_tagSYSFILE* file) {
  const uint32_t error = platform::Files()->FlushFile(file->handle);
  return error == ERROR_SUCCESS ? SVC_OK : Map(error, kWriteFailed);
}

uint32_t OsdCreateDirectory(const char* path) {
  return Map(platform::Files()->CreateDirectory(path), kCreateDirectoryFailed);
}

uint32_t OsdGetEntryAttributes(const char* path, uint32_t* attributes) {
  uint32_t error = platform::Files()->GetAttributes(path, attributes);
  if (error != ERROR_SUCCESS) *attributes = 0;
  return Map(error, kEntryFailed);
}

uint32_t OsdSetEntryAttributes(const char* path, uint32_t attributes) {
  return Map(platform::Files()->SetAttributes(path, attributes), kEntryFailed);
}

uint32_t OsdCopyEntryPermissions(const char* source, const char* target) {
  return Map(platform::CopyHostPermissions(source, target), kEntryFailed);
}

uint32_t OsdRenameEntry(const char* oldPath, const char* newPath) {
  return Map(platform::Files()->MoveFile(oldPath, newPath), kEntryFailed);
}

uint32_t OsdReplaceEntry(const char* source, const char* target) {
  return Map(platform::Files()->ReplaceFile(source, target), kEntryFailed);
}

uint32_t OsdDeleteFile(const char* path) {
  // The error of the plain delete is dropped. A file that is already missing therefore ends as
  // SVC_OK through the fallback, provided the global object exists.
  if (platform::Files()->DeleteFile(path) == ERROR_SUCCESS) return SVC_OK;
  return OsdGetRidOfTargetFile(path);
}

uint32_t OsdDeleteDirectory(const char* path) {
  if (platform::Files()->RemoveDirectory(path) == ERROR_SUCCESS) return SVC_OK;
  return OsdGetRidOfTargetFile(path);
}

uint32_t OsdGetRidOfTargetFile(const char* path) {
  if (!SvcGetGlobal()) return SVC_NOT_INITIALISED;
  const TQ::YString entry(path);
  if (!TQ::YFileUtil::DoesFileExist(entry)) return SVC_OK;
  // Success is judged by the existence test after the block, not by the exception: an entry that
  // has gone counts as removed even if a step threw.
  try {
    TQ::YFileUtil::TakeOwnershipAndGrantFullRights(entry);
    TQ::YFileUtil::DeleteFileW(entry);
  } catch (const TQ::YError&) {
    // The entry is still there: scheduled below.
  }
  if (TQ::YFileUtil::DoesFileExist(entry)) return OsdDeferredDeleteEntry(path);
  return SVC_OK;
}

uint32_t OsdDeferredDeleteEntry(const char* path) {
  // The path is only collected by +=, and Commit puts the request through. Both stand inside the
  // try, so a YError from either becomes the returned status.
  try {
    TQ::YPendingRename pending;
    pending += TQ::YString(path);
    pending.Commit();
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
}

uint32_t OsdGetFileInode(_tagSYSFILE* file, uint64_t* inode) {
  try {
    *inode = TQ::YFileUtil::GetFileInode(TQ::YString(file->path), nullptr);
    return SVC_OK;
  } catch (const TQ::YError& error) {
    const uint32_t code = error.GetOriginalCcode();
    // The code's meaning depends on the error's kind: a Windows error has to be mapped, while
    // other kinds already carry a status code.
    return error.GetType() == TQ::YERROR_KIND_WIN32 ? Map(code, SVC_OS_FAILURE) : code;
  }
}

uint32_t OsdGetEntryIdentity(const char* path, uint64_t* volume, uint64_t* id) {
  return Map(platform::Files()->GetFileIdentity(path, volume, id), kEntryFailed);
}

uint32_t OsdFindFirst(const char* directory, _tagSYSFIND* find) {
  // Cleared before anything can fail, so that OsdFindClose on the record after a failed start
  // finds no handle to close.
  find->findOpen = 0;
  find->handle = nullptr;
  // The limit counts the added "\*": a directory of 4093 bytes gives a pattern of 4095 and passes,
  // one of 4094 gives 4096 and is refused.
  std::string pattern = std::string(directory) + "\\*";
  // A cut pattern would search another directory.
  if (pattern.size() >= kSearchPatternSize) return SVC_TEXT_TOO_LONG;

  HANDLE search = nullptr;
  uint32_t error = platform::Files()->FindFirst(pattern, &search, &find->findData);
  if (error != ERROR_SUCCESS) return Map(error, kSearchNotStarted);
  if (IsDotEntry(find->findData.cFileName)) error = NextEntry(search, find);
  // An empty directory typically ends here: "." comes from FindFirst, NextEntry skips ".." and
  // meets ERROR_NO_MORE_FILES. The search is open by now but not yet in the record, so it must be
  // closed here or its handle would be lost.
  if (error != ERROR_SUCCESS) {
    platform::Files()->FindClose(search);
    return error == ERROR_NO_MORE_FILES ? SVC_END_OF_ENUM : Map(error, SVC_OS_FAILURE);
  }
  find->handle = search;
  FillRecord(find);
  return SVC_OK;
}

uint32_t OsdFindNext(_tagSYSFIND* find) {
  if (!find->handle) return Map(ERROR_INVALID_HANDLE, SVC_OS_FAILURE);
  uint32_t error = NextEntry(find->handle, find);
  // At the end or on failure FillRecord is not run, so the record's name, attributes and sizes
  // still describe the previous entry.
  if (error == ERROR_NO_MORE_FILES) return SVC_END_OF_ENUM;
  if (error != ERROR_SUCCESS) return Map(error, SVC_OS_FAILURE);
  FillRecord(find);
  return SVC_OK;
}

uint32_t OsdFindClose(_tagSYSFIND* find) {
  if (find->handle) platform::Files()->FindClose(find->handle);
  find->handle = nullptr;
  return SVC_OK;
}
