#include "platform/shell_execute.h"

#include "platform/host_error.h"
#include "platform/process.h"

namespace platform {

namespace {

// The shell reports the start's Win32 error as its own code where the two
// coincide; anything else has no code of its own.
uint32_t ShellErrorFor(uint32_t error) {
  switch (error) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_OOM:
      return error;
    default:
      return SE_ERR_NOASSOC;
  }
}

}  // namespace

bool ShellExecuteEx(ShellExecuteInfo* info) {
  info->process = nullptr;
  std::string commandLine = "\"" + info->file + "\"";
  if (!info->parameters.empty()) commandLine += " " + info->parameters;
  HANDLE process = CreateProcess(commandLine, nullptr);
  if (process == nullptr) {
    const uint32_t error = GetLastError();
    info->instApp = ShellErrorFor(error);
    SetLastError(error);
    return false;
  }
  // Any value above 32 means success.
  info->instApp = 42;
  if (info->mask & SEE_MASK_NOCLOSEPROCESS) {
    info->process = process;
  } else {
    CloseProcess(process);
  }
  return true;
}

}  // namespace platform
