// Shared libraries loaded at run time, as the Windows loader would: by file
// name (searched on the library path) or by a Windows path of the machine.
// Safe from any thread.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

// Loads a library now (every symbol bound). A name holding "\" or ":" is a
// Windows path and is translated first. Null on failure, with the thread's
// last error ERROR_MOD_NOT_FOUND (or the path's translation error).
HANDLE LoadLibrary(const std::string& name);
// The address of an export; null with ERROR_PROC_NOT_FOUND when missing.
void* GetProcAddress(HANDLE library, const char* name);
// Drops one load of the library. False when the handle is not a library.
bool FreeLibrary(HANDLE library);
// The host loader's text for the last failure on this thread (for traces).
std::string LastLoaderError();

}  // namespace platform
