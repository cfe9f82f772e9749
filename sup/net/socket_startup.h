// Basic Services step 11: the socket defaults and the socket library.
#pragma once

#include "sup/core/sup_types.h"

// Sets the socket defaults of the global record (connect time-out 15000 ms,
// inactivity time-out 60000 ms, both buffer sizes and the send cap
// 0xFFFFFFFF = the system's / none) and starts the socket library: 0, or 3
// when it cannot be started.
SVCAPI uint32_t PrvInitSockets();
// Ends the socket library. 0.
SVCAPI uint32_t PrvDeinitSockets();

// Overwrites the socket settings from section configuration of the profile
// (the Connection Manager step): timeoutConnect (10000 ms), timeoutInactive
// (60000 ms), SO_SNDBUF and SO_RCVBUF (-1: the system's), maxSocketSendSize
// (0x100000), socketConnectRetry (1), port (the brand's 5120) and
// disableNagle (Yes; "No" or 0 turns it off). Returns 0.
SVCAPI uint32_t PrvReadSocketSettings(uint64_t profile);
