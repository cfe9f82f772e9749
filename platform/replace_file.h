// Replaces a state file of the machine root as one step: the new text is
// written aside, flushed and renamed over the file, so a failure at any
// step leaves the old file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// ERROR_SUCCESS or the Win32 error of the failing step.
uint32_t ReplaceFile(const std::string& file, const std::string& text);

}  // namespace platform
