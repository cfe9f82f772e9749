// Directory entries named through the path map: attributes, existence,
// renames, and entries in the way or to go at the next boot.
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_file.h"

namespace {

// The single failure result of both existence checks; the underlying status, whether a bad name or
// a refused read, is folded into it.
constexpr uint32_t kMissing = 16;

}  // namespace

// The output is zeroed before the name is resolved, so it holds 0 when the path map rejects the
// name. A null pointer is allowed and serves callers that only want the status.
uint32_t SvcGetEntryAttributes(uint32_t index, const char* name, uint32_t* attributes) {
  uint32_t ignored = 0;
  uint32_t* out = attributes ? attributes : &ignored;
  *out = 0;
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  return OsdGetEntryAttributes(path, out);
}

uint32_t SvcSetEntryAttributes(uint32_t index, const char* name, uint32_t attributes) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  return OsdSetEntryAttributes(path, attributes);
}

// Reads, merges and writes back: 0x20 with bits 0x01 becomes 0x21. A failed read ends the call, as
// writing then would replace the unknown attributes with the bare bits.
uint32_t SvcAddEntryAttribute(uint32_t index, const char* name, uint32_t bits) {
  uint32_t attributes = 0;
  uint32_t status = SvcGetEntryAttributes(index, name, &attributes);
  if (status != SVC_OK) return status;
  return SvcSetEntryAttributes(index, name, attributes | bits);
}

// The counterpart of SvcAddEntryAttribute: 0x21 with bits 0x01 becomes 0x20. Bits that are not set
// to begin with do no harm, but the write still happens.
uint32_t SvcClearEntryAttribute(uint32_t index, const char* name, uint32_t bits) {
  uint32_t attributes = 0;
  uint32_t status = SvcGetEntryAttributes(index, name, &attributes);
  if (status != SVC_OK) return status;
  return SvcSetEntryAttributes(index, name, attributes & ~bits);
}

// An entry exists when its attributes can be read. The directory bit is not looked at, so this is
// no test for a regular file.
uint32_t SvcDoesFileExist(uint32_t index, const char* name) {
  return SvcGetEntryAttributes(index, name, nullptr) == SVC_OK ? SVC_OK : kMissing;
}

// The two parts are joined first and the result then goes through the path map under index. A null
// directory or a failed join counts as missing.
uint32_t SvcDoesFileExistEx(uint32_t index, const char* directory, const char* name) {
  char path[SYSFILE_PATH_SIZE];
  if (!directory || SvcCopyAndAppendPathEntry(directory, name, sizeof(path), path) != SVC_OK)
    return kMissing;
  return SvcDoesFileExist(index, path);
}

// Both names are resolved under the same index before anything is touched, so a bad new name
// leaves the old entry alone.
uint32_t SvcRenameEntry(uint32_t index, const char* oldName, const char* newName) {
  char from[SYSFILE_PATH_SIZE];
  char to[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, oldName, sizeof(from), from);
  if (status == SVC_OK) status = SvcGetPathName(index, newName, sizeof(to), to);
  if (status != SVC_OK) return status;
  return OsdRenameEntry(from, to);
}

uint32_t SvcGetRidOfTargetFile(uint32_t index, const char* name) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  return OsdGetRidOfTargetFile(path);
}

// The path map is consulted now, at the time of the call; the operating-system layer receives the
// resolved path.
uint32_t SvcDeferredDeleteEntry(uint32_t index, const char* name) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  return OsdDeferredDeleteEntry(path);
}
