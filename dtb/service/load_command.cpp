// Command 61: loads an object for a client.
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/load_object.h"

uint32_t PrvLoadObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_OBJECT))) return PrvFailWithHeader(packet, 36);
  // Copied out, so the load does not depend on the packet buffer.
  const _tagDTBCMD_OBJECT request = *reinterpret_cast<_tagDTBCMD_OBJECT*>(packet);
  if (uint32_t status = DtbClsCheckValidOptions(request.options))
    return PrvFailWithHeader(packet, status);
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    // The option check above sees the client's bits alone; DTB_CLIENT is added only after it has
    // passed.
    return DtbClsLoadObject(r, &request.objectId, request.options | DTB_CLIENT);
  });
  // The reply has no body; the status alone tells the outcome.
  PrvSetReplyLength(packet, 0);
  return status;
}
