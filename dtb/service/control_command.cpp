// Command 12: object control.
#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/object_control.h"

// Runs the operation on a local copy of the variants and sends them back. Each path sets the same
// reply length, so a caller can read the results array even after a failure.
uint32_t PrvControlObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                 _tagSYSCMD_HDR* packet) {
  auto* reply = reinterpret_cast<_tagDTBRPL_CONTROL_OBJECT*>(packet);
  const uint32_t replyLength = sizeof(reply->results);
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_CONTROL_OBJECT))) {
    // Clears the results so that the reply does not carry leftover packet bytes.
    memset(reply->results, 0, sizeof(reply->results));
    PrvSetReplyLength(packet, replyLength);
    return 36;
  }
  // Copied out because the reply is written over the same packet.
  const _tagDTBCMD_CONTROL_OBJECT request = *reinterpret_cast<_tagDTBCMD_CONTROL_OBJECT*>(packet);
  _tagVariant variants[DTB_CONTROL_VARIANTS];
  memcpy(variants, request.arguments, sizeof(variants));
  // Codes with bit 31 are the service's own; a refused one gets its
  // variants back unchanged.
  uint32_t status = 3;
  if (!(request.code & 0x80000000))
    status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
      return DtbClsControlObject(r, &request.objectId, request.code, variants);
    });
  // Done whatever the status: a failed operation returns the variants as it left them.
  memcpy(reply->results, variants, sizeof(variants));
  PrvSetReplyLength(packet, replyLength);
  return status;
}
