// The test peer's client: it speaks to an agent the way the backup server
// does, over the library's own session client.
//
// Status codes: those of SvcAllocateConnectionByString (socket, session
// and handshake codes) and of SvcSubmitRequest.
#pragma once

#include <cstdint>

// Opens a connection to "HOST[:PORT]" (the configured agent port when no
// port is given).
uint32_t PeerOpen(const char* target, uint64_t* conn);
// One ping (support service 0x30000000, command 1): the agent's answer or
// the transport's status, and the time from request to reply.
uint32_t PeerPing(uint64_t conn, double* roundTripMs);
// Releases the connection and waits until it is gone.
uint32_t PeerClose(uint64_t conn);
