// The machine's list of moves and deletes pending for the next boot, read
// from the registry as Windows keeps it: the strings of one
// PendingFileRenameOperations value, empty ones kept.
#pragma once

#include <utf8.h>

#include <string>
#include <vector>

#include "platform/registry.h"

// The strings of REG_MULTI_SZ data, empty ones kept.
inline std::vector<std::string> MultiStrings(std::u16string data) {
  std::vector<std::string> strings;
  if (!data.empty() && data.back() == 0) data.pop_back();  // the closing NUL
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != 0) continue;
    std::string text;
    utf8::utf16to8(data.begin() + long(start), data.begin() + long(i), std::back_inserter(text));
    strings.push_back(text);
    start = i + 1;
  }
  return strings;
}

inline std::vector<std::string> PendingRenameStrings(
    const char16_t* value = u"PendingFileRenameOperations") {
  std::vector<std::string> strings;
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                             u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                             platform::KEY_READ, &key) != ERROR_SUCCESS)
    return strings;
  uint32_t type = 0, size = 0;
  if (platform::RegQueryValueEx(key, value, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::u16string data(size / 2 + 1, u'\0');
    platform::RegQueryValueEx(key, value, &type, reinterpret_cast<uint8_t*>(&data[0]), &size);
    data.resize(size / 2);
    strings = MultiStrings(data);
  }
  platform::RegCloseKey(key);
  return strings;
}
