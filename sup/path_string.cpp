// Path string helpers on Windows-form paths ("\" separators).
#include <cstring>

#include "sup/path_map.h"
#include "sup/status.h"

namespace {

// SvcAddPathSep: the path already ends with a separator.
constexpr uint32_t kSeparatorPresent = 62;

// Copies at most size-1 bytes of [text, text+length) and terminates.
void CopyCut(const char* text, size_t length, uint32_t size, char* out) {
  // size must be at least 1, because size - 1 would wrap at 0; the callers here check that first.
  // memmove allows text and out to overlap.
  if (length > size - 1) length = size - 1;
  memmove(out, text, length);
  out[length] = '\0';
}

bool EndsWithSep(const char* text) {
  size_t length = strlen(text);
  return length > 0 && text[length - 1] == '\\';
}

}  // namespace

uint32_t SvcParsePath(const char* path, uint32_t size, char* out) {
  if (!path || !out || size == 0) return SVC_BAD_ARGUMENT;
  // Work on a copy: callers may pass the same buffer as path and out.
  char work[4096];
  CopyCut(path, strlen(path), sizeof(work), work);
  const char* sep = strrchr(work, '\\');
  // "C:\a\b.txt" gives "C:\a": the separator itself is dropped.
  CopyCut(work, sep ? static_cast<size_t>(sep - work) : 0, size, out);
  return SVC_OK;
}

uint32_t SvcParseFileName(const char* path, uint32_t size, char* out) {
  if (!path || !out || size == 0) return SVC_BAD_ARGUMENT;
  const char* sep = strrchr(path, '\\');
  // A path that ends in a separator gives an empty name.
  const char* name = sep ? sep + 1 : path;
  CopyCut(name, strlen(name), size, out);
  return SVC_OK;
}

uint32_t SvcRemovePathEntry(uint32_t size, char* path) {
  if (!path) return SVC_BAD_ARGUMENT;
  // Repeated calls climb one level each: "a\b\c", "a\b", "a", then empty.
  char* sep = strrchr(path, '\\');
  if (sep)
    *sep = '\0';
  else
    path[0] = '\0';
  return SVC_OK;
}

uint32_t SvcAppendPathEntry(const char* component, uint32_t size, char* path) {
  if (!path) return SVC_BAD_ARGUMENT;
  if (!component || !*component) return SVC_OK;
  size_t pathLength = strlen(path);
  size_t componentLength = strlen(component);
  bool leadingSep = component[0] == '\\';
  bool trailingSep = EndsWithSep(path);
  size_t sep = (pathLength > 0 && !trailingSep && !leadingSep) ? 1 : 0;
  // Tested before the first write, so a refusal leaves path as it was. "C:\a" and "b" need 4 + 1 +
  // 1 + 1 = 7 bytes, the last one for the NUL.
  if (size < pathLength + sep + componentLength + 1) return SVC_TEXT_TOO_LONG;
  // With a separator on both sides, all those at the end of path go and the component brings its
  // own: "a\" and "\b" give "a\b".
  if (trailingSep && leadingSep) {
    while (pathLength > 0 && path[pathLength - 1] == '\\') --pathLength;
  }
  if (sep) path[pathLength++] = '\\';
  memcpy(path + pathLength, component, componentLength + 1);
  return SVC_OK;
}

uint32_t SvcCopyAndAppendPathEntry(const char* base, const char* component, uint32_t size,
                                   char* out) {
  if (!base || !out) return SVC_BAD_ARGUMENT;
  size_t baseLength = strlen(base);
  if (size < baseLength + 1) return SVC_TEXT_TOO_LONG;
  // memmove lets base and out be the same buffer; the call then only appends.
  memmove(out, base, baseLength + 1);
  return SvcAppendPathEntry(component, size, out);
}

uint32_t SvcAddPathSep(uint32_t size, char* path) {
  if (!path || size == 0) return SVC_BAD_ARGUMENT;
  if (EndsWithSep(path)) return kSeparatorPresent;
  size_t length = strlen(path);
  // The added separator and the NUL need 2 bytes beyond the text: "a" needs size 3.
  if (size < length + 2) return SVC_TEXT_TOO_LONG;
  path[length] = '\\';
  path[length + 1] = '\0';
  return SVC_OK;
}
