/*
 * Compresses and expands the data behind a command header inside the packet's own buffer. Both
 * directions check the lengths, have SvcResizeIOBuffer make room, run the coder and touch the
 * header only after the coder has succeeded. The uncompressed length that compression records
 * later sizes the buffer for decompression and serves to check its result.
 */
#include "sup/net/command_compress.h"

#include "sup/codec/compress_context.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

const uint32_t kCompressSlack = 512;

// The compressed block must lie inside the buffer before it is trusted.
uint32_t CheckLengths(const _tagSYSIO* buffer) {
  const _tagSYSCMD_HDR* packet = SvcIOBufferPacket(const_cast<_tagSYSIO*>(buffer));
  // The lower bound also keeps the later subtraction of the 48 header bytes from wrapping around.
  if (packet->commandLength < SYS_CMD_HEADER_LENGTH || packet->commandLength > buffer->capacity) {
    Msg(CRITICAL, "Ses: Compressed command length %lu does not fit its buffer of %lu bytes",
        packet->commandLength, buffer->capacity);
    return SVC_BAD_ARGUMENT;
  }
  return PrvCheckCommandLength(packet->uncompressedLength);
}

}  // namespace

uint32_t PrvCompressCommand(uint64_t compressHandle, void* context, _tagSYSIO** buffer) {
  if (buffer == nullptr || PrvCheckIOBuffer(*buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  const uint32_t length = SvcIOBufferPacket(*buffer)->commandLength;
  uint32_t status = PrvCheckCommandLength(length);
  if (status == SVC_OK) status = SvcResizeIOBuffer(0, length + kCompressSlack, buffer);
  if (status != SVC_OK) return status;
  // Fetched again after the resize, because the buffer may have moved and an earlier pointer would
  // be stale.
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(*buffer);
  uint32_t compressed = 0;
  status = SvcCompressIntoSameBufferEx(compressHandle, context, packet + 1,
                                       length - SYS_CMD_HEADER_LENGTH, &compressed);
  if (status != SVC_OK) return status;
  // A packet of 1048 bytes whose 1000 data bytes shrink to 300 gets uncompressedLength 1048 and
  // commandLength 348.
  packet->uncompressedLength = length;
  packet->commandLength = SYS_CMD_HEADER_LENGTH + compressed;
  packet->packetFlags |= SYS_PKT_FLAG_COMPRESSED;
  return SVC_OK;
}

uint32_t PrvDecompressCommand(uint64_t compressHandle, void* context, _tagSYSIO** buffer) {
  if (buffer == nullptr || PrvCheckIOBuffer(*buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  if (!(SvcIOBufferPacket(*buffer)->packetFlags & SYS_PKT_FLAG_COMPRESSED)) return SVC_OK;
  uint32_t status = CheckLengths(*buffer);
  if (status == SVC_OK)
    status = SvcResizeIOBuffer(0, SvcIOBufferPacket(*buffer)->uncompressedLength, buffer);
  if (status != SVC_OK) return status;
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(*buffer);
  uint32_t decompressed = 0;
  status = SvcDecompressIntoSameBufferEx(
      compressHandle, context, packet + 1, packet->commandLength - SYS_CMD_HEADER_LENGTH,
      packet->uncompressedLength - SYS_CMD_HEADER_LENGTH, &decompressed);
  if (status != SVC_OK) return status;
  packet->commandLength = SYS_CMD_HEADER_LENGTH + decompressed;
  // On a mismatch commandLength already holds the new size while the compressed flag is still set,
  // so the packet must not be used further.
  if (packet->commandLength != packet->uncompressedLength) return SVC_LENGTH_DIFFERS;
  packet->packetFlags &= ~SYS_PKT_FLAG_COMPRESSED;
  return SVC_OK;
}
