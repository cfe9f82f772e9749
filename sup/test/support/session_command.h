// One command on a connection, as a session peer sends it: the request is
// zeroed past its header and filled by the caller, and the reply's bytes
// (as far as its command length and the buffer reach) are kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"

inline uint32_t SendSessionCommand(uint64_t conn, uint32_t service, uint32_t command,
                                   uint32_t length, const std::function<void(uint8_t*)>& fill,
                                   std::vector<uint8_t>* reply) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(conn, service, command, length, &packet);
  if (status != 0) return status;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(packet);
  memset(bytes + 48, 0, length - 48);
  packet->commandLength = length;
  fill(bytes);
  status = SvcSubmitRequest(conn, &packet);
  uint32_t capacity = 0;
  SvcGetConnectionBuffer(conn, &capacity, &packet);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
  reply->assign(data, data + std::min(capacity, packet->commandLength));
  SvcReleaseCommand(conn);
  return status;
}
