// Proxy pairing: a node relays the requests of a client connection to an
// agent that registered itself on the node (command 32), over the session
// the agent opened to the node.
//
// Status codes: 44 the session has no proxy registration, or no agent
// registered at the address; 43 a bad, dead or missing paired connection;
// 212 a session gone; the submit's codes.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/connect_text.h"

struct _tagSYSSES;
struct _tagSYSCON;

// Command 33 with the descriptor's target; the submit's result.
SVCAPI uint32_t SvcProxyConnect(uint64_t conn, const _tagSYSCONNECT* connect);
// Runs the incoming request in conn's buffer on its paired connection and
// leaves the agent's reply there; the submit's result. The caller holds
// conn's command lock.
SVCAPI uint32_t SvcProxyForward(uint64_t session, uint64_t conn);
// Undoes conn's pairing: its session's registration count goes down, the
// paired connection is released and conn is marked dead.
SVCAPI uint32_t SvcProxyDisconnect(uint64_t conn);

// Whether an incoming request on con goes to its pair: the session has
// proxy registrations, the connection a pair, and the service is not the
// support service (which this node answers itself).
bool PrvIsProxied(const _tagSYSSES* session, const _tagSYSCON* con, uint32_t serviceId);
// The agent's session at the address (ports not compared) with a proxy
// registration, pinned; 0 when there is none.
uint64_t PrvFindProxyAgent(const _tagSYSADR* address, _tagSYSSES** session);
