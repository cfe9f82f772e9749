// The write side of the stream buffers: command 4.
#include "ods/client/buffer_calls.h"
#include "ods/client/buffer_frame.h"
#include "ods/client/ods_frame.h"
#include "sup/core/status.h"

namespace {

constexpr uint32_t kWriteZeroBytes = 32;     // +56 to +87; the data header stays
constexpr uint32_t kPreparedZeroBytes = 56;  // +56 to +111, the data header too

// A payload the session would compress again is sent as it is.
uint32_t SubmitFlags(const _tagSVC_ODS_BUFFER* buffer) {
  // Different sizes mark a payload that is already compressed, for example 1000 bytes standing for
  // 4096. Equal sizes give 0, which leaves compression to the session.
  if (buffer->data.compressedSize != buffer->data.uncompressedSize) return ODS_SUBMIT_NO_COMPRESS;
  return 0;
}

}  // namespace

// Prepares the write command on the connection and lends out the connection's own block. On
// success the command stays held until EntOdsPutWriteBuffer releases it; if the block cannot be
// had, it is released here.
uint32_t EntOdsGetWriteBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block) {
  if (!block) return SVC_BAD_ARGUMENT;
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = PrvOdsAllocateBufferCommand(connection, ODSCMD_WRITE_BUFFER, object,
                                                kPreparedZeroBytes, &packet);
  if (status != 0) return status;
  status = SvcGetConnectionIOBuffer(connection, block);
  if (status != 0) SvcReleaseCommand(connection);
  return status;
}

// The object is not needed again, because EntOdsGetWriteBuffer already passed it into the request.
uint32_t EntOdsPutWriteBuffer(uint64_t connection, uint64_t, _tagSYSIO* block) {
  uint32_t status = SvcSetConnectionIOBuffer(connection, block);
  if (status != 0) return status;
  _tagSVC_ODS_BUFFER* buffer = PrvOdsBuffer(block);
  // A buffer with no payload is not sent; the call then only gives the command back.
  if (buffer->data.compressedSize != 0) {
    _tagSYSCMD_HDR* packet = &buffer->header;
    status = PrvOdsCheckBufferBlock(block, packet->commandLength, "Write block");
    if (status == 0) status = SvcSubmitRequestEx(connection, SubmitFlags(buffer), 0, &packet);
    if (status != 0) {
      PrvOdsTraceFailure(ODSCMD_WRITE_BUFFER, status);
      // The submit status is the one returned, so the result of this release is dropped.
      SvcReleaseCommand(connection);
      return status;
    }
  }
  return SvcReleaseCommand(connection);
}

// Sends a block the caller owns, by exchanging it with the connection's block for the length of
// the request. The connection stays locked from before the first exchange until after the second.
uint32_t EntOdsWriteBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block) {
  if (!block) return SVC_BAD_ARGUMENT;
  uint32_t status = PrvOdsCheckBufferBlock(*block, 0, "Write block");
  if (status != 0) return status;
  status = SvcLockConnection(connection);
  if (status != 0) return status;
  _tagSYSIO* filled = *block;
  _tagSYSIO* previous = nullptr;
  status = SvcSwitchConnectionIOBuffer(connection, filled, &previous);
  if (status == 0) {
    *block = previous;
    _tagSVC_ODS_BUFFER* buffer = PrvOdsBuffer(filled);
    _tagSYSCMD_HDR* packet = &buffer->header;
    SvcSetCommandHeader(packet, ODS_SERVICE_ID, ODSCMD_WRITE_BUFFER);
    SvcSetCommandLength(packet, ODS_BUFFER_DATA_OFFSET + buffer->data.compressedSize);
    // Clears only the 32 bytes before the data header, since the caller has already filled in that
    // header.
    PrvOdsFillBufferRequest(packet, object, kWriteZeroBytes);
    status = SvcSubmitRequestEx(connection, SubmitFlags(buffer), 0, &packet);
    if (status != 0) PrvOdsTraceFailure(ODSCMD_WRITE_BUFFER, status);
    // The service may have moved the caller's block to grow its reply;
    // the caller gets back whichever block the connection holds now.
    _tagSYSIO* back = nullptr;
    // Runs after a failed submit too, so the connection gets its own block back. A failure here is
    // reported only if the submit succeeded.
    const uint32_t exchange = SvcSwitchConnectionIOBuffer(connection, previous, &back);
    if (exchange == 0)
      *block = back;
    else if (status == 0)
      status = exchange;
  }
  SvcUnlockConnection(connection);
  return status;
}
