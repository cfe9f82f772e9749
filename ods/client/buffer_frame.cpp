/*
 * Validates the I/O blocks that carry stream buffers and builds the request part of commands 3 and
 * 4. The block check comes before any read of the block's fields. The fill step works on a packet
 * already obtained, so the allocating call and callers with their own block can share it.
 */
#include "ods/client/buffer_frame.h"

#include <cstring>

#include "ods/client/ods_frame.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

uint32_t PrvOdsCheckBlock(_tagSYSIO* block, const char* what) {
  if (block && PrvCheckIOBuffer(block) == 0) return 0;
  Msg(ODS_TRACE, "Ods: %s %p is no I/O buffer", what, block);
  return SVC_BAD_ARGUMENT;
}

uint32_t PrvOdsCheckBufferBlock(_tagSYSIO* block, uint32_t length, const char* what) {
  if (PrvOdsCheckBlock(block, what) != 0) return SVC_BAD_ARGUMENT;
  if (length == 0) length = block->capacity;
  const uint32_t compressed = PrvOdsBuffer(block)->data.compressedSize;
  // The length is tested against 120 before the subtraction, which would wrap otherwise. With
  // length 200 a compressed size of 80 passes and 81 is refused.
  if (length > block->capacity || length < ODS_BUFFER_DATA_OFFSET ||
      compressed > length - ODS_BUFFER_DATA_OFFSET) {
    Msg(ODS_TRACE, "Ods: %s %p of %lu bytes cannot hold a payload of %lu bytes", what, block,
        length, compressed);
    return SVC_BAD_ARGUMENT;
  }
  return 0;
}

void PrvOdsFillBufferRequest(_tagSYSCMD_HDR* packet, uint64_t object, uint32_t zeroBytes) {
  reinterpret_cast<_tagSVC_ODS_BUFFER*>(packet)->objectHandle = object;
  // A count of 32 stops before the data header at 88; 64 clears that header as well, up to the
  // payload at 120.
  memset(reinterpret_cast<uint8_t*>(packet) + offsetof(_tagSVC_ODS_BUFFER, zero), 0, zeroBytes);
}

uint32_t PrvOdsAllocateBufferCommand(uint64_t connection, uint32_t command, uint64_t object,
                                     uint32_t zeroBytes, _tagSYSCMD_HDR** packet) {
  uint32_t status =
      SvcAllocateCommand(connection, ODS_SERVICE_ID, command, ODS_BUFFER_LENGTH, packet);
  if (status != 0) {
    PrvOdsTraceFailure(command, status);
    return status;
  }
  PrvOdsFillBufferRequest(*packet, object, zeroBytes);
  return 0;
}
