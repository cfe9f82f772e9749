// Least form of the short (8.3) names of the machine until they exist: an
// entry's short path is its long path.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// As GetShortPathNameW: the path of an existing entry in its short form.
// ERROR_SUCCESS, or the error of the entry's lookup (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND ...).
uint32_t GetShortPathName(const std::string& longPath, std::string* shortPath);

}  // namespace platform
