/*
 * Reads the target, then adds a separate object that carries the link flag and the target's id. It
 * goes through DtbClsAddObject, where the flag selects the default add over the class's own
 * operation.
 */
#include "dtb/service/add_link_least.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/get_object.h"
#include "sup/text/utf8_string.h"

uint32_t DtbClsAddLink(_tagDTBREQUEST* request, const _tagGuid* targetId, const _tagGuid* parentId,
                       uint32_t classId, const char* name, uint32_t options, _tagGuid* linkId) {
  EntInvalidateObjectId(linkId);
  _tagDTBOBJECT_WHOLE target;
  uint32_t status = DtbClsGetObject(request, targetId, 0, &target.object);
  if (status != 0) return status;
  _tagDTBOBJECT_WHOLE link = {};
  link.object.classId = classId ? classId : target.object.classId;
  link.object.flags = DTB_OBJ_LINK;
  link.object.linkId = target.object.objectId;
  Utf8ncpy(link.object.name, name ? name : target.object.name, sizeof(link.moreName));
  status = DtbClsAddObject(request, parentId, options, &link.object, linkId);
  // On 62 DtbClsAddObject hands back the existing object's id, which must not pass for the new
  // link's.
  if (status != 0) EntInvalidateObjectId(linkId);
  return status;
}
