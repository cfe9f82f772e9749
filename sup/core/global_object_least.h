// Least form of what the operating-system layer asks of the process-global
// object (`SvcGetGlobal`, its WinPE support and `TQ::YWinUtil`) until the
// class layer exists. Start-up (or a test) says whether the object exists
// and whether the process runs in WinPE mode with which restore map.
#pragma once

#include <functional>
#include <string>

struct PrvGlobalObjectFacts {
  bool exists = false;     // SvcGetGlobal() would give an object
  bool winpeMode = false;  // TQ::YWinpeUtil::IsWinpeMode
  // TQ::YWinpeUtil::MapWinpeRestorePath; empty: the path unchanged.
  std::function<std::string(const std::string&)> mapRestorePath;
};

// Replaces the facts. Not synchronised with readers: set them while no
// other thread uses the file layer.
void PrvSetGlobalObjectFacts(const PrvGlobalObjectFacts& facts);
const PrvGlobalObjectFacts& PrvGetGlobalObjectFacts();

// TQ::YWinUtil::PrependLongPathPrefix: "\\?\" + path, unless the path has at
// most one character or already begins with two backslashes.
std::string PrvPrependLongPathPrefix(const std::string& path);
