// The path map: 64 directory texts by index, kept in the global record,
// each published as the global custom macro of its index.
#include "sup/config/path_map.h"

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// Keeps one allocated copy of a path per index in the global record and hands the same path to a
// macro. SvcSetPathMap is the one place here that stores a new text: SvcSetPathMapWithLeaf joins
// first and then calls it. SvcGetPathMap copies an entry out and cuts it to fit, while
// SvcGetPathName joins a relative name to its entry and refuses an entry or a name that does not
// fit. PrvReleasePathMap frees the copies.
constexpr uint32_t kWorkPathSize = 4096;

// The indexes that publish a macro; the others set only their entry.
const struct {
  uint32_t index;
  const char* name;
} kMacroNames[] = {
    {1, "PATHMFGROOT"},
    {2, "PATHAPPROOT"},
    {3, "PATHROOT"},
    {4, "PATHRESOURCE"},
    {5, "PATHTEMP"},
    {6, "PATHCONFIG"},
    {7, "PATHLOG"},
    {9, "PATHDATABASE"},
    {12, "PATHOSBASE"},
    {13, "PATHOSSYSTEM"},
    {14, "PATHOSSYSTEM32"},
    {15, "PATHOSDRIVERS"},
    {18, "PATHOSPROFILES"},
    {32, "PATHUSERBASE"},
    {33, "PATHUPGRADEX86WINROOT"},
    {34, "PATHUPGRADEX8664WINROOT"},
    {35, "PATHUPGRADEX86LINROOT"},
    {36, "PATHUPGRADEX8664LINROOT"},
    {37, "PATHUPGRADEX86MACROOT"},
    {38, "PATHUPGRADEX8664MACROOT"},
    {39, "PATHROOTWINX86"},
    {40, "PATHROOTWINX8664"},
    {41, "PATHTARGETROOTWINX8664"},
    {42, "PATHTARGETROOTWIN"},
    {43, "PATHTARGETROOTWINX86"},
    {44, "PATHTARGETROOTLIN"},
    {45, "PATHTARGETROOTLINX8664"},
    {46, "PATHTARGETROOTLINX86"},
    {47, "PATHTARGETROOTMAC"},
    {48, "PATHTARGETROOTMACX8664"},
    {49, "PATHTARGETROOTMACX86"},
    {50, "PATHROOTX86"},
    {51, "PATHROOTX8664"},
    {52, "PATHTARGETROOTX8664"},
    {53, "PATHTARGETROOTX86"},
    {54, "PATHTARGETROOT"},
    {55, "PATHTARGETCONFIG"},
    {56, "PATHTARGETRESOURCE"},
    {57, "PATHTARGETAPPROOT"},
    {58, "PATHTARGETDATABASE"},
    {59, "PATHTARGETLOG"},
    {60, "PATHTARGETTEMP"},
};

// The copy belongs to the caller and goes back through Release; null means that the allocation
// failed.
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

// Before the global macro context exists (the map is first built ahead of
// it) the key cannot be set; the context's start publishes every entry.
void Publish(uint32_t index, const char* path) {
  const char* name = PrvGetPathMapMacroName(index);
  if (name) SvcSetCustomKey(0, name, path);
}

}  // namespace

uint32_t SvcSetPathMap(uint32_t index, const char* path) {
  if (index < 1 || index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
  char*& entry = SvcGetGlobalDataEx()->pathMap[index];
  uint32_t status = SVC_OK;
  // Equal text skips the release, which also covers a caller that passes the entry's own pointer:
  // freeing it first would leave Duplicate reading freed memory.
  if (!(entry && path && strcmp(entry, path) == 0)) {
    Release(entry);
    entry = nullptr;
    if (path) {
      entry = Duplicate(path);
      if (!entry) status = SVC_OUT_OF_MEMORY;
    }
  }
  Publish(index, path);
  return status;
}

uint32_t SvcSetPathMapWithLeaf(uint32_t index, const char* path, const char* leaf) {
  if (!path) return SvcSetPathMap(index, nullptr);
  char joined[kWorkPathSize];
  size_t length = strlen(path);
  if (length + 1 > sizeof(joined)) return SVC_TEXT_TOO_LONG;
  memcpy(joined, path, length + 1);
  uint32_t status = SvcAppendPathEntry(leaf, sizeof(joined), joined);
  // On failure the entry keeps its old text, since SvcSetPathMap has not been called yet.
  if (status != SVC_OK) return status;
  return SvcSetPathMap(index, joined);
}

uint32_t SvcGetPathMap(uint32_t index, uint32_t size, char* buffer) {
  if (index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
  if (!buffer || size == 0) return SVC_BAD_ARGUMENT;
  const char* entry = SvcGetGlobalDataEx()->pathMap[index];
  size_t length = entry ? strlen(entry) : 0;
  // size is at least 1 here, so size - 1 cannot wrap. With size 4 the entry "C:\data" comes out as
  // "C:\".
  if (length > size - 1) length = size - 1;
  if (length) memcpy(buffer, entry, length);
  buffer[length] = '\0';
  return SVC_OK;
}

const char* PrvGetPathMapMacroName(uint32_t index) {
  // An index without a row, such as 8, falls through to null, and Publish then sets no macro.
  for (const auto& row : kMacroNames)
    if (row.index == index) return row.name;
  return nullptr;
}

uint32_t SvcGetPathName(uint32_t index, const char* name, uint32_t size, char* buffer) {
  if (!name || !buffer || size == 0) return SVC_BAD_ARGUMENT;
  // Index 0 or a colon anywhere in the name skips the join, and the name is copied below with its
  // leading blanks; with another index, a name that begins with a backslash after blanks is copied
  // without them.
  if (index != 0 && !strchr(name, ':')) {
    while (*name == ' ') ++name;
    if (*name != '\\') {
      if (index >= SYS_PATHMAP_ENTRIES) return SVC_BAD_ARGUMENT;
      // A directory cut to the buffer would name another place: refuse it.
      const char* entry = SvcGetGlobalDataEx()->pathMap[index];
      if (entry && strlen(entry) + 1 > size) return SVC_TEXT_TOO_LONG;
      // name may lie in buffer: join from a copy.
      char component[kWorkPathSize];
      size_t length = strlen(name);
      if (length + 1 > sizeof(component)) return SVC_TEXT_TOO_LONG;
      memcpy(component, name, length + 1);
      uint32_t status = SvcGetPathMap(index, size, buffer);
      if (status != SVC_OK) return status;
      return SvcAppendPathEntry(component, size, buffer);
    }
  }
  size_t length = strlen(name);
  if (length + 1 > size) return SVC_TEXT_TOO_LONG;
  // memmove, since the source may lie in the same buffer; the length takes in the terminator.
  memmove(buffer, name, length + 1);
  return SVC_OK;
}

void PrvReleasePathMap() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  for (char*& entry : glb->pathMap) {
    Release(entry);
    // A cleared slot reads as empty and is not freed again by a later call.
    entry = nullptr;
  }
}
