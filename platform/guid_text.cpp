/*
 * Turns GUIDs into their text form and back, and compares them field by field. The parser checks
 * the whole shape before it converts a digit, so a refused text leaves the caller's GUID
 * untouched.
 */
#include "platform/guid_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string GuidText(const GUID& g, GuidCase letters) {
  const char* format = letters == GuidCase::kUpper
                           ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                           : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
  // The text is 38 characters and a NUL, so 40 bytes hold it.
  char text[40];
  std::snprintf(text, sizeof text, format, unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3),
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

bool ParseGuid(const std::string& text, GUID* guid) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  std::string t = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // Braces go only as a pair; a text with just one of them keeps it and fails the length check
  // below.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  auto hex = [&](size_t at, size_t n) {
    return std::strtoul(t.substr(at, n).c_str(), nullptr, 16);
  };
  guid->Data1 = uint32_t(hex(0, 8));
  guid->Data2 = uint16_t(hex(9, 4));
  guid->Data3 = uint16_t(hex(14, 4));
  guid->Data4[0] = uint8_t(hex(19, 2));
  guid->Data4[1] = uint8_t(hex(21, 2));
  // The last six bytes follow the final dash: i = 0 reads the digits at 24 and 25, i = 5 those at
  // 34 and 35.
  for (size_t i = 0; i < 6; ++i) guid->Data4[2 + i] = uint8_t(hex(24 + 2 * i, 2));
  return true;
}

bool SameGuid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

}  // namespace platform
