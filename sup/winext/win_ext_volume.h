// Volume paths of the Windows extensions.
#pragma once

#include "sup/core/sup_types.h"

// The mount path of the volume that holds the UTF-8 path ("C:\" for a path
// on C:), cut to size bytes; mountPath is emptied first. 0, or the mapped
// error (default 122; 123 when it does not fit).
SVCAPI uint32_t SvcExtGetVolumePathName(const char* path, uint32_t size, char* mountPath);
