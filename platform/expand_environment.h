// ExpandEnvironmentStringsW over the machine's environment variables
// (platform/machine.h). Safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

// Expands %NAME% references of text into out (size in UTF-16 units). The
// units of the result with its NUL; when that exceeds size, out is left
// alone and the size needed is returned. 0 with ERROR_INVALID_PARAMETER
// for null text or text that is not UTF-16.
uint32_t ExpandEnvironmentStringsW(const char16_t* text, char16_t* out, uint32_t size);

}  // namespace platform
