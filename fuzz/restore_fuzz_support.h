// What the restore fuzz targets share: the volumes they know, the stamps
// that bring a header past its words, and the test of a path the
// confinement passed.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "sup++/file/path_confinement.h"

namespace restore_fuzz {

// C: and D:, also by GUID; Z: the host root.
inline std::string Identity(const std::string& volume) {
  if (volume == "C:" || volume == "Volume{cccc}") return "c";
  if (volume == "D:" || volume == "Volume{dddd}") return "d";
  if (volume == "Z:") return TQ::YPathConfinement::kHostRoot;
  return "";
}

// Bits 2 and 3 of flags stamp the Windows signature and the header's own
// length, so that the walks past the words are reached more often.
inline void StampWords(YVamHeader& header, uint8_t flags) {
  if (header.Size() < sizeof(_tagVAM_FILE_METADATA_BASE)) return;
  auto* base = header.Cast<_tagVAM_FILE_METADATA_BASE>();
  if (flags & 4) base->signature = VAM_FILE_METADATA_SIGNATURE_WINDOWS;
  if (flags & 8) base->headerLength = header.Size();
}

inline void Check(bool ok) {
  if (!ok) abort();
}

// A path the confinement passed: on D: (in any spelling the identities
// know) below its folder r, with no "." or ".." component and no "/".
inline void CheckConfined(const std::string& path) {
  Check(path.find('/') == std::string::npos);
  std::vector<std::string> components;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  size_t volume = 0;  // the components that spell the volume
  if (path.compare(0, 4, "\\\\?\\") == 0) volume = 1;
  Check(components.size() > volume + 1);
  std::string drive = components[volume];
  for (char& c : drive) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  Check(drive == "d:" || drive == "volume{dddd}");
  Check(components[volume + 1] == "r" || components[volume + 1] == "R");
  for (const std::string& component : components) Check(component != "." && component != "..");
}

}  // namespace restore_fuzz
