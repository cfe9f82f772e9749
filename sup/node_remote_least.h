// Least form of the node object id request of a client process, until
// connections to the agent exist.
#pragma once

#include "sup/connection_manager.h"
#include "sup/sup_types.h"

// No request can be sent yet: 105, outputs unchanged.
SVCAPI uint32_t SvcGetRemoteNodeObjectId(uint64_t connection, _tagGuid* id, uint32_t nameSize,
                                         char* name);
