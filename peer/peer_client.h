// The test peer's client: it speaks to an agent the way the backup server
// does, over the library's own session client.
//
// Status codes: those of SvcAllocateConnectionByString (socket, session
// and handshake codes), of SvcSubmitRequest and the agent's answers.
#pragma once

#include <cstdint>
#include <string>

#include "sup/core/sup_types.h"

// Opens a connection to "HOST[:PORT]" (the configured agent port when no
// port is given).
uint32_t PeerOpen(const char* target, uint64_t* conn);
// One ping (support service 0x30000000, command 1): the agent's answer or
// the transport's status, and the time from request to reply.
uint32_t PeerPing(uint64_t conn, double* roundTripMs);
// One command with an empty body to the service: the reply's status, or
// the transport's.
uint32_t PeerCommand(uint64_t conn, uint32_t serviceId, uint32_t commandId);
// The agent's node name (whenever it replied) and catalog object id (on
// success; 104 while the agent's node has no valid id).
uint32_t PeerNode(uint64_t conn, std::string* name, _tagGuid* id);
// The agent's enabled trace levels, comma-separated; with levels given,
// the agent enables exactly those first.
uint32_t PeerTrace(uint64_t conn, const std::string* levels, std::string* enabled);
// Downloads replies of size bytes for the given seconds (the support
// service's transfer test) and gives the throughput in KiB per second.
uint32_t PeerBench(uint64_t conn, uint32_t size, uint32_t seconds, double* kibPerSecond);
// Reads the whole file index + path of the agent (support commands 11-13).
uint32_t PeerGet(uint64_t conn, uint32_t index, const char* path, std::string* content);
// A catalog login (EntLoginEx) to "HOST[:PORT]" as the user with the
// password; the user's object id on success. The service's refusals (1020
// no such user, 1021 wrong password) pass through.
uint32_t PeerCatalogLogin(const char* target, const char* user, const char* password,
                          _tagGuid* userId);
// Releases the connection and waits until it is gone.
uint32_t PeerClose(uint64_t conn);
