// Processes of the host, as the machine's process list.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether a process other than the calling one runs the executable of that
// image name (compared without case; "name.exe" also matches a host
// program "name"). *pid (when given) gets the first one found. Windows
// sessions have no host counterpart: every process counts.
bool FindProcessByName(const std::string& imageName, uint32_t* pid);

}  // namespace platform
