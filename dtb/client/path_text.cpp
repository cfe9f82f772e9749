// Display text of a path, and parsing text back into a path.
#include <strings.h>

#include <cstring>

#include "dtb/client/path.h"

namespace {

bool IsSeparator(char c, char separator) {
  // A separator of 0 accepts both slashes; any other value matches that character alone.
  return separator ? c == separator : (c == '\\' || c == '/');
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// At a "?" that begins a volume name behind two slashes: the prefix's
// length, else 0.
size_t VolumePrefix(const char* text, size_t at) {
  static const char* const kPrefixes[] = {"?\\Volume{", "?/Volume{", "?\\GLOBALROOT",
                                          "?/GLOBALROOT"};
  // Testing at < 2 first keeps the two look-backs inside the text.
  if (at < 2 || !IsSlash(text[at - 1]) || !IsSlash(text[at - 2])) return 0;
  for (const char* prefix : kPrefixes) {
    size_t length = strlen(prefix);
    if (strncasecmp(text + at, prefix, length) == 0) return length;
  }
  return 0;
}

}  // namespace

uint32_t EntConvertToDisplayPathEx(const _tagDTBPATH_HDR* path, uint32_t classId, uint32_t after,
                                   uint32_t size, char* text) {
  if (size == 0) return 0;
  text[0] = 0;
  // A class that is not found leaves start at 0, so the whole path is shown.
  uint32_t start = 0;
  if (classId != 0 && path->count != 0) {
    for (uint32_t i = 0; i < path->count; ++i) {
      _tagDTBCOMP* component = nullptr;
      uint32_t status = EntGetPathComponentPtr(path, i, &component);
      if (status != 0) return status;
      if (component->classId == classId) {
        start = after ? i + 1 : i;
        break;
      }
    }
    // With after set, a match on the last component leaves nothing behind it; the whole path is
    // shown then too.
    if (start == path->count) start = 0;
  }
  size_t length = 0;
  for (uint32_t i = start; i < path->count; ++i) {
    _tagDTBCOMP* component = nullptr;
    uint32_t status = EntGetPathComponentPtr(path, i, &component);
    if (status != 0) return status;
    size_t name = strlen(component->name);
    // Only whole names are written, and running out of room still returns 0. With size 10, "abc"
    // (0+3+3) and "def" (3+3+3) fit, and a third name does not. Stopping before the separator is
    // written keeps the text terminated.
    if (length + name + 3 > size) break;
    if (i != start) text[length++] = '\\';
    memcpy(text + length, component->name, name + 1);
    length += name;
  }
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = '.';
  return 0;
}

uint32_t EntConvertToDisplayPath(const _tagDTBPATH_HDR* path, uint32_t classId, uint32_t size,
                                 char* text) {
  return EntConvertToDisplayPathEx(path, classId, 0, size, text);
}

uint32_t EntGetPathFromStringEx(const char* text, uint32_t size, char separator,
                                _tagDTBPATH_HDR* path) {
  if (size < sizeof(*path)) return DTB_STATUS_PATH_TOO_LONG;
  memset(path, 0, size);
  size_t at = 0;
  while (text[at]) {
    size_t start = at;
    size_t prefix = text[at] == '?' ? VolumePrefix(text, at) : 0;
    // For "\\?\Volume{x}\dir" the leading slashes are skipped first, so at is 2 here. Going back
    // to 0 and jumping past the prefix keeps "\\?\Volume{x}" as one name instead of splitting it
    // at its inner slash.
    if (prefix) {
      start = at - 2;
      at += prefix;
    }
    while (text[at] && !IsSeparator(text[at], separator)) ++at;
    size_t length = at - start;
    // An overlong name is cut, and its rest is dropped because at has already passed it.
    if (length > DTB_COMP_NAME_SIZE - 1) length = DTB_COMP_NAME_SIZE - 1;
    while (text[at] && IsSeparator(text[at], separator)) ++at;
    // Leading separators give an empty name. They have to be skipped before this continue, or the
    // loop would never advance.
    if (length == 0) continue;
    _tagDTBCOMP component;
    // The zeroed name supplies the terminator that the copy below leaves out.
    memset(&component, 0, sizeof(component));
    component.nameType = 5;
    memcpy(component.name, text + start, length);
    for (size_t i = 0; i < length; ++i)
      if (component.name[i] == '/') component.name[i] = '\\';
    uint32_t status = EntAppendPathComponent(path, &component, size);
    if (status != 0) return status;
  }
  return 0;
}

uint32_t EntGetPathFromString(const char* text, uint32_t size, _tagDTBPATH_HDR* path) {
  return EntGetPathFromStringEx(text, size, 0, path);
}
