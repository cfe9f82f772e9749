/*
 * Refuses each request for a node object id without touching the outputs.
 */
#include "sup/node_remote_least.h"

#include "sup/status.h"

uint32_t SvcGetRemoteNodeObjectId(uint64_t, _tagGuid*, uint32_t, char*) {
  return SVC_NOT_SUPPORTED;
}
