// Free space of the volume behind a Windows path. A test may replace the free-space query
// (SetFreeSpaceQuery) to report sizes no test machine has. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Bytes available to the caller on the volume that holds the Windows path
// (a directory). ERROR_SUCCESS, or the Win32 error of the path or query.
uint32_t FreeBytesAvailable(const std::string& windowsPath, uint64_t* bytes);

// The query on a host directory: the real one uses statvfs.
typedef uint32_t (*FreeSpaceQuery)(const std::string& hostPath, uint64_t* bytes);
// Replaces the query (null: the real one). Returns the previous one.
FreeSpaceQuery SetFreeSpaceQuery(FreeSpaceQuery query);

}  // namespace platform
