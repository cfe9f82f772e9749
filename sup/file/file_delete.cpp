// Deleting files, directories and directory trees named through the path
// map.
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_file.h"

namespace {

// Allocation tag for both buffers of DeleteTree.
const char kDescription[] = "Sup: Find Delete";

bool IsLink(uint32_t attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Deletes everything below the resolved directory path, then the directory.
// A directory link is never entered: its target belongs to someone else.
uint32_t DeleteTree(const char* directory) {
  // Both buffers come from SvcAllocateMemory, so a level of recursion adds little more than a few
  // pointers to the stack, however deep the tree is.
  void* find = nullptr;
  void* path = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagSYSFIND), 0, kDescription, &find);
  if (status == SVC_OK) status = SvcAllocateMemory(SYSFILE_PATH_SIZE, 0, kDescription, &path);
  if (status != SVC_OK) {
    SvcReleaseMemory(find);
    return status;
  }
  _tagSYSFIND* entry = static_cast<_tagSYSFIND*>(find);
  char* entryPath = static_cast<char*>(path);

  // Only a failure inside the walk keeps the directory; when it cannot be
  // listed at all, its removal reports why.
  bool keep = false;
  // The directory is already a full path, hence index 0 here and in the calls below.
  status = SvcFindFirst(0, directory, nullptr, entry);
  while (status == SVC_OK) {
    status = SvcCopyAndAppendPathEntry(directory, entry->name, SYSFILE_PATH_SIZE, entryPath);
    if (status == SVC_OK) {
      if (!(entry->attributes & FILE_ATTRIBUTE_DIRECTORY))
        status = SvcDeleteFile(0, entryPath);
      else if (IsLink(entry->attributes))
        status = OsdDeleteDirectory(entryPath);
      else
        status = DeleteTree(entryPath);
    }
    if (status != SVC_OK) {
      keep = true;
      break;
    }
    // The normal end, SVC_END_OF_ENUM, leaves keep false so that the emptied directory is removed;
    // another failure keeps it and is returned.
    status = SvcFindNext(entry);
    keep = status != SVC_OK && status != SVC_END_OF_ENUM;
  }
  // The search is closed before the directory is removed, since on Windows an open handle keeps a
  // deleted directory in place until it is closed.
  SvcFindClose(entry);
  SvcReleaseMemory(path);
  SvcReleaseMemory(find);
  return keep ? status : OsdDeleteDirectory(directory);
}

}  // namespace

// Windows refuses to delete a read-only file, so that attribute is cleared first. Failure to clear
// it is ignored; the status of the deletion itself is what the caller gets.
uint32_t SvcDeleteFile(uint32_t index, const char* name) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  SvcClearEntryAttribute(0, path, FILE_ATTRIBUTE_READONLY);
  return OsdDeleteFile(path);
}

uint32_t SvcDeleteDirectory(uint32_t index, const char* name, uint32_t recursive) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  // A link is removed as an entry of its own, without walking its target. If the attributes cannot
  // be read, the tree walk runs and its status tells why.
  if (recursive == 1) {
    uint32_t attributes = 0;
    if (OsdGetEntryAttributes(path, &attributes) != SVC_OK || !IsLink(attributes))
      return DeleteTree(path);
  }
  return OsdDeleteDirectory(path);
}

// Best effort: entries that fail are passed over and the result is SVC_OK even when nothing could
// be resolved or deleted. Matching directories go with all their content.
uint32_t SvcDeleteDirectoryPattern(uint32_t index, const char* patterns) {
  char directory[SYSFILE_PATH_SIZE];
  if (SvcGetPathName(index, "", sizeof(directory), directory) != SVC_OK) return SVC_OK;
  _tagSYSFIND find;
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcFindFirst(0, directory, patterns, &find);
  while (status == SVC_OK) {
    if (SvcCopyAndAppendPathEntry(directory, find.name, sizeof(path), path) == SVC_OK) {
      if (find.attributes & FILE_ATTRIBUTE_DIRECTORY)
        SvcDeleteDirectory(0, path, 1);
      else
        SvcDeleteFile(0, path);
    }
    status = SvcFindNext(&find);
  }
  SvcFindClose(&find);
  return SVC_OK;
}
