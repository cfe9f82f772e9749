// The two folders of the MTA's queued messages (its database and run
// directories, from the MTA service's parameters) and the size of what
// they hold.
#pragma once

#include <cstdint>
#include <string>

// Each directory with a trailing backslash; a value that cannot be read is
// that failure's status (mapped Win32 error).
uint32_t Ex2MtaDirectories(std::string* databaseDirectory, std::string* runDirectory);
// Bytes of every file below the database directory and, when it differs
// (without case), below the run directory.
uint64_t Ex2MtaSize(const std::string& databaseDirectory, const std::string& runDirectory);
