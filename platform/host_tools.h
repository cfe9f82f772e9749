// Host programs the stand-ins run (file-system makers, FUSE mounts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The program in PATH or in the system folders, where the file-system
// makers live even when PATH leaves them out; empty when there is none.
std::string FindHostProgram(const std::string& name);
// Runs args[0] without a shell (arguments may come from machine.ini), its
// output discarded: ERROR_SUCCESS when it exits with 0, ERROR_NOT_READY
// when it fails, ERROR_FILE_NOT_FOUND when there is no such program.
uint32_t RunHostTool(const std::vector<std::string>& args);

}  // namespace platform
