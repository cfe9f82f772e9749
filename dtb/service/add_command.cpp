// Command 6: add an object.
#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"

uint32_t PrvAddObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  _tagDTBOBJECT_WHOLE object;
  if (!PrvObjectFromRequest(packet, length, offsetof(_tagDTBCMD_OBJECT_TEXT, trailing), &object))
    return 36;
  const _tagDTBCMD_OBJECT_TEXT* request = reinterpret_cast<_tagDTBCMD_OBJECT_TEXT*>(packet);
  // The reply is written over the same packet, so the view, parent and options are copied out
  // before anything overwrites them.
  const uint64_t view = request->view;
  const _tagGuid parent = request->objectId;
  const uint32_t options = request->options;
  if (uint32_t status = DtbClsCheckValidOptions(options)) return status;
  _tagGuid id;
  EntInvalidateObjectId(&id);
  _tagDTBREQUEST pinned;
  // Probes the view first: a bad one returns here with the packet still holding the request, while
  // later failures return with an id reply.
  uint32_t status = DtbClsGetRequest(connection, view, &pinned);
  if (status != 0) return status;
  DtbClsPutRequest(&pinned);
  status = PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) {
    return DtbClsAddObject(r, &parent, options | DTB_CLIENT, &object.object, &id);
  });
  // Written whatever the status, so that with 62 the packet still carries the existing object's
  // id.
  reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = id;
  PrvSetReplyLength(packet, sizeof(_tagGuid));
  return status;
}
