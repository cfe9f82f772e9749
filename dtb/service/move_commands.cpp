// Commands 9 (move an object) and 10 (rename an object).
#include <string>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/move_object.h"
#include "dtb/service/object_records.h"
#include "dtb/service/rename_object.h"

uint32_t PrvMoveObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet) {
  // The length is checked before any field is read, since the cast below relies on a complete
  // structure.
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_MOVE_OBJECT)))
    return PrvFailWithHeader(packet, 36);
  // The request is copied because the reply reuses the packet, beginning with the reply length on
  // the next line.
  const _tagDTBCMD_MOVE_OBJECT request = *reinterpret_cast<_tagDTBCMD_MOVE_OBJECT*>(packet);
  PrvSetReplyLength(packet, 0);
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return status;
  return PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    // DTB_CLIENT is added only after the option check, which therefore sees just the bits the
    // client sent.
    return DtbClsMoveObject(r, &request.parentId, &request.objectId, request.options | DTB_CLIENT);
  });
}

uint32_t PrvRenameObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  const uint32_t nameAt = offsetof(_tagDTBCMD_OBJECT_TEXT, trailing);
  // This must pass before the name is built below, because the string constructor reads on until
  // it meets a zero byte.
  if (!PrvTextInRequest(packet, length, nameAt, DTB_MAX_TEXT)) return PrvFailWithHeader(packet, 36);
  const auto* request = reinterpret_cast<const _tagDTBCMD_OBJECT_TEXT*>(packet);
  // As in the move command, everything needed is taken out of the packet before the reply length
  // is set.
  const uint64_t view = request->view;
  const _tagGuid id = request->objectId;
  const uint32_t options = request->options;
  const std::string name(reinterpret_cast<const char*>(packet) + nameAt);
  PrvSetReplyLength(packet, 0);
  if (uint32_t status = DtbClsCheckValidOptions(options)) return status;
  return PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) {
    return DtbClsRenameObject(r, &id, options | DTB_CLIENT, name.c_str(), 0);
  });
}
