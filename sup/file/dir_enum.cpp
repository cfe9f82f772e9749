// Walking a directory, or a directory tree, entry by entry.
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_file.h"
#include "sup/text/runtime_string.h"

namespace {

const char kDescription[] = "Sup: Directory Enum";

// A directory of the current path of a recursive walk. Junctions and
// directory links lead back into the tree; a directory already on the path
// is not entered again, so such a loop cannot make the walk endless.
struct Ancestor {
  bool known;  // the identity could be read
  uint64_t volume;
  uint64_t id;
  const Ancestor* parent;
};

bool OnPath(const Ancestor& self) {
  if (!self.known) return false;
  for (const Ancestor* up = self.parent; up; up = up->parent) {
    if (up->known && up->volume == self.volume && up->id == self.id) return true;
  }
  return false;
}

uint32_t Walk(uint32_t index, const char* directory, const char* patterns, bool recursive,
              SVC_ENUM_ENTRY_CALLBACK onEntry, void* entryContext, SVC_ENUM_ERROR_CALLBACK onError,
              void* errorContext, const Ancestor* parent);

// Lists one directory; in a recursive walk each subdirectory is walked in
// turn by a walk of its own, which reports its own failure, so that one
// unreadable directory does not end the walk of its parent.
uint32_t ListDirectory(uint32_t index, const char* directory, const char* patterns, bool recursive,
                       SVC_ENUM_ENTRY_CALLBACK onEntry, void* entryContext,
                       SVC_ENUM_ERROR_CALLBACK onError, void* errorContext, _tagSYSFIND* find,
                       char* path, const Ancestor* parent) {
  uint32_t status = SvcGetPathName(index, directory, SYSFILE_PATH_SIZE, path);
  if (status != SVC_OK) return status;
  Ancestor self = {false, 0, 0, parent};
  if (recursive) {
    self.known = OsdGetEntryIdentity(path, &self.volume, &self.id) == SVC_OK;
    if (OnPath(self)) return SVC_OK;
  }
  const size_t directoryLength = strlen(path);
  const bool filter = recursive && patterns && *patterns;

  status = SvcFindFirst(index, directory, recursive ? nullptr : patterns, find);
  while (status == SVC_OK) {
    path[directoryLength] = '\0';
    status = SvcAppendPathEntry(find->name, SYSFILE_PATH_SIZE, path);
    if (status != SVC_OK) break;
    if (onEntry && (!filter || SvcCheckMatch(MATCH_NO_CASE, patterns, find->name) == 0)) {
      status = onEntry(index, directory, path, find, entryContext);
      if (status != SVC_OK) break;
    }
    if (recursive && (find->attributes & FILE_ATTRIBUTE_DIRECTORY))
      Walk(0, path, patterns, true, onEntry, entryContext, onError, errorContext, &self);
    status = SvcFindNext(find);
  }
  SvcFindClose(find);
  return status;
}

uint32_t Walk(uint32_t index, const char* directory, const char* patterns, bool recursive,
              SVC_ENUM_ENTRY_CALLBACK onEntry, void* entryContext, SVC_ENUM_ERROR_CALLBACK onError,
              void* errorContext, const Ancestor* parent) {
  void* find = nullptr;
  void* path = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagSYSFIND), 0, kDescription, &find);
  if (status == SVC_OK) status = SvcAllocateMemory(SYSFILE_PATH_SIZE, 0, kDescription, &path);
  if (status == SVC_OK)
    status = ListDirectory(index, directory ? directory : "", patterns, recursive, onEntry,
                           entryContext, onError, errorContext, static_cast<_tagSYSFIND*>(find),
                           static_cast<char*>(path), parent);
  if (status != SVC_OK && status != SVC_END_OF_ENUM && status != SVC_NOT_FOUND && onError)
    onError(status, static_cast<_tagSYSFIND*>(find), directory, errorContext);
  SvcReleaseMemory(path);
  SvcReleaseMemory(find);
  return SVC_OK;
}

}  // namespace

uint32_t SvcEnumDirectoryEx(uint32_t index, const char* directory, const char* patterns,
                            uint32_t flags, SVC_ENUM_ENTRY_CALLBACK onEntry, void* entryContext,
                            SVC_ENUM_ERROR_CALLBACK onError, void* errorContext) {
  return Walk(index, directory, patterns, (flags & SVC_ENUM_RECURSIVE) != 0, onEntry, entryContext,
              onError, errorContext, nullptr);
}

uint32_t SvcEnumDirectory(uint32_t index, const char* directory, const char* patterns,
                          uint32_t flags, SVC_ENUM_ENTRY_CALLBACK onEntry, void* entryContext,
                          SVC_ENUM_ERROR_CALLBACK onError, void* errorContext) {
  return SvcEnumDirectoryEx(index, directory, patterns, flags, onEntry, entryContext, onError,
                            errorContext);
}
