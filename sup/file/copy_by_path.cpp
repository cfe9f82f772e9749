// Copies of files and directory trees named by path-map index and name.
#include <cstdio>
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/file/file_copy.h"
#include "sup/osd/osd_file.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"

namespace {

constexpr uint32_t kReadShareRead = 5;
constexpr uint32_t kReadShareBoth = 13;
constexpr uint32_t kCreateAlways = 2159;  // read and write, share both, create always
// Room kept for what TemporaryName appends: four characters, eight hex digits and the NUL make 13,
// so 24 leaves some to spare.
constexpr uint32_t kTemporarySuffix = 24;

// Shared by all threads; the atomic increment gives each copy its own number, and no other data
// depends on its order.
uint32_t g_temporaryCount = 0;

// Any failure of the first open, a missing file included, leads to the second attempt, and the
// caller gets the status of that one.
uint32_t OpenSource(uint64_t connection, uint32_t index, const char* name, uint64_t* handle) {
  if (SvcOpenFileEx(connection, index, name, kReadShareRead, handle) == SVC_OK) return SVC_OK;
  return SvcOpenFileEx(connection, index, name, kReadShareBoth, handle);
}

// A name beside the target that no other copy of this process uses.
uint32_t TemporaryName(const char* target, char* out) {
  // Serial 1 turns C:\a\b.txt into C:\a\b.txt.~kt00000001.
  const uint32_t serial = __atomic_add_fetch(&g_temporaryCount, 1, __ATOMIC_RELAXED);
  const int written = snprintf(out, SYSFILE_PATH_SIZE, "%s.~kt%08x", target, serial);
  return written > 0 && written < int{SYSFILE_PATH_SIZE} ? SVC_OK : SVC_TEXT_TOO_LONG;
}

// An empty directory of the target's name gives way; a file stays until
// the copy replaces it.
void PrepareTarget(const char* target) {
  uint32_t attributes = 0;
  // Results are ignored on purpose of the flow: this step has no status, and what it could not
  // prepare is left to show when the temporary file is opened or put in place.
  if (SvcGetEntryAttributes(0, target, &attributes) == SVC_OK &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    SvcDeleteDirectory(0, target, 0);
  // The last argument is 0 here, but 1 where the target itself is to become a directory, as in
  // CopyEntry.
  SvcCreateDirectory(0, target, 0);
}

uint32_t Replace(const char* temporary, const char* target) {
  // A read-only file would refuse to be replaced, so its attributes are reset first.
  if (SvcDoesFileExist(0, target) == SVC_OK)
    SvcSetEntryAttributes(0, target, FILE_ATTRIBUTE_NORMAL);
  return OsdReplaceEntry(temporary, target);
}

}  // namespace

uint32_t SvcCopyFileEx(uint64_t sourceConnection, uint32_t sourceIndex, const char* sourceName,
                       uint64_t targetConnection, uint32_t targetIndex, const char* targetName,
                       uint32_t expand) {
  if (!sourceName || !targetName) return SVC_BAD_ARGUMENT;
  // Only the source may lie on another connection; the target is always local.
  if (targetConnection != 0) return SVC_NOT_SUPPORTED;
  char target[SYSFILE_PATH_SIZE];
  char temporary[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(targetIndex, targetName, sizeof(target), target);
  // Checked before anything is opened or changed, so a target name that is too long has no side
  // effects.
  if (status == SVC_OK && strlen(target) + kTemporarySuffix >= sizeof(temporary))
    status = SVC_TEXT_TOO_LONG;
  if (status != SVC_OK) return status;
  uint64_t source = 0;
  // The source is opened before PrepareTarget runs: if it cannot be opened, the target is left as
  // it was.
  status = OpenSource(sourceConnection, sourceIndex, sourceName, &source);
  if (status != SVC_OK) return status;
  PrepareTarget(target);
  uint64_t copy = 0;
  status = TemporaryName(target, temporary);
  // The data goes to the temporary file, so an existing target file keeps its contents until the
  // copy is complete.
  if (status == SVC_OK) status = SvcOpenFile(0, temporary, kCreateAlways, &copy);
  if (status == SVC_OK) {
    status = expand ? SvcCopyAndDecompressFileToFileEx(source, 0, copy, 0, SVC_COPY_TO_END)
                    : SvcCopyFileToFile(source, copy);
    // The copy must be closed before it can take the target's place. A failed close counts as a
    // failed copy, but does not hide an earlier error.
    const uint32_t closed = SvcCloseFile(copy);
    if (status == SVC_OK) status = closed;
    if (status == SVC_OK) status = Replace(temporary, target);
    if (status != SVC_OK) SvcDeleteFile(0, temporary);
  }
  SvcCloseFile(source);
  return status;
}

uint32_t SvcCopyFile(uint32_t sourceIndex, const char* sourceName, uint32_t targetIndex,
                     const char* targetName) {
  return SvcCopyFileEx(0, sourceIndex, sourceName, 0, targetIndex, targetName, 0);
}

namespace {

// Handed as context to both CopyEntry and TraceFailure. It carries the status out of the walk,
// since SvcEnumDirectoryEx itself returns SVC_OK whatever happened.
struct DirectoryCopy {
  uint32_t sourceIndex;
  const char* sourceDirectory;
  uint32_t targetIndex;
  const char* targetDirectory;
  SVC_COPY_ENTRY_CALLBACK onEntry;
  void* context;
  uint32_t status;  // of the entry that stopped the walk
};

// The index and directory arguments go unused: in a subdirectory they describe that subdirectory,
// while the target path has to be worked out from the top of the tree.
uint32_t CopyEntry(uint32_t, const char*, const char* path, _tagSYSFIND* find, void* context) {
  DirectoryCopy* copy = static_cast<DirectoryCopy*>(context);
  char source[SYSFILE_PATH_SIZE];
  char target[SYSFILE_PATH_SIZE];
  uint32_t status =
      SvcGetPathName(copy->sourceIndex, copy->sourceDirectory, sizeof(source), source);
  if (status == SVC_OK)
    status = SvcGetPathName(copy->targetIndex, copy->targetDirectory, sizeof(target), target);
  // The entry's place below the source directory, byte for byte.
  const size_t skip = strlen(source);
  if (status == SVC_OK && strncmp(path, source, skip) != 0) status = SVC_BAD_ARGUMENT;
  if (status == SVC_OK) {
    // With source D:\in and target E:\out, the path D:\in\sub\a.txt leaves sub\a.txt, which gives
    // E:\out\sub\a.txt. The leading backslashes go, so that a relative name is appended.
    const char* below = path + skip;
    while (*below == '\\') ++below;
    status = SvcAppendPathEntry(below, sizeof(target), target);
  }
  // The callback sees both paths before anything is written; a status other than SVC_OK leaves
  // this entry uncopied and ends the listing of its directory.
  if (status == SVC_OK && copy->onEntry) status = copy->onEntry(path, target, copy->context);
  if (status == SVC_OK) {
    // The walk reports a directory before it enters it, so the directory is made ahead of its
    // contents.
    if (find->attributes & FILE_ATTRIBUTE_DIRECTORY)
      status = SvcCreateDirectory(0, target, 1);
    else
      status = SvcCopyFile(0, path, 0, target);
  }
  copy->status = status;
  return status;
}

void TraceFailure(uint32_t status, _tagSYSFIND*, const char* directory, void* context) {
  DirectoryCopy* copy = static_cast<DirectoryCopy*>(context);
  // The walk also reports errors that CopyEntry returned; a status already stored is kept, and
  // only a failure of the listing itself is filled in here.
  if (copy->status == SVC_OK) copy->status = status;
  Msg(CRITICAL, "Error enumerating directory %s with error %e", directory, status);
}

}  // namespace

uint32_t SvcCopyDirectoryEx(uint32_t sourceIndex, const char* sourceDirectory, uint32_t targetIndex,
                            const char* targetDirectory, const char* patterns, uint32_t flags,
                            SVC_COPY_ENTRY_CALLBACK onEntry, void* context) {
  if (!sourceDirectory || !targetDirectory) return SVC_BAD_ARGUMENT;
  // Made before the walk, so an empty source still produces the target directory.
  uint32_t status = SvcCreateDirectory(targetIndex, targetDirectory, 1);
  if (status != SVC_OK) return status;
  DirectoryCopy copy = {sourceIndex, sourceDirectory, targetIndex, targetDirectory,
                        onEntry,     context,         SVC_OK};
  // The masked flag is passed on as an enumeration flag, so SVC_COPY_RECURSIVE must share its bit
  // with SVC_ENUM_RECURSIVE. Other flags are dropped.
  SvcEnumDirectoryEx(sourceIndex, sourceDirectory, patterns, flags & SVC_COPY_RECURSIVE, CopyEntry,
                     &copy, TraceFailure, &copy);
  return copy.status;
}

uint32_t SvcCopyDirectory(uint32_t sourceIndex, const char* sourceDirectory, uint32_t targetIndex,
                          const char* targetDirectory, uint32_t flags) {
  return SvcCopyDirectoryEx(sourceIndex, sourceDirectory, targetIndex, targetDirectory, nullptr,
                            flags, nullptr, nullptr);
}
