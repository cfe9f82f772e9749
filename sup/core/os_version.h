// The running Windows version as recorded at start-up.
#pragma once

#include "sup/core/sup_types.h"

// major << 8 | minor (0x0601 for 6.1); 0 before the machine facts are read.
SVCAPI uint32_t SvcGetOSVersion();
