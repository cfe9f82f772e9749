// Registry hive files in the Windows format, read and written through
// libhivex, and the key security kept beside each file (libhivex cannot
// store one). Paths are host paths.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry_tree.h"

namespace platform {

// Reads the hive's keys and values into key (its children and values are
// replaced; the root's own name stays). Keys without a security record
// inherit from their parent. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or
// ERROR_BADDB (1009) for a file that is not a hive.
uint32_t ReadHiveFile(const std::string& hostPath, RegKey* key);
// Writes key and its subtree as a new hive file at hostPath, replacing
// what was there. The file comes from a temporary beside it, renamed into
// place, so it is complete or unchanged; values longer than one cell are
// written in the big-data form. The security records go to
// hostPath + ".security" the same way when withSecurity.
uint32_t WriteHiveFile(const std::string& hostPath, const RegKey& key, bool withSecurity);
// The hive bytes of key's subtree (for files written through other ways).
uint32_t HiveBytes(const RegKey& key, std::string* bytes);

enum : uint32_t { ERROR_BADDB = 1009 };

}  // namespace platform
