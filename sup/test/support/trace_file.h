// The text of the library's trace file in its log folder, as this process
// wrote it; empty when the folder has no host path.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_path.h"
#include "sup/config/path_map.h"

inline std::string ReadTraceFile() {
  char path[4096] = "";
  SvcGetPathMap(PATHLOG, sizeof(path), path);
  std::string host;
  if (platform::ToHostPath(std::string(path) + "\\kttrace.txt", &host) != 0) return "";
  std::ifstream in(host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
