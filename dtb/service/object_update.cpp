/*
 * Aligns an object's flags with its class and changes single info words of a stored primary
 * record.
 */
#include "dtb/service/object_update.h"

#include "sup/core/machine_info.h"
#include "sup/text/runtime_string.h"
#include "sup/thread/thread.h"

uint32_t DtbClsCheckObject(_tagDTBREQUEST*, const _tagDTBCLASS* descriptor, _tagDTBOBJECT* object) {
  if (descriptor->flags & DTB_CLASS_CONTAINER)
    object->flags |= DTB_OBJ_CONTAINER;
  else
    object->flags &= ~DTB_OBJ_CONTAINER;
  if (descriptor->flags & DTB_CLASS_STAMPED) {
    object->flags |= DTB_OBJ_STAMPED;
    // The name must be terminated before SvcTrim reads it as a string.
    object->name[sizeof(object->name) - 1] = 0;
    SvcTrim(object->name);
    // Both times get one reading of the clock, so they start out equal.
    object->createTime = object->modifyTime = SvcGetTime();
  } else {
    object->flags &= ~DTB_OBJ_STAMPED;
  }
  return 0;
}

uint32_t DtbClsUpdateObjectInfo(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t index,
                                uint32_t value) {
  // Valid indexes are 0 to 23; anything higher returns 36 before the record is read.
  if (index >= 24) {
    SvcEnterDebugger();
    return 36;
  }
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, objectId, &primary);
  if (status != 0) return status;
  primary.otherInfo[index] = value;
  return DtbClsWritePrimary(request, objectId, &primary);
}
