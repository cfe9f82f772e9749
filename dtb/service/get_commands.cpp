// Commands 3 (get an object) and 14 (get a property).
#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "sup/net/connection_buffer.h"

// Answers the get-object and get-property commands: each checks the packet's length and options,
// copies the request, reads under PrvRunRequest and sets the reply length. The object is read into
// a local record and then put in the packet, whereas the property value is read straight into the
// reply, so its packet is resized first.
uint32_t PrvGetObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_OBJECT))) return PrvFailWithHeader(packet, 36);
  const _tagDTBCMD_OBJECT request = *reinterpret_cast<_tagDTBCMD_OBJECT*>(packet);
  if (uint32_t status = DtbClsCheckValidOptions(request.options))
    return PrvFailWithHeader(packet, status);
  _tagDTBOBJECT_WHOLE object;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    return DtbClsGetObject(r, &request.objectId, request.options | DTB_CLIENT, &object.object);
  });
  PrvSetReplyLength(packet, status == 0 ? PrvPutObjectReply(packet, &object) : 0);
  return status;
}

uint32_t PrvGetPropertyCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  const uint32_t replyFixed = offsetof(_tagDTBRPL_DATA, data);
  // Every failure answers the fixed part alone.
  auto fail = [&](uint32_t status) {
    SvcSetCommandLength(packet, replyFixed);
    return status;
  };
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_GET_PROPERTY))) return fail(36);
  // A copy, because the resize below may replace the packet and the reply is written over the
  // request.
  const _tagDTBCMD_GET_PROPERTY request = *reinterpret_cast<_tagDTBCMD_GET_PROPERTY*>(packet);
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return fail(status);
  // The asked length sizes the buffer: refused before it grows.
  if (request.bufferSize > DTB_PROPERTY_VALUE_SIZE) return fail(1006);
  uint32_t status =
      SvcResizeConnectionBuffer(connection, 0, replyFixed + request.bufferSize, &packet);
  if (status != 0) return fail(status);
  // Taken only after the resize, from the updated packet pointer; fail sees the new pointer too,
  // as it captures by reference.
  _tagDTBRPL_DATA* reply = reinterpret_cast<_tagDTBRPL_DATA*>(packet);
  uint32_t delivered = 0;
  status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    return DtbClsGetPropertyEx(r, &request.objectId, &request.secondId, request.propertyId,
                               request.bufferSize, request.options | DTB_CLIENT, &delivered,
                               reply->data);
  });
  if (status == 0) reply->length = delivered;
  // The reply shrinks to what was delivered: a buffer of 100 with a value of 4 bytes sends the
  // fixed part plus 4.
  SvcSetCommandLength(packet, replyFixed + (status == 0 ? delivered : 0));
  return status;
}
