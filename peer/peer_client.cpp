#include "peer/peer_client.h"

#include <chrono>

#include "sup/connection_buffer.h"
#include "sup/connection_manager.h"
#include "sup/session_request.h"
#include "sup/status.h"
#include "sup/work_pool.h"

namespace {

constexpr uint32_t kSupportService = 0x30000000;
constexpr uint32_t kPingCommand = 1;
constexpr uint32_t kPingLength = 49;

}  // namespace

uint32_t PeerOpen(const char* target, uint64_t* conn) {
  return SvcAllocateConnectionByString(target, "ktspeer", 0, conn);
}

uint32_t PeerPing(uint64_t conn, PeerPingResult* result) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(conn, kSupportService, kPingCommand, kPingLength, &packet);
  if (status != SVC_OK) return status;
  const auto start = std::chrono::steady_clock::now();
  status = SvcSubmitRequest(conn, &packet);
  const auto end = std::chrono::steady_clock::now();
  // A reply replaces the request in the buffer; its ccode is the answer.
  const bool replied =
      packet != nullptr && packet->type == SYS_PKT_COMMAND_REPLY && status == packet->ccode;
  if (replied) {
    result->ccode = packet->ccode;
    result->roundTripMs = std::chrono::duration<double, std::milli>(end - start).count();
    status = SVC_OK;
  }
  SvcReleaseCommand(conn);
  return status;
}

uint32_t PeerClose(uint64_t conn) {
  uint64_t work = 0;
  uint32_t status = SvcReleaseConnectionDetached(conn, &work);
  if (status == SVC_OK && work != 0) status = SvcWaitForWorkToComplete(&work);
  return status;
}
