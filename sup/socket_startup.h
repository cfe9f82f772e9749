// Basic Services step 11: the socket defaults and the socket library.
#pragma once

#include "sup/sup_types.h"

// Sets the socket defaults of the global record (connect time-out 15000 ms,
// inactivity time-out 60000 ms, both buffer sizes and the send cap
// 0xFFFFFFFF = the system's / none) and starts the socket library: 0, or 3
// when it cannot be started.
SVCAPI uint32_t PrvInitSockets();
// Ends the socket library. 0.
SVCAPI uint32_t PrvDeinitSockets();
