// The read side of the stream buffers: command 3.
#include "ods/client/buffer_calls.h"
#include "ods/client/buffer_frame.h"
#include "ods/client/ods_frame.h"
#include "sup/core/status.h"

namespace {

constexpr uint32_t kReadZeroBytes = 32;      // +56 to +87
constexpr uint32_t kLentReadZeroBytes = 28;  // +56 to +83, as the lending form has it

// Command 3 sent and its reply checked; on success the command stays open.
uint32_t RequestBuffer(uint64_t connection, uint64_t object, uint32_t zeroBytes) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status =
      PrvOdsAllocateBufferCommand(connection, ODSCMD_READ_BUFFER, object, zeroBytes, &packet);
  if (status != 0) return status;
  status = SvcSubmitRequest(connection, &packet);
  _tagSYSIO* reply = nullptr;
  if (status == 0) status = SvcGetConnectionIOBuffer(connection, &reply);
  if (status == 0) status = PrvOdsCheckBufferBlock(reply, packet->commandLength, "Read reply");
  if (status != 0) {
    PrvOdsTraceFailure(ODSCMD_READ_BUFFER, status);
    SvcReleaseCommand(connection);
  }
  return status;
}

}  // namespace

uint32_t EntOdsReadBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block) {
  if (!block) return SVC_BAD_ARGUMENT;
  // Checked before the request: a reply taken from the stream and then
  // refused would be lost.
  uint32_t status = PrvOdsCheckBlock(*block, "Read block");
  if (status != 0) return status;
  status = RequestBuffer(connection, object, kReadZeroBytes);
  if (status != 0) return status;
  _tagSYSIO* reply = nullptr;
  status = SvcSwitchConnectionIOBuffer(connection, *block, &reply);
  if (status == 0) *block = reply;
  SvcReleaseCommand(connection);
  return status;
}

uint32_t EntOdsGetReadBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block) {
  if (!block) return SVC_BAD_ARGUMENT;
  uint32_t status = RequestBuffer(connection, object, kLentReadZeroBytes);
  if (status != 0) return status;
  status = SvcGetConnectionIOBuffer(connection, block);
  if (status != 0) SvcReleaseCommand(connection);
  return status;
}

uint32_t EntOdsPutReadBuffer(uint64_t connection, uint64_t, _tagSYSIO* block) {
  uint32_t status = SvcSetConnectionIOBuffer(connection, block);
  if (status != 0) return status;
  return SvcReleaseCommand(connection);
}
