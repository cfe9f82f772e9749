// Dumps of the running process for a post-mortem look. Windows writes a
// minidump; the host writes a text dump of its own: the process, the
// exception that asked for it, every thread with its state, the mapped
// modules and the stack of the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct DumpException {
  uint32_t code;     // e.g. 0xC0000005, an access violation
  uint64_t address;  // where it was raised
};

// Writes the dump to a Windows path of the machine, replacing the file.
// The file is readable by its owner only (mode 0600) and never followed
// through a symbolic link. ERROR_SUCCESS or the Win32 error of creating
// (the path's translation error, ERROR_ACCESS_DENIED ...) or writing it;
// *created tells which of the two failed.
uint32_t WriteProcessDump(const std::string& windowsPath, uint32_t dumpType,
                          const DumpException& exception, bool* created);

}  // namespace platform
