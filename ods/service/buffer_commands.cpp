// The read and write buffer commands: the connection's I/O buffer and the
// object's data buffer change places, so the payload is never copied.
#include <cstring>

#include "ods/service/buffer_calls.h"
#include "ods/service/command_table.h"
#include "ods/service/objects.h"
#include "sup/core/handle_table.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_buffer.h"
#include "sup/trace/trace.h"

namespace {

// Serves two commands by trading whole I/O buffers between a connection and an open object. Each
// handler sets a plain reply length, pins the object for the caller, tests its read or write flag,
// takes a buffer from it and switches that with the connection's own. Reply then fills in the
// packet the connection holds after the switch, and the pin is given back.
enum : uint32_t {
  kHandleEnd = 56,
  // Reply clears 28 bytes from offset 56, so bytes 56 to 83 go out as zero.
  kZeroFrom = 56,
  kZeroLength = 28,
  kWriteReplyLength = 121,
};

// Pins the object for a sender of its owner's session.
uint32_t PinObject(uint64_t connection, uint64_t handle, _tagODSOBJECT** object) {
  // The session is checked before the pin is taken. On a non-zero status no pin is held, so
  // callers return at once without SvcPutPointer.
  uint32_t status = PrvCheckObjectSender(handle, connection);
  if (status == 0) status = SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle, object);
  return status;
}

// Asks the connection for its packet again, because the one the handler was called with has left
// with the old buffer. If there is none, the reply is left alone and the handler's status stands.
void Reply(uint64_t connection, uint64_t handle, uint32_t length) {
  _tagSYSCMD_HDR* packet = nullptr;
  if (SvcGetConnectionBuffer(connection, nullptr, &packet) != 0 || !packet) return;
  reinterpret_cast<_tagSVC_ODS_BUFFER*>(packet)->objectHandle = handle;
  memset(reinterpret_cast<uint8_t*>(packet) + kZeroFrom, 0, kZeroLength);
  SvcSetCommandLength(packet, length);
}

// The request's sizes against what arrived and the 1 MiB payload.
bool WriteFits(const _tagSVC_ODS_BUFFER* packet, uint32_t length) {
  const _tagODSDATAHDR& header = packet->data;
  // Cannot wrap below zero, because the caller has already refused a length under
  // ODS_BUFFER_DATA_OFFSET.
  const uint32_t received = length - ODS_BUFFER_DATA_OFFSET;
  if (header.uncompressedSize > ODS_DATA_PAYLOAD_SIZE) return false;
  // With the compressed signature, compressedSize is what must have arrived. With 300 bytes
  // received, sizes of 300 compressed and 4000 uncompressed pass; without the signature, 4000 is
  // refused.
  if (header.signature == ODS_DATA_MAGIC_COMPRESSED) {
    if (header.compressedSize > received || header.compressedSize > ODS_DATA_PAYLOAD_SIZE)
      return false;
  } else if (header.uncompressedSize > received) {
    return false;
  }
  // The sum is made in 64 bits so it cannot wrap: offset 0xFFFFFFF0 plus 0x20 gives 0x100000010
  // and is refused, where 32 bits would give 0x10.
  if (header.logicalStreamId == ODS_LOG_STREAM_ATTRIBUTES &&
      uint64_t(uint32_t(header.offset)) + header.uncompressedSize > UINT32_MAX)
    return false;
  return true;
}

}  // namespace

uint32_t PrvReadBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* header) {
  auto* packet = reinterpret_cast<_tagSVC_ODS_BUFFER*>(header);
  // Set before any check, so a failed read answers with no payload. Only Reply lengthens it.
  SvcSetCommandLength(header, ODS_BUFFER_DATA_OFFSET);
  if (length < kHandleEnd) return 36;
  const uint64_t handle = packet->objectHandle;
  _tagODSOBJECT* object = nullptr;
  uint32_t status = PinObject(connection, handle, &object);
  if (status != 0) return status;
  if (!object->readFlag) {
    SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
    return 36;
  }
  _tagSYSIO* data = nullptr;
  status = OdsClsClientGetObjectReadBuffer_Trace(__FILE__, __LINE__, object, &data);
  if (status == 0) {
    _tagSYSIO* previous = nullptr;
    status = SvcSwitchConnectionIOBuffer_Trace(__FILE__, __LINE__, connection, data, &previous);
    if (status != 0) {
      previous = data;  // the connection kept its own
    } else {
      Reply(connection, handle, ODS_BUFFER_DATA_OFFSET + PrvDataHeader(data)->compressedSize);
    }
    // The object gets back whichever buffer the connection does not hold: its old one after a
    // switch, or data itself after a failed one.
    OdsClsClientPutObjectReadBuffer_Trace(__FILE__, __LINE__, object, previous);
  }
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  return status;
}

uint32_t PrvWriteBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* header) {
  auto* packet = reinterpret_cast<_tagSVC_ODS_BUFFER*>(header);
  if (length < ODS_BUFFER_DATA_OFFSET || !WriteFits(packet, length)) {
    Msg(CRITICAL, "Ods: Refused a write buffer whose sizes do not fit its %lu bytes",
        (unsigned long)length);
    SvcSetCommandLength(header, kWriteReplyLength);
    return 36;
  }
  // Copied out now, because the request's buffer goes to the object before Reply needs the handle.
  const uint64_t handle = packet->objectHandle;
  SvcSetCommandLength(header, kWriteReplyLength);
  _tagODSOBJECT* object = nullptr;
  uint32_t status = PinObject(connection, handle, &object);
  if (status != 0) return status;
  if (!object->writeFlag) {
    SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
    return 36;
  }
  _tagSYSIO* free = nullptr;
  status = PrvClientGetWriteBuffer(object, &free);
  if (status == 0) {
    _tagSYSIO* request = nullptr;
    status = SvcSwitchConnectionIOBuffer_Trace(__FILE__, __LINE__, connection, free, &request);
    if (status != 0) {
      // The switch failed, so the unused buffer returns to the object and the connection keeps the
      // request.
      OdsClsWritePutBuffer_Trace(__FILE__, __LINE__, object, free);
    } else {
      status = PrvClientPutWriteBuffer(object, request);
      // A refused put also shows in the reply, as handle 0.
      Reply(connection, status == 0 ? handle : 0, kWriteReplyLength);
    }
  }
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  return status;
}
