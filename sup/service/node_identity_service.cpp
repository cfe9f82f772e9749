#include "sup/service/node_identity_service.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// The session mode of a client of the local agent: asking itself would
// loop back into the agent.
const uint32_t kSessionSecondary = 1;

}  // namespace

uint32_t SvcGetNodeIdentityService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet) {
  if (!packet) return SVC_BAD_ARGUMENT;
  uint32_t subOperation = 0;
  const bool complete = length >= SVC_NODE_IDENTITY_REQUEST_LENGTH;
  if (complete) subOperation = reinterpret_cast<_tagSVC_NODE_IDENTITY*>(packet)->subOperation;
  uint32_t status = SvcResizeConnectionBufferAndSetCommandLength_Trace(
      __FILE__, __LINE__, connection, 0, SVC_NODE_IDENTITY_REPLY_LENGTH, &packet);
  if (status != SVC_OK) return status;
  if (!complete) {
    Msg(CRITICAL, "Sup: Node identity request of %lu bytes is shorter than %lu", length,
        static_cast<uint32_t>(SVC_NODE_IDENTITY_REQUEST_LENGTH));
    return SVC_BAD_ARGUMENT;
  }
  if (SvcGetGlobalDataEx()->sessionMode == kSessionSecondary) return SVC_BAD_ARGUMENT;
  if (subOperation == SVC_NODE_IDENTITY_NOP) return SVC_OK;
  if (subOperation != SVC_NODE_IDENTITY_GET) return SVC_NOT_INITIALISED;

  auto* reply = reinterpret_cast<_tagSVC_NODE_IDENTITY*>(packet);
  _tagGuid id = {};
  status = SvcGetNodeObjectId(&id);
  memcpy(&reply->objectId, &id, sizeof id);
  SvcGetNodeName(sizeof reply->name, reply->name);
  return status;
}

uint32_t SvcGetRemoteNodeObjectId(uint64_t connection, _tagGuid* id, uint32_t nameSize,
                                  char* name) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status =
      SvcAllocateCommand(connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_NODE_IDENTITY,
                         SVC_NODE_IDENTITY_REQUEST_LENGTH, &packet);
  if (status != SVC_OK) return status;
  reinterpret_cast<_tagSVC_NODE_IDENTITY*>(packet)->subOperation = SVC_NODE_IDENTITY_GET;
  status = SvcSubmitRequest(connection, &packet);
  // The handler always answers with the whole reply, whose name comes back
  // also when the node has no valid id yet; a shorter packet is no reply.
  const bool replied = packet && packet->commandLength >= SVC_NODE_IDENTITY_REPLY_LENGTH;
  if (!replied && status == SVC_OK) {
    Msg(CRITICAL, "Sup: Node identity reply of %lu bytes is shorter than %lu",
        packet ? packet->commandLength : 0, static_cast<uint32_t>(SVC_NODE_IDENTITY_REPLY_LENGTH));
    status = SVC_BAD_ARGUMENT;
  } else if (replied) {
    const auto* reply = reinterpret_cast<const _tagSVC_NODE_IDENTITY*>(packet);
    if (id && status == SVC_OK) memcpy(id, &reply->objectId, sizeof *id);
    if (name && nameSize) {
      // The peer's text is bounded by its field, terminated or not.
      char text[sizeof reply->name + 1] = {};
      memcpy(text, reply->name, sizeof reply->name);
      Utf8ncpy(name, text, nameSize);
    }
  }
  SvcReleaseCommand(connection);
  return status;
}
