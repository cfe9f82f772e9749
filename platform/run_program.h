// Runs a host tool (mkntfs, ntfs-3g, mkfs.btrfs, btrfs, mount) without a
// shell, so that paths from machine.ini are never parsed as commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The program in PATH or in the system folders (where mkfs tools live even
// when PATH leaves them out); empty when there is none.
std::string FindProgram(const std::string& name);
// Runs args[0] with the rest as its arguments, its output discarded.
// ERROR_SUCCESS when it exits with 0, ERROR_FILE_NOT_FOUND without the
// program, ERROR_NOT_READY for another exit.
uint32_t RunProgram(const std::vector<std::string>& args);

// Whether the host directory is a mount point (/proc/self/mountinfo).
bool IsMountPoint(const std::string& realDir);
// The directory with links resolved, or itself when it cannot be resolved.
std::string RealDir(const std::string& dir);

}  // namespace platform
