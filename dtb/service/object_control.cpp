/*
 * Turns operations such as open, run or stop into a control code with an array of variants and
 * hands them to the object's class. The wrappers fill the variants and call DtbClsControlObject,
 * which resolves the object and its class, passes a block to the class and copies the variants
 * back, so results return in the same array as the arguments. Close and save start from a view
 * handle and first pin that view to learn its object. PrvDefaultControlObject is the class side
 * for the host and target questions.
 */
#include "dtb/service/object_control.h"

#include <cstring>

#include "dtb/service/object_id_utilities.h"
#include "dtb/service/requests.h"
#include "dtb/service/service_state.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/variant_qword.h"

namespace {

// Always the full array, zeroed, because DtbClsControlObject copies DTB_CONTROL_VARIANTS entries
// in and out however few a code uses.
struct Variants {
  _tagVariant v[DTB_CONTROL_VARIANTS] = {};
};

void SetId(_tagVariant* variant, const _tagGuid& id) {
  memset(variant, 0, sizeof(*variant));
  variant->type = VARIANT_GUID;
  memcpy(variant->value.bytes, &id, sizeof(id));
}

// For codes without arguments; whatever the class puts into the variants is dropped.
uint32_t Simple(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t code) {
  Variants variants;
  return DtbClsControlObject(request, objectId, code, variants.v);
}

// The object of a server view of the request's connection.
uint32_t ViewObject(_tagDTBREQUEST* request, uint64_t handle, _tagGuid* objectId) {
  _tagDTBREQUEST pinned;
  uint32_t status = DtbClsGetRequest(request->connection, handle, &pinned);
  if (status != 0) return status;
  *objectId = pinned.record->objectId;
  // The id is copied out before this, since the record is only held while the request is pinned.
  DtbClsPutRequest(&pinned);
  return 0;
}

}  // namespace

uint32_t DtbClsControlObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t code,
                             _tagVariant* variants) {
  _tagDTBCONTROLOP op = {request, 0, nullptr, *objectId, code, {}, nullptr};
  uint32_t status = DtbClsNormalizeObjectId(request, &op.objectId, 0);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &op.objectId, &primary);
  // A link is followed one step. The target's record replaces the link's, so the class and the
  // primary record in the block both belong to the target.
  if (status == 0 && (primary.flags & DTB_OBJ_LINK)) {
    op.objectId = primary.linkId;
    status = DtbClsReadPrimary(request, &op.objectId, &primary);
  }
  // Any failure of the class lookup is reported as DTB_STATUS_NO_CLASS, whatever its own status
  // was.
  if (status == 0 && DtbClsGetClass(primary.classId, &op.descriptor) != 0)
    status = DTB_STATUS_NO_CLASS;
  if (status != 0) return status;
  op.primary = &primary;
  // The caller's array must hold DTB_CONTROL_VARIANTS entries even for a code that uses one. The
  // class works on the block's copy.
  memcpy(op.variants, variants, sizeof(op.variants));
  status = PrvCallClass(op.descriptor, DTB_OP_CONTROL_OBJECT, &op);
  memcpy(variants, op.variants, sizeof(op.variants));
  return status;
}

// The handle is set on every path: to variant 0 on success, to 0 on failure.
uint32_t DtbClsOpenObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint64_t* handle) {
  Variants variants;
  uint32_t status = DtbClsControlObject(request, objectId, DTB_CONTROL_OPEN, variants.v);
  *handle = status == 0 ? VariantQword(variants.v[0]) : 0;
  return status;
}

uint32_t DtbClsCloseObject(_tagDTBREQUEST* request, uint64_t handle) {
  _tagGuid objectId;
  uint32_t status = ViewObject(request, handle, &objectId);
  if (status != 0) return status;
  Variants variants;
  SetVariantQword(&variants.v[0], handle);
  // The view is no longer pinned here; the class learns which view to close from the handle in
  // variant 0.
  return DtbClsControlObject(request, &objectId, DTB_CONTROL_CLOSE, variants.v);
}

uint32_t DtbClsSaveObject(_tagDTBREQUEST* request, uint64_t handle) {
  _tagDTBREQUEST pinned;
  uint32_t status = DtbClsGetRequest(request->connection, handle, &pinned);
  if (status != 0) return status;
  const _tagGuid objectId = pinned.record->objectId;
  // Unlike a close, a save runs through the pinned request, so the pin has to last until the
  // control call returns.
  status = Simple(&pinned, &objectId, DTB_CONTROL_SAVE);
  DtbClsPutRequest(&pinned);
  return status;
}

uint32_t DtbClsRunObjectEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                           const _tagGuid* targetId, const _tagVariant* extra) {
  // Read atomically because another thread may set the flag. It is tested once on entry, so a run
  // already past this point goes on.
  if (__atomic_load_n(&DtbState().shuttingDown, __ATOMIC_SEQ_CST)) return DTB_STATUS_SHUTTING_DOWN;
  Variants variants;
  // A null target is sent as an all-zero id, still typed as a GUID, so variant 0 has the same form
  // in both cases.
  _tagGuid target = {};
  if (targetId) target = *targetId;
  SetId(&variants.v[0], target);
  // Without an extra argument variant 1 stays zeroed.
  if (extra) variants.v[1] = *extra;
  return DtbClsControlObject(request, objectId, DTB_CONTROL_RUN, variants.v);
}

uint32_t DtbClsRunObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                         const _tagGuid* targetId) {
  return DtbClsRunObjectEx(request, objectId, targetId, nullptr);
}

uint32_t DtbClsStopObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Simple(request, objectId, DTB_CONTROL_STOP);
}
uint32_t DtbClsPauseObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Simple(request, objectId, DTB_CONTROL_PAUSE);
}
uint32_t DtbClsContinueObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Simple(request, objectId, DTB_CONTROL_CONTINUE);
}
uint32_t DtbClsPauseObjectSchedule(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Simple(request, objectId, DTB_CONTROL_PAUSE_SCHEDULE);
}
uint32_t DtbClsContinueObjectSchedule(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Simple(request, objectId, DTB_CONTROL_CONTINUE_SCHEDULE);
}

uint32_t DtbClsGetTargetObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 _tagGuid* targetId) {
  Variants variants;
  uint32_t status = DtbClsControlObject(request, objectId, DTB_CONTROL_TARGET_ID, variants.v);
  // The caller's id is written only on success and keeps its old contents otherwise.
  if (status == 0) memcpy(targetId, variants.v[0].value.bytes, sizeof(*targetId));
  return status;
}

uint32_t DtbClsGetElementObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t index,
                                  _tagGuid* elementId) {
  Variants variants;
  // Variant 0 carries the index in and the element's id out, so the index is gone after a
  // successful call.
  variants.v[0].type = VARIANT_ULONG;
  variants.v[0].value.u32 = index;
  uint32_t status = DtbClsControlObject(request, objectId, DTB_CONTROL_ELEMENT_ID, variants.v);
  if (status == 0) memcpy(elementId, variants.v[0].value.bytes, sizeof(*elementId));
  return status;
}

uint32_t PrvDefaultControlObject(void* block) {
  _tagDTBCONTROLOP* op = static_cast<_tagDTBCONTROLOP*>(block);
  _tagGuid id;
  uint32_t status;
  switch (op->code) {
    case DTB_CONTROL_HOST_ID:
      status = DtbClsGetHostObjectId(op->request, &op->objectId, &id);
      break;
    case DTB_CONTROL_TARGET_ID:
      status = DtbClsGetLinkObjectId(op->request, &op->objectId, &id);
      break;
    default:
      // Returns at once, since id has not been set for an unknown code.
      return 3;
  }
  // Variant 0 is replaced only on success; after a failure it still holds what the caller sent.
  if (status == 0) SetId(&op->variants[0], id);
  return status;
}
