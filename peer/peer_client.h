// The test peer's client: it speaks to an agent the way the backup server
// does, over the library's own session client.
//
// Status codes: those of SvcAllocateConnectionByString (socket, session
// and handshake codes) and of SvcSubmitRequest.
#pragma once

#include <cstdint>

// What one ping found out.
struct PeerPingResult {
  uint32_t ccode;      // the agent's answer
  double roundTripMs;  // request sent to reply received
};

// Opens a connection to "HOST[:PORT]" (the configured agent port when no
// port is given).
uint32_t PeerOpen(const char* target, uint64_t* conn);
// One ping request (support service 0x30000000, command 1) and its reply.
// 0 when the reply came back (its ccode is in the result), else the
// transport's status.
uint32_t PeerPing(uint64_t conn, PeerPingResult* result);
// Releases the connection and waits until it is gone.
uint32_t PeerClose(uint64_t conn);
