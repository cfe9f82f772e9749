// 8.3 short names of entries: on an NTFS image the volume's own DOS name
// ("system.ntfs_dos_name"); on a folder drive a store in the extended
// attribute "user.kt.short_name" that tests fill and short-name setting
// writes. An entry has a short name only when it differs from its long
// name. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// The short name of the host entry (not followed); false when it has none.
bool ShortNameOf(const std::string& hostPath, std::string* name);
// Gives the host entry a short name. ERROR_SUCCESS or the Win32 error
// (ERROR_FILE_EXISTS when the directory has the name already, on an image).
uint32_t SetShortName(const std::string& hostPath, const std::string& name);
// The links an entry reports: ntfs-3g counts a separate DOS name as one.
uint32_t ReportedLinkCount(const std::string& hostPath, uint32_t hostLinks);

// The entry of host directory dir whose short name is name (without
// regard to case); false when none is.
bool FindByShortName(const std::string& dir, const std::string& name, std::string* found);
// GetLongPathNameW: every component given as a short name replaced by its
// long name; the root and long components stay as written. The Win32 error
// of the first component that is not there (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND).
uint32_t LongPathName(const std::string& path, std::string* longPath);

// Whether name has the 8.3 form (1-8 characters, optionally "." and 1-3
// more, of the characters DOS names allow).
bool IsShortName(const std::string& name);
// GetShortPathNameW: the path of an existing entry with each component that
// has a short name given by it. The error of the entry's lookup
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND ...).
uint32_t ShortPathName(const std::string& path, std::string* shortPath);
// SetFileShortNameW of an open handle: FALSE with the thread's last error
// ERROR_INVALID_PARAMETER for a name that is not 8.3, ERROR_ALREADY_EXISTS
// when another entry of the folder holds it (without regard to case).
BOOL SetFileShortNameW(HANDLE file, const char16_t* shortName);

}  // namespace platform
