// Error maps of the Windows extensions: Win32 errors, Winsock errors and
// C-runtime errno values (as the Windows C runtime numbers them) to the
// library's status codes. Codes without a row give the caller's default.
#pragma once

#include "sup/core/sup_types.h"

// 0->0, 1->105, 2->16, 3 and 123->15, 5/65/1307/1314->99, 6 and 130->4,
// 8->14, 18->64, 19->101, 21->3054, 112->127, 122 and 234->123, 259->164.
SVCAPI uint32_t SvcExtMapOsError(uint32_t win32Error, uint32_t defaultStatus);
// 10055 (no buffer space) -> 123.
SVCAPI uint32_t SvcExtMapWSAError(uint32_t wsaError, uint32_t defaultStatus);
// Windows C-runtime errno values (never the host's <errno.h>).
SVCAPI uint32_t SvcExtMapErrno(uint32_t crtErrno, uint32_t defaultStatus);
