// The path map: 64 directory texts by index, kept in the global record.
#include "sup/path_map.h"

#include <cstring>

#include "sup/global_data.h"
#include "sup/memory.h"
#include "sup/status.h"

namespace {

// The length counts the NUL, so "abc" takes 4 bytes and an empty text still gets a block of 1. A
// null result therefore means that the allocation failed.
char* Duplicate(const char* text) {
  size_t length = strlen(text) + 1;
  void* copy = nullptr;
  if (SvcAllocateMemory(static_cast<uint32_t>(length), SVC_MEMORY_NO_ZERO, "Sup: Path Map",
                        &copy) != SVC_OK)
    return nullptr;
  memcpy(copy, text, length);
  return static_cast<char*>(copy);
}

void Release(char* text) {
  if (text) SvcReleaseMemory(text);
}

}  // namespace

uint32_t SvcSetPathMap(uint32_t index, const char* path) {
  if (index < 1 || index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
  char*& entry = SvcGetGlobalDataEx()->pathMap[index];
  // An equal text keeps its block. This also covers a caller that passes the stored pointer
  // itself, which Release would otherwise free before Duplicate reads it.
  if (entry && path && strcmp(entry, path) == 0) return SVC_OK;
  uint32_t status = SVC_OK;
  Release(entry);
  entry = nullptr;
  if (path) {
    entry = Duplicate(path);
    if (!entry) status = SVC_OUT_OF_MEMORY;
  }
  return status;
}

uint32_t SvcGetPathMap(uint32_t index, uint32_t size, char* buffer) {
  if (index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
  if (!buffer || size == 0) return SVC_BAD_ARGUMENT;
  const char* entry = SvcGetGlobalDataEx()->pathMap[index];
  size_t length = entry ? strlen(entry) : 0;
  // One byte stays free for the NUL: "C:\data" (7 bytes) with size 4 is cut to 3 and gives "C:\".
  if (length > size - 1) length = size - 1;
  if (length) memcpy(buffer, entry, length);
  buffer[length] = '\0';
  return SVC_OK;
}

uint32_t SvcGetPathName(uint32_t index, const char* name, uint32_t size, char* buffer) {
  if (!name || !buffer || size == 0) return SVC_BAD_ARGUMENT;
  // The ":" is looked for in the whole name. Index 0 takes the name as it is, leading blanks
  // included.
  if (index != 0 && !strchr(name, ':')) {
    while (*name == ' ') ++name;
    if (*name != '\\') {
      if (index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
      // A directory cut to the buffer would name another place: refuse it.
      const char* entry = SvcGetGlobalDataEx()->pathMap[index];
      if (entry && strlen(entry) + 1 > size) return SVC_TEXT_TOO_LONG;
      uint32_t status = SvcGetPathMap(index, size, buffer);
      if (status != SVC_OK) return status;
      return SvcAppendPathEntry(name, size, buffer);
    }
  }
  size_t length = strlen(name);
  if (length + 1 > size) return SVC_TEXT_TOO_LONG;
  // memmove allows name to lie inside buffer.
  memmove(buffer, name, length + 1);
  return SVC_OK;
}

void PrvReleasePathMap() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  for (char*& entry : glb->pathMap) {
    Release(entry);
    // A null entry reads as unset, and a second call finds nothing to free.
    entry = nullptr;
  }
}
