// Hard links of the emulated machine: the names of one file in its drive
// (FindFirstFileNameW / FindNextFileNameW) and making a new one
// (CreateHardLinkW). Names come from a walk of the drive that is kept and
// walked again when a file's link count and its names disagree. Safe from
// any thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// As kernel32's: the first name ("\dir\f.txt", the path within its drive)
// into linkName; *length, its capacity in units with the NUL, becomes the
// name's units (with the NUL when it does not fit). INVALID_HANDLE_VALUE with the thread's last
// error: ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA when the name does not fit.
HANDLE FindFirstFileNameW(const char16_t* fileName, uint32_t flags, uint32_t* length,
                          char16_t* linkName);
// FALSE with ERROR_HANDLE_EOF after the last name.
BOOL FindNextFileNameW(HANDLE search, uint32_t* length, char16_t* linkName);
// A new name for an existing file; FALSE with ERROR_ALREADY_EXISTS when
// the new name is taken, ERROR_NOT_SAME_DEVICE between drives.
BOOL CreateHardLinkW(const char16_t* fileName, const char16_t* existingFileName,
                     const void* securityAttributes);

}  // namespace platform
