/*
 * Builds, tests and clears catalog object ids in the caller's memory, and asks the service to
 * normalize one through a view. Normalizing uses the same buffer for the request's id and for the
 * answer. EntNormalizeObjectIdEx writes the fixed id there first, so after a failed call the
 * buffer holds that fixed id and not its earlier content.
 */
#include "dtb/client/object_id.h"

#include <cstring>

#include "dtb/client/view_frame.h"

uint32_t EntPutObjectId(const _tagGuid* source, void* destination) {
  // With either pointer null nothing is copied, and the result is still 0.
  if (source && destination) memcpy(destination, source, sizeof(*source));
  return 0;
}

uint32_t EntCheckObjectId(const _tagGuid* id) {
  // An id cleared by EntInvalidateObjectId fails here, since its word 0 is 0.
  if (!id || id->word[0] != DTB_OBJECT_ID_KIND || id->word[3] == 0xFFFFFFFF)
    return DTB_STATUS_BAD_OBJECT_ID;
  return 0;
}

uint32_t EntInvalidateObjectId(_tagGuid* id) {
  memset(id, 0, sizeof(*id));
  return 0;
}

uint32_t EntInvalidateInstanceId(void* instanceId) {
  memset(instanceId, 0, 3 * sizeof(uint32_t));
  return 0;
}

uint32_t EntGetFixedObjectId(uint32_t value, _tagGuid* id) {
  id->word[0] = DTB_OBJECT_ID_KIND;
  id->word[1] = 0;
  id->word[2] = 0;
  id->word[3] = value;
  return 0;
}

_tagGuid* EntGetFixedObjectIdEx(_tagGuid* id, uint32_t value) {
  EntGetFixedObjectId(value, id);
  return id;
}

uint32_t EntNormalizeObjectId(uint64_t view, _tagGuid* id) {
  return PrvEntViewCall(view, [id](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_NORMALIZE_ID, DTB_NORMALIZE_ID_LENGTH);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_OBJECT>();
    request->view = record->serverView;
    request->objectId = *id;
    status = command.Submit();
    if (status == 0) status = command.ReplyId(id);
    return status;
  });
}

uint32_t EntNormalizeObjectIdEx(uint64_t view, uint32_t value, _tagGuid* id) {
  EntGetFixedObjectId(value, id);
  return EntNormalizeObjectId(view, id);
}
