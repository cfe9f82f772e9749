// Host errno values as Win32 error codes: the one table the stand-ins use.
#pragma once

#include <cstdint>

namespace platform {

// The Win32 error code for a host errno value; ERROR_INVALID_FUNCTION (1)
// for values without a counterpart.
uint32_t Win32ErrorFromErrno(int err);

// Win32ErrorFromErrno(errno), kept as the calling thread's last error.
uint32_t SetLastErrorFromErrno();

// The calling thread's last Win32 error, as the stand-ins left it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace platform
