// Operating-system layer of the free-space query.
#pragma once

#include "sup/core/sup_types.h"

// Free space available to the caller, in MiB (0xFFFFFFFF when larger than
// 32 bits), on the volume that holds the UTF-8 path: its mount path, or,
// when that is unknown, the path without its last component. A failure is
// traced at CRITICAL and returned mapped (default 3).
SVCAPI uint32_t OsdGetDiskFreeSpace(const char* path, uint32_t* mebibytes);
