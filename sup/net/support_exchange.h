// One support-service command on a connection from allocation to release.
#pragma once

#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"

// fill writes the request of length bytes, take reads the reply; the
// allocation's or submit's status, else take's.
template <typename Fill, typename Take>
uint32_t PrvSupportExchange(uint64_t connection, uint32_t commandId, uint32_t length, Fill fill,
                            Take take) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(connection, SVC_SERVICE_ID_SUP, commandId, length, &packet);
  if (status != SVC_OK) return status;
  fill(packet);
  packet->commandLength = length;
  status = SvcSubmitRequest(connection, &packet);
  if (status == SVC_OK) status = take(packet);
  SvcReleaseCommand(connection);
  return status;
}
