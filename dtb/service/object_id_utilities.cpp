/*
 * Answers questions about an object id from its catalog records: its name, its host and its link
 * target. The host queries share one upward walk in DtbClsGetHostObject and pick the id, name or
 * node GUID out of the copy it returns. Output is written only when the status is 0.
 */
#include "dtb/service/object_id_utilities.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/get_object.h"
#include "sup/text/runtime_string.h"

namespace {

// A chain of parents never runs longer than the catalog is deep; the bound
// stops a damaged one that loops.
enum : uint32_t { kMaxDepth = 4096 };

// strncpy leaves no terminator when the name fills the space, so the last byte is set before the
// cut to a character boundary. A size of 0 leaves the buffer untouched.
void CopyName(const char* whole, uint32_t size, char* name) {
  if (size == 0) return;
  strncpy(name, whole, size - 1);
  name[size - 1] = 0;
  SvcTruncate(size, name);
}

}  // namespace

uint32_t DtbClsGetObjectNameByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t,
                                       uint32_t size, char* name) {
  _tagDTBOBJECT_WHOLE object;
  uint32_t status = DtbClsGetObject(request, objectId, 0, &object.object);
  if (status == 0) CopyName(object.object.name, size, name);
  return status;
}

uint32_t DtbClsGetHostObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                             _tagDTBOBJECT* host) {
  _tagGuid id = *objectId;
  // The walk starts at the object itself, so a host is its own host. An id that fails the check
  // ends the climb, and like the depth bound this gives 64.
  for (uint32_t depth = 0; depth < kMaxDepth && EntCheckObjectId(&id) == 0; ++depth) {
    _tagDTBOBJECT_WHOLE object;
    uint32_t status = DtbClsGetObject(request, &id, 0, &object.object);
    if (status != 0) return status;
    if (object.object.classId == DTB_CLASS_HOST) {
      memcpy(host, &object.object, DTB_OBJECT_BUFFER_SIZE);
      // The copy has a fixed size, so a longer name may arrive without its end; it is terminated
      // here and then cut cleanly.
      host->name[DTB_OBJECT_NAME_SIZE - 1] = 0;
      SvcTruncate(DTB_OBJECT_NAME_SIZE, host->name);
      return 0;
    }
    // A link continues at its target and not at its own parent, so the host found is the target's
    // even when the link lies under another one.
    id = (object.object.flags & DTB_OBJ_LINK) ? object.object.linkId : object.object.parentId;
  }
  return 64;
}

uint32_t DtbClsGetHostObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                               _tagGuid* hostId) {
  _tagDTBOBJECT host;
  uint32_t status = DtbClsGetHostObject(request, objectId, &host);
  if (status == 0) *hostId = host.objectId;
  return status;
}

uint32_t DtbClsGetHostNameByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t,
                                     uint32_t size, char* name) {
  _tagDTBOBJECT host;
  uint32_t status = DtbClsGetHostObject(request, objectId, &host);
  if (status == 0) CopyName(host.name, size, name);
  return status;
}

uint32_t DtbClsGetHostNodeGuidByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                         _tagGuid* node) {
  _tagDTBOBJECT host;
  uint32_t status = DtbClsGetHostObject(request, objectId, &host);
  if (status == 0) memcpy(node, &host.otherInfo[8], sizeof(*node));
  return status;
}

uint32_t DtbClsGetLinkObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                               _tagGuid* linkId) {
  // One step only: a target that is itself a link is returned as it is.
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, objectId, &primary);
  if (status != 0) return status;
  *linkId = (primary.flags & DTB_OBJ_LINK) ? primary.linkId : *objectId;
  return 0;
}
