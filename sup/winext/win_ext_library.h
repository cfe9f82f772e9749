// Loading a library by UTF-8 name for the Windows extensions.
#pragma once

#include "sup/core/sup_types.h"

// Loads the library (a file name searched on the library path, or a
// Windows path). 0, or 40 after tracing "Sup: Unable to load module %s
// lastError %lu" at traceLevel. *library (when given) is the handle, null
// on failure.
SVCAPI uint32_t SvcExtLoadLibrary(uint32_t traceLevel, const char* name, HANDLE* library);
