// Command 7: copy an object under a new parent.
#include "dtb/client/object_id.h"
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/copy_object.h"
#include "dtb/service/views.h"

namespace {

// The id goes at the reply's start, invalid unless the copy was made.
uint32_t Reply(_tagSYSCMD_HDR* packet, const _tagGuid& id, uint32_t status) {
  reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = id;
  // The 48-byte header and the 16-byte id make the 64-byte reply.
  PrvSetReplyLength(packet, sizeof(_tagGuid));
  return status;
}

}  // namespace

// Starts from an invalid id, so every early return already has its failure reply.
uint32_t PrvCopyObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet) {
  _tagGuid id;
  EntInvalidateObjectId(&id);
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_COPY_OBJECT))) return Reply(packet, id, 36);
  const _tagDTBCMD_COPY_OBJECT request = *reinterpret_cast<_tagDTBCMD_COPY_OBJECT*>(packet);
  // Checked before DTB_CLIENT is added, so the test sees only the caller's own bits.
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return Reply(packet, id, status);
  _tagGuid copy = id;
  const uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    // The null name means the client cannot choose one; a copy under the same parent is renamed by
    // PrvDefaultCopyObject.
    return DtbClsCopyObject(r, &request.parentId, &request.objectId, request.options | DTB_CLIENT,
                            nullptr, &copy);
  });
  // The status decides, not the id: if copying a container's children fails, DtbClsCopyObject
  // still hands back the new container's id. A class that is not copied gives status 0 with an
  // invalid id.
  return Reply(packet, status == 0 ? copy : id, status);
}
