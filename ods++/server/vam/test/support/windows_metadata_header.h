// A Windows file metadata header made by hand, for the tests of what a
// restore does with the paths it carries.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ods++/server/vam/header/piece/y_vam_header.h"

// Entries "path*short", each with two NUL units, then the end mark unless
// told otherwise, with the attributes. The buffer is exactly its bytes, so
// a read past them is caught.
inline YVamHeader WindowsMetadataHeader(const std::vector<std::string>& entries,
                                        bool endMark = true, uint32_t attributes = 0) {
  std::vector<uint8_t> bytes(VAM_FILE_METADATA_WINDOWS_PATHS, 0);
  auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  put32(0, VAM_FILE_METADATA_SIGNATURE_WINDOWS);
  put32(4, VAM_FILE_METADATA_MARKER_WINDOWS);
  put32(28, attributes);
  put32(132, static_cast<uint32_t>(entries.size()));
  auto units = [&](const std::string& text) {
    for (char c : text) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(0);
  };
  for (const std::string& entry : entries) {
    units(entry);
    bytes.insert(bytes.end(), 4, 0);
  }
  if (endMark) units("\n\n");
  put32(16, static_cast<uint32_t>(bytes.size()));
  YVamHeader header;
  header.CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return header;
}
