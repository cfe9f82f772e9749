/*
 * Renames an object by normalising its id, reading its class from the primary record and calling
 * that class's operation directly.
 */
#include "dtb/service/rename_object_least.h"

#include "dtb/service/class_operations_least.h"
#include "dtb/service/well_known_objects.h"

uint32_t DtbClsRenameObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                            const char* name, uint32_t nameType) {
  _tagDTBRENAMEOP op = {request, *objectId, name, nameType};
  uint32_t status = DtbClsNormalizeObjectId(request, &op.objectId, options);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &op.objectId, &primary);
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0) status = DtbClsGetClass(primary.classId, &descriptor);
  if (status != 0) return status;
  // Operations are numbered from 1 but stored from 0. An empty slot gives 3.
  DTB_CLASS_OPERATION rename = descriptor->operations[DTB_OP_RENAME_OBJECT - 1];
  return rename ? rename(&op) : 3;
}
