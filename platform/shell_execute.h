// The shell's start of a program (ShellExecuteEx). The host has no
// elevation, so every verb, "runas" among them, starts the program as a
// plain process start would; the program's path follows the same rules as
// CreateProcess (platform/process.h), its ".exe" rule included.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  SEE_MASK_NOCLOSEPROCESS = 0x40,
  SEE_MASK_NOASYNC = 0x100,
  SEE_MASK_NO_CONSOLE = 0x8000,
};

// The shell's error codes (hInstApp of a failed start; above 32 on success).
enum : uint32_t {
  SE_ERR_FNF = 2,
  SE_ERR_PNF = 3,
  SE_ERR_ACCESSDENIED = 5,
  SE_ERR_OOM = 8,
  SE_ERR_NOASSOC = 31,
};

struct ShellExecuteInfo {
  uint32_t mask = 0;
  std::string verb;
  std::string file;
  std::string parameters;    // after the quoted file, split as a command line
  uint32_t instApp = 0;      // out: the shell's result code
  HANDLE process = nullptr;  // out, with SEE_MASK_NOCLOSEPROCESS: close with CloseProcess
};

// Starts info->file with info->parameters. False with the thread's last
// error set and info->instApp the shell's error code for it.
bool ShellExecuteEx(ShellExecuteInfo* info);

}  // namespace platform
