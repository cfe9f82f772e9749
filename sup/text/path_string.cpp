// Path string helpers on Windows-form paths ("\" separators).
#include "sup/text/path_string.h"

#include <cstring>

#include "sup/core/status.h"

namespace {

// SvcAddPathSep: the path already ends with a separator.
constexpr uint32_t kSeparatorPresent = 62;

// Copies at most size-1 bytes of [text, text+length) and terminates.
void CopyCut(const char* text, size_t length, uint32_t size, char* out) {
  // size must be at least 1, since size - 1 would wrap at 0; the callers reject 0 before coming
  // here.
  if (length > size - 1) length = size - 1;
  // memmove because text may lie inside out, as when a file name is extracted into the buffer that
  // holds its path.
  memmove(out, text, length);
  out[length] = '\0';
}

bool EndsWithSep(const char* text) {
  size_t length = strlen(text);
  return length > 0 && text[length - 1] == '\\';
}

}  // namespace

uint32_t SvcParsePathEx(const char* path, const char* separators, uint32_t size, char* out) {
  if (!path || !separators || !out || size == 0) return SVC_BAD_ARGUMENT;
  // Work on a copy: callers may pass the same buffer as path and out.
  char work[4096];
  CopyCut(path, strlen(path), sizeof(work), work);
  // Stays 0 when no separator is found, which gives an empty result. For "C:\a\b.txt" split at "\"
  // it ends as 4, giving "C:\a".
  size_t cut = 0;
  for (size_t i = 0; work[i]; ++i)
    if (strchr(separators, work[i])) cut = i;
  CopyCut(work, cut, size, out);
  return SVC_OK;
}

uint32_t SvcParsePath(const char* path, uint32_t size, char* out) {
  return SvcParsePathEx(path, "\\", size, out);
}

uint32_t SvcParseFileName(const char* path, uint32_t size, char* out) {
  if (!path || !out || size == 0) return SVC_BAD_ARGUMENT;
  const char* sep = strrchr(path, '\\');
  // A path that ends with "\" yields an empty name.
  const char* name = sep ? sep + 1 : path;
  CopyCut(name, strlen(name), size, out);
  return SVC_OK;
}

uint32_t SvcRemovePathEntry(uint32_t size, char* path) {
  if (!path) return SVC_BAD_ARGUMENT;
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
  // A separator is added only when neither side brings one and path is not empty; otherwise a
  // relative component would turn into a rooted one.
  size_t sep = (pathLength > 0 && !trailingSep && !leadingSep) ? 1 : 0;
  // Checked before the first write, so a failure leaves path as it was. The last 1 is for the
  // terminator.
  if (size < pathLength + sep + componentLength + 1) return SVC_TEXT_TOO_LONG;
  // Both sides bring a separator, so the whole run at the end of path goes and the component's own
  // one joins them: "a\\" and "\b" give "a\b".
  if (trailingSep && leadingSep) {
    while (pathLength > 0 && path[pathLength - 1] == '\\') --pathLength;
  }
  if (sep) path[pathLength++] = '\\';
  // Copies the terminator along; component must not overlap path.
  memcpy(path + pathLength, component, componentLength + 1);
  return SVC_OK;
}

uint32_t SvcCopyAndAppendPathEntry(const char* base, const char* component, uint32_t size,
                                   char* out) {
  if (!base || !out) return SVC_BAD_ARGUMENT;
  size_t baseLength = strlen(base);
  if (size < baseLength + 1) return SVC_TEXT_TOO_LONG;
  // base and out may be the same buffer. When the append then fails for lack of room, out still
  // holds base.
  memmove(out, base, baseLength + 1);
  return SvcAppendPathEntry(component, size, out);
}

uint32_t SvcAddPathSep(uint32_t size, char* path) {
  if (!path || size == 0) return SVC_BAD_ARGUMENT;
  if (EndsWithSep(path)) return kSeparatorPresent;
  size_t length = strlen(path);
  // Room for the new separator and the terminator; an empty path becomes "\" and needs size 2.
  if (size < length + 2) return SVC_TEXT_TOO_LONG;
  path[length] = '\\';
  path[length + 1] = '\0';
  return SVC_OK;
}

uint32_t SvcRemovePathSep(char* path) {
  if (!path) return SVC_BAD_ARGUMENT;
  size_t length = strlen(path);
  // Tested first so that a path without a trailing separator is reported rather than silently
  // accepted. A path made only of separators becomes empty.
  if (length == 0 || path[length - 1] != '\\') return SVC_NOT_FOUND;
  while (length > 0 && path[length - 1] == '\\') path[--length] = '\0';
  return SVC_OK;
}

uint32_t SvcHasTrailingPathSep(const char* path, const char** separator) {
  const char* found = nullptr;
  // The address points into the caller's path and is valid only as long as that buffer is.
  if (path && EndsWithSep(path)) found = path + strlen(path) - 1;
  if (separator) *separator = found;
  return found ? 1 : 0;
}

uint32_t SvcHasLeadingPathSep(const char* path) { return path && path[0] == '\\' ? 1 : 0; }

uint32_t SvcHasPathSeperator(const char* text) { return text && strpbrk(text, "\\/") ? 1 : 0; }

uint32_t SvcConvertToDefinedPathSeperators(char* text, char character) {
  if (!text) return SVC_BAD_ARGUMENT;
  for (char* p = text; *p; ++p)
    if (*p == '\\' || *p == '/') *p = character;
  return SVC_OK;
}

uint32_t SvcConvertToNativePathSeperators(char* text) {
  return SvcConvertToDefinedPathSeperators(text, '\\');
}

// Removes one ".\" per call: ".\.\a" becomes ".\a", while "." and "..\a" stay as they are.
uint32_t SvcRemoveLeadingCwd(char* path) {
  if (path && strlen(path) > 1 && path[0] == '.' && path[1] == '\\')
    memmove(path, path + 2, strlen(path + 2) + 1);
  return SVC_OK;
}
