/*
 * Carries out a control call on an object: normalises the id, reads the record, follows a link one
 * step, finds the class and calls its control operation. Each step runs only if the earlier ones
 * succeeded.
 */
#include "dtb/service/object_control_least.h"

#include <cstring>

#include "dtb/service/record_access.h"
#include "dtb/service/well_known_objects.h"

uint32_t DtbClsControlObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t code,
                             _tagVariant* variants) {
  _tagDTBCONTROLOP op = {request, 0, nullptr, *objectId, code, {}, nullptr};
  uint32_t status = DtbClsNormalizeObjectId(request, &op.objectId, 0);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &op.objectId, &primary);
  if (status == 0 && (primary.flags & DTB_OBJ_LINK)) {
    op.objectId = primary.linkId;
    status = DtbClsReadPrimary(request, &op.objectId, &primary);
  }
  if (status == 0 && DtbClsGetClass(primary.classId, &op.descriptor) != 0)
    status = DTB_STATUS_NO_CLASS;
  if (status != 0) return status;
  op.primary = &primary;
  // The class gets a copy of the whole array, and the copy back also happens when it fails.
  memcpy(op.variants, variants, sizeof(op.variants));
  status = PrvCallClass(op.descriptor, DTB_OP_CONTROL_OBJECT, &op);
  memcpy(variants, op.variants, sizeof(op.variants));
  return status;
}
