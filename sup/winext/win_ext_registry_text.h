// UTF-8 names and texts of the registry functions as the UTF-16 the
// registry takes, and back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "sup/text/unicode.h"

namespace winext {

// False for text that is not valid UTF-8.
inline bool ToWide(const char* text, std::u16string* wide) {
  size_t length = text ? strlen(text) : 0;
  std::vector<char16_t> units(length + 1);
  if (!Utf8ToUtf16(units.data(), text ? text : "", static_cast<uint32_t>(units.size())))
    return false;
  *wide = units.data();
  return true;
}

// False for UTF-16 with an unpaired surrogate.
inline bool ToUtf8(const char16_t* wide, size_t units, std::string* text) {
  std::vector<char> bytes(units * 3 + 1);
  std::u16string terminated(wide, units);
  if (!Utf16ToUtf8(bytes.data(), terminated.c_str(), static_cast<uint32_t>(bytes.size())))
    return false;
  *text = bytes.data();
  return true;
}

// Copies text with its NUL when it fits in size bytes.
inline bool CopyOut(const std::string& text, uint32_t size, char* out) {
  if (!out || text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace winext
