/*
 * Runs a request and its reply through one connection buffer, with packet_ pointing at whichever
 * it holds. Allocate comes first, then Submit, then the reply readers; Reset prepares the buffer
 * for a further Submit. The reply's length is checked against the buffer before a payload size is
 * given out.
 */
#include "dtb/client/command.h"

#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/trace/trace.h"

uint32_t DtbCommand::Allocate(uint32_t commandId, uint32_t length) {
  Release();
  uint32_t status = SvcAllocateCommand(connection_, DTB_SERVICE_ID, commandId, length, &packet_);
  // Set only on success, so Release never gives back a command that was not obtained.
  allocated_ = status == 0;
  return status;
}

uint32_t DtbCommand::Submit() { return SvcSubmitRequest(connection_, &packet_); }

uint32_t DtbCommand::Reset(uint32_t commandId, uint32_t length) {
  if (!allocated_) return SVC_BAD_ARGUMENT;
  // A reply may have resized the buffer; the next request must fit it.
  uint32_t status = SvcResizeConnectionBuffer(connection_, 0, length, &packet_);
  if (status != 0) return status;
  SvcSetCommandHeader(packet_, DTB_SERVICE_ID, commandId);
  return SvcSetCommandLength(packet_, length);
}

void DtbCommand::Release() {
  if (!allocated_) return;
  SvcReleaseCommand(connection_);
  allocated_ = false;
  packet_ = nullptr;
}

uint32_t DtbCommand::ReplyPayload(uint32_t* length) const {
  uint32_t capacity = 0;
  SvcGetConnectionBuffer(connection_, &capacity, nullptr);
  uint32_t total = packet_->commandLength;
  // With a 48-byte header, a reply of 64 bytes yields 16, exactly one object id; on failure length
  // stays unset.
  if (total < SYS_CMD_HEADER_LENGTH || total > capacity) {
    Msg(DTB_TRACE, "Dtb: Reply of command %lu claims %lu bytes in a buffer of %lu",
        packet_->commandId, total, capacity);
    return 36;
  }
  *length = total - SYS_CMD_HEADER_LENGTH;
  return 0;
}

uint32_t DtbCommand::ReplyId(_tagGuid* objectId) const {
  uint32_t payload = 0;
  uint32_t status = ReplyPayload(&payload);
  if (status != 0) return status;
  if (payload < sizeof(_tagGuid)) {
    Msg(DTB_TRACE, "Dtb: Reply of command %lu holds %lu bytes, no object id", packet_->commandId,
        payload);
    return SVC_BAD_ARGUMENT;
  }
  *objectId = As<_tagDTBRPL_ID>()->objectId;
  return 0;
}
