// The master listening socket: one thread "Sup: Server Socket Listen"
// accepts peers on the agent port, refuses those that are not allowed at
// once, and hands every other socket to its own work item, which peeks the
// first four bytes and gives a session connect (2883) to
// SvcAllocateServerSession. A silent or slow peer so holds only its own
// work item.
//
// Status codes: 56 the port is in use, 46 other bind failures, socket
// codes of sup/net/socket.h; 14 the thread cannot start. Start and stop are
// called by the Connection Manager step only. Stop shuts down every socket
// still waiting in its peek or handshake and waits for their work items.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/socket_record.h"

SVCAPI uint32_t PrvStartMasterSocket();
SVCAPI uint32_t PrvStopMasterSocket();

// A newcomer's socket that is about to wait on its peer: stop may shut it
// down meanwhile (at once when stop has begun). Forget it before the socket
// is closed or handed on.
void PrvWatchNewcomerSocket(_tagSYSSOCKET* socket);
void PrvForgetNewcomerSocket(_tagSYSSOCKET* socket);
// 1 once the listener stop has begun.
uint32_t PrvIsListenerStopping();
