// Submitting a request on a connection: in this process for a local-instance
// connection, otherwise through the connection's session.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"

// Sends the command built by SvcAllocateCommand and waits for its reply,
// which replaces the request in the same buffer; *packet is re-pointed at
// it. Flags: bit 0 never compress, bit 1 always compress; timeoutMs 0 means
// the configured session command timeout. The reply's ccode (43 there also
// marks the connection dead); 43 for a bad or dead connection; 36 on an
// incoming connection; 212 or 215 from the session.
SVCAPI uint32_t SvcSubmitRequestEx(uint64_t conn, uint32_t flags, uint32_t timeoutMs,
                                   _tagSYSCMD_HDR** packet);
SVCAPI uint32_t SvcSubmitRequest(uint64_t conn, _tagSYSCMD_HDR** packet);
