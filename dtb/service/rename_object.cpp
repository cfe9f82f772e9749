/*
 * Renames an object in two stages: the entry point resolves the target and its class, logs the
 * rename and calls the class operation, whose default rewrites the records. Both work on one
 * block, so the records change under the resolved id.
 */
#include "dtb/service/rename_object.h"

#include <cstring>

#include "dtb/client/commands.h"
#include "dtb/service/classes.h"
#include "dtb/service/object_records.h"
#include "dtb/service/redirection.h"
#include "dtb/service/well_known_objects.h"

uint32_t DtbClsRenameObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                            const char* name, uint32_t nameType) {
  _tagDTBRENAMEOP op = {request, *objectId, name, nameType};
  uint32_t status = DtbClsNormalizeObjectId(request, &op.objectId, options);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &op.objectId, &primary);
  if (status == 0 && (primary.flags & DTB_OBJ_LINK) && !(options & DTB_RENAME_LINK_ITSELF)) {
    op.objectId = primary.linkId;
    // The target is read again because its class, not the link's, must carry out the rename.
    status = DtbClsReadPrimary(request, &op.objectId, &primary);
  }
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0) status = DtbClsGetClass(primary.classId, &descriptor);
  if (status != 0) return status;
  if (!name || !name[0]) return 36;
  // Nothing to log for a rename that changes nothing.
  char current[DTB_MAX_TEXT + 1];
  if (PrvReadObjectText(request, &op.objectId, current, sizeof(current)) == 0 &&
      strcmp(current, name) == 0 && (nameType == 0 || nameType == primary.nameType))
    return 0;
  // Logged before the class runs and popped again if it fails, so a failed rename leaves no entry
  // behind.
  if ((status = DtbClsPushRedirectionEntry(request, DTB_REDIRECT_RENAME, &op.objectId, nullptr, 0,
                                           name)) != 0)
    return status;
  if ((status = PrvCallClass(descriptor, DTB_OP_RENAME_OBJECT, &op)) != 0)
    DtbClsPopRedirectionEntry(request);
  return status;
}

uint32_t PrvDefaultRenameObject(void* block) {
  _tagDTBRENAMEOP* op = static_cast<_tagDTBRENAMEOP*>(block);
  return PrvRenameObjectRecords(op->request, &op->objectId, op->name, op->nameType);
}
