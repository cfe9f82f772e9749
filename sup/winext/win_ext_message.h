// The text of a Windows error, from a message library or the system.
#pragma once

#include "sup/core/sup_types.h"

// The text of a Win32 error code: from the message library named (null or
// empty: the system's table), else from the system's. Carriage returns and
// line feeds become blanks (trailing blanks stay). *out (size bytes) is
// emptied first; 0, or 64 when neither has a text.
SVCAPI uint32_t SvcExtGetOsErrorMessage(uint32_t code, const char* library, uint32_t size,
                                        char* out);
