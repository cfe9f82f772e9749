// Least forms of the session-layer calls that the node object id of a
// client process needs, until connections exist.
#pragma once

#include "sup/sup_types.h"

// No connection can be made yet: *connection 0, 105.
SVCAPI uint32_t SvcAllocateConnectionByString(const char* connect, const char* purpose,
                                              uint32_t flags, uint64_t* connection);
// Nothing to release: 0.
SVCAPI uint32_t SvcReleaseConnection(uint64_t connection);
// No request can be sent yet: 105, outputs unchanged.
SVCAPI uint32_t SvcGetRemoteNodeObjectId(uint64_t connection, _tagGuid* id, uint32_t nameSize,
                                         char* name);
