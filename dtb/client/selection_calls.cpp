// Selection calls (commands 22 and 64) and the empty object set.
#include "dtb/client/selection_calls.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/view_frame.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kSelect = 0, kDeselect = 1 };

// Both directions send the same command and differ only in the sub-request.
uint32_t Select(uint64_t view, uint32_t subRequest, const _tagGuid* objectId) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_SELECT, DTB_SELECT_LENGTH);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_SUB_OBJECT>();
    request->subRequest = subRequest;
    request->view = record->serverView;
    request->objectId = *objectId;
    return command.Submit();
  });
}

}  // namespace

uint32_t EntSelectObject(uint64_t view, const _tagGuid* objectId) {
  return Select(view, kSelect, objectId);
}

uint32_t EntDeselectObject(uint64_t view, const _tagGuid* objectId) {
  return Select(view, kDeselect, objectId);
}

uint32_t EntSelectObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  // Each id is a view call and a command of its own, so the list does not take effect as one step.
  return PrvEntForEachId(count, objectIds, [view](const _tagGuid* objectId) {
    return EntSelectObject(view, objectId);
  });
}

uint32_t EntDeselectObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return PrvEntForEachId(count, objectIds, [view](const _tagGuid* objectId) {
    return EntDeselectObject(view, objectId);
  });
}

uint32_t EntGetSelectionPoints(uint64_t view, _tagDTBOBJ_SEL** block) {
  if (!block) return SVC_BAD_ARGUMENT;
  *block = nullptr;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_SELECTION_POINTS, DTB_SELECTION_POINTS_LENGTH);
    if (status != 0) return status;
    // Only the view field of this layout is filled in.
    command.As<_tagDTBCMD_VIEW_TEXT>()->view = record->serverView;
    status = command.Submit();
    uint32_t payload = 0;
    if (status == 0) status = command.ReplyPayload(&payload);
    if (status != 0) return status;
    const auto* reply = command.As<_tagDTBRPL_SELECTION_POINTS>();
    const uint32_t fixed = sizeof(reply->count);
    // The product needs 64 bits. A count of 0x0CCCCCCD times 20 is 4294967300, which would wrap to
    // 4 in 32 bits and pass the size test below.
    uint64_t bytes = payload < fixed ? 0 : uint64_t{reply->count} * sizeof(_tagDTBOBJ_SEL);
    // The first test also protects the subtraction from wrapping when the payload is shorter than
    // the count field.
    if (payload < fixed || bytes > payload - fixed) {
      Msg(DTB_TRACE, "Dtb: Selection reply of %lu bytes cannot hold its %lu entries", payload,
          payload < fixed ? 0u : reply->count);
      return uint32_t{SVC_BAD_ARGUMENT};
    }
    void* points = nullptr;
    // The cast loses nothing, since bytes is now known to be no larger than the 32-bit payload.
    status = Rel_SvcAllocateMemory(static_cast<uint32_t>(bytes), 0,
                                   "Sup: Dtb selection point buffer", &points);
    if (status != 0) return status;
    // The entries are copied out because the reply lies in the command's buffer, while the block
    // goes to the caller.
    if (bytes != 0) memcpy(points, reply->entries, bytes);
    *block = static_cast<_tagDTBOBJ_SEL*>(points);
    return 0u;
  });
}

uint32_t EntClearSet(_tagDTBOBJ_SET* set) {
  if (!set) return SVC_BAD_ARGUMENT;
  // Zeroing has to come first, as it would wipe the ids and types set below. It also gives each
  // variant its value of 0.
  memset(set, 0, sizeof(*set));
  for (_tagGuid& id : set->ids) EntInvalidateObjectId(&id);
  for (_tagVariant& variant : set->variants) variant.type = DTB_SET_VARIANT_TYPE;
  return 0;
}
