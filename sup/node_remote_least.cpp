#include "sup/node_remote_least.h"

#include "sup/status.h"

uint32_t SvcAllocateConnectionByString(const char*, const char*, uint32_t, uint64_t* connection) {
  if (connection) *connection = 0;
  return SVC_NOT_SUPPORTED;
}

uint32_t SvcReleaseConnection(uint64_t) { return SVC_OK; }

uint32_t SvcGetRemoteNodeObjectId(uint64_t, _tagGuid*, uint32_t, char*) {
  return SVC_NOT_SUPPORTED;
}
