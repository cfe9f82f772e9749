// The master listening socket: one thread "Sup: Server Socket Listen"
// accepts peers on the agent port and hands every socket that starts with
// a session connect (2883) to SvcAllocateServerSession.
//
// Status codes: 56 the port is in use, 46 other bind failures, socket
// codes of sup/net/socket.h; 14 the thread cannot start. Start and stop are
// called by the Connection Manager step only.
#pragma once

#include "sup/core/sup_types.h"

SVCAPI uint32_t PrvStartMasterSocket();
SVCAPI uint32_t PrvStopMasterSocket();
