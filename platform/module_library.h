// Libraries loaded at run time, as the Windows loader would.
//
// System libraries (kernel32.dll, ntdll.dll, ...) are symbol sets of our
// own functions (platform/system_libraries.h): their names compare without
// case and ".dll" is optional; a set may carry a message table. Loads of a
// set are counted and each FreeLibrary drops one. The section [libraries]
// of machine.ini makes a set or one of its entry points absent
// (platform/machine.h). Any other name is a shared library file, searched
// on the library path or given as a Windows path of the machine.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Loads a library now (every symbol bound). A name holding "\" or ":" is a
// Windows path and is translated first. Null on failure, with the thread's
// last error ERROR_MOD_NOT_FOUND (or the path's translation error).
HANDLE LoadLibrary(const std::string& name);
// The same for a UTF-16 name; null with ERROR_INVALID_PARAMETER when the
// name is null or not valid UTF-16.
HANDLE LoadLibraryW(const char16_t* name);
// The address of an export; null with ERROR_PROC_NOT_FOUND when missing.
void* GetProcAddress(HANDLE library, const char* name);
// Drops one load of the library. False when the handle is not a library.
bool FreeLibrary(HANDLE library);
// The host loader's text for the last failure on this thread (for traces).
std::string LastLoaderError();

struct SystemExport {
  const char* name;
  void* address;
};
struct SystemLibrary {
  std::string name;  // e.g. "kernel32.dll"
  std::vector<SystemExport> exports;
  std::map<uint32_t, std::u16string> messages;  // the message table, if any
  // Non-empty: the set is present only while the machine root holds this
  // file (an installed application's library).
  std::string presentWith;
  // Set: the message table is read from it at each lookup, for texts a
  // machine's script gives.
  std::map<uint32_t, std::u16string> (*messageSource)() = nullptr;
};
// Adds a system library (or replaces one that is not loaded). For tests
// and later stand-ins.
void AddSystemLibrary(const SystemLibrary& library);
// Removes a system library that is not loaded; false when it is loaded.
bool RemoveSystemLibrary(const std::string& name);
// How many loads of the system library are held now (0 when none).
uint32_t LibraryLoadCount(const std::string& name);
// Loads held now over all system libraries.
uint32_t SystemLibraryLoads();
// The text of message code in a loaded system library's table (as
// written, line ends included). ERROR_INVALID_HANDLE for anything else,
// ERROR_RESOURCE_TYPE_NOT_FOUND when the library has no table,
// ERROR_MR_MID_NOT_FOUND when the code is not in it.
uint32_t FormatModuleMessage(HANDLE library, uint32_t code, std::u16string* text);

}  // namespace platform
