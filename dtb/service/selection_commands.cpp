// Commands 22 (select, deselect) and 64 (the selection list).
#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/selections.h"
#include "sup/net/connection_buffer.h"

namespace {

enum : uint32_t { kSelect = 0, kDeselect = 1, kSelectReply = 4, kListFixed = 64 };

}  // namespace

uint32_t PrvSelectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet) {
  // A packet too short for the request gives 36, and an unknown subrequest gives 3 without a view
  // being pinned.
  uint32_t status = 36;
  if (PrvRequestHolds(length, sizeof(_tagDTBCMD_SUB_OBJECT))) {
    // Copied out, so the operation does not depend on the packet that later carries the reply.
    const _tagDTBCMD_SUB_OBJECT request = *reinterpret_cast<_tagDTBCMD_SUB_OBJECT*>(packet);
    status = 3;
    if (request.subRequest == kSelect || request.subRequest == kDeselect)
      status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
        return request.subRequest == kSelect ? DtbClsSelectObject(r, &request.objectId)
                                             : DtbClsDeselectObject(r, &request.objectId);
      });
  }
  // Set on failure as well, so the reply has its fixed length whatever the status.
  PrvSetReplyLength(packet, kSelectReply);
  return status;
}

uint32_t PrvSelectionPointsCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagSYSCMD_HDR) + sizeof(uint64_t))) return 36;
  uint64_t view = 0;
  // Copied bytewise, which needs no alignment of the view within the packet.
  memcpy(&view, reinterpret_cast<uint8_t*>(packet) + sizeof(_tagSYSCMD_HDR), sizeof(view));
  uint32_t status = PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) -> uint32_t {
    uint32_t count = 0;
    // The entries are counted first because the buffer must hold them all before one is written.
    // Three selections need 64 bytes plus three records.
    for (_tagSYSITEM* item = r->record->selections.first; item; item = item->next) ++count;
    if (count != 0) {
      const uint32_t replyLength = kListFixed + count * DTB_SELECTION_RECORD;
      // The resize may move the buffer and updates packet, so the reply pointer is taken after it.
      // An empty list skips the resize and sends a count of 0.
      if (uint32_t grown = SvcResizeConnectionBuffer(connection, 0, replyLength, &packet))
        return grown;
      SvcSetCommandLength(packet, replyLength);
    }
    auto* reply = reinterpret_cast<_tagDTBRPL_SELECTION_POINTS*>(packet);
    reply->count = count;
    _tagDTBOBJ_SEL* out = reply->entries;
    for (_tagSYSITEM* item = r->record->selections.first; item; item = item->next, ++out) {
      // The list links through an item at the start of the entry, which makes this cast possible.
      const auto* entry = reinterpret_cast<const _tagDTBSELENTRY*>(item);
      _tagDTBOBJ_SEL record = {entry->flags, entry->objectId};
      memcpy(out, &record, sizeof(record));
    }
    return 0;
  });
  return status;
}
