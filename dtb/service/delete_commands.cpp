// Commands 8 (delete an object) and 16 (delete a range of properties).
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/delete_property.h"

// A packet too short to hold the request gets 36 before any field of it is read.
uint32_t PrvDeleteObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_DELETE_OBJECT)))
    return PrvFailWithHeader(packet, 36);
  const _tagDTBCMD_DELETE_OBJECT request = *reinterpret_cast<_tagDTBCMD_DELETE_OBJECT*>(packet);
  // Set before the options are checked, so a refusal and a finished deletion both carry an empty
  // reply and the status alone tells them apart.
  PrvSetReplyLength(packet, 0);
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return status;
  return PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    // DTB_CLIENT is added here, after the caller's own bits were checked; it is what makes the
    // deletion refuse a protected object with 3.
    return DtbClsDeleteObject(r, &request.objectId, request.options | DTB_CLIENT);
  });
}

uint32_t PrvDeletePropertiesCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_DELETE_PROPERTIES)))
    return PrvFailWithHeader(packet, 36);
  const _tagDTBCMD_DELETE_PROPERTIES request =
      *reinterpret_cast<_tagDTBCMD_DELETE_PROPERTIES*>(packet);
  PrvSetReplyLength(packet, 0);
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return status;
  return PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    // Both ends are included: firstId equal to lastId names a single property.
    return DtbClsDeleteProperties(r, &request.objectId, request.options | DTB_CLIENT,
                                  request.firstId, request.lastId);
  });
}
