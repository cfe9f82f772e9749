/*
 * Visits an object and then its direct children, never deeper, since Children does not call
 * itself. DtbClsEnumObjectEx normalises the id, chooses the cursor, reads the start object and
 * passes it through Visit, then lets Children iterate with the cursor position pushed and popped
 * around the loop. A nonzero callback result other than skip ends the visits.
 */
#include "dtb/service/enum_objects_least.h"

#include "dtb/service/child_iteration.h"
#include "dtb/service/get_object.h"
#include "dtb/service/well_known_objects.h"

namespace {

enum : uint32_t { kPassedOn = 0x7F | 0x10000 | DTB_CLIENT, kChildLoad = 0x100 };

uint32_t Visit(_tagDTBREQUEST* request, uint32_t options, _tagDTBOBJECT* object,
               DTB_WALK_CALLBACK callback, uint64_t context) {
  if (!(options & DTB_WALK_UNFILTERED) && !(object->flags & DTB_OBJ_FILTER_PASSED)) return 0;
  return callback(request, object, context);
}

uint32_t Children(_tagDTBREQUEST* request, uint64_t cursor, _tagGuid parent, uint32_t options,
                  DTB_WALK_CALLBACK callback, uint64_t context) {
  uint32_t status = DtbClsPushPosition(request, cursor);
  if (status != 0) return status == 64 ? 0 : status;
  // The load option has a different bit in the child iteration: walk bit 0x20000 becomes 0x100.
  const uint32_t childOptions =
      (options & kPassedOn) | ((options & DTB_WALK_LOAD) ? kChildLoad : 0);
  _tagDTBOBJECT_WHOLE child;
  status = DtbClsGetFirstChildObject(request, cursor, &parent, childOptions, &child.object);
  while (status == 0) {
    status = Visit(request, options, &child.object, callback, context);
    // Cleared so that a skipped child does not end the loop; no subtree is walked here anyway.
    if (status == DTB_WALK_SKIP) status = 0;
    if (status != 0) break;
    status = DtbClsGetNextChildObject(request, cursor, childOptions, &child.object);
  }
  DtbClsPopPosition(request, cursor);
  // A 64 ends the children with success, whether the iteration or the callback gave it.
  return status == 64 ? 0 : status;
}

}  // namespace

uint32_t DtbClsEnumObjectEx(_tagDTBREQUEST* request, uint64_t cursor, const _tagGuid* objectId,
                            uint32_t options, DTB_WALK_CALLBACK callback, uint64_t context) {
  _tagGuid start = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &start, options);
  if (status != 0) return status;
  // A request with neither connection nor view walks on a cursor allocated here and released
  // below, after failed reads too.
  if (request->connection == 0 && request->view == 0) options |= DTB_WALK_OWN_CURSOR;
  uint64_t own = 0;
  if (options & DTB_WALK_OWN_CURSOR) {
    if ((status = DtbClsAllocateCursor(request->connection, &own)) != 0)
      return status == DTB_WALK_STOP ? 0 : status;
    cursor = own;
  }
  _tagDTBOBJECT_WHOLE object;
  status = DtbClsGetObject(request, &start, options & DTB_GET_OWN, &object.object);
  if (status == 0 && !(options & DTB_WALK_NO_START))
    status = Visit(request, options, &object.object, callback, context);
  if (status == 0 && (object.object.flags & DTB_OBJ_CONTAINER))
    status = Children(request, cursor, start, options, callback, context);
  if (status == DTB_WALK_SKIP) status = 0;
  if (own) DtbClsReleaseCursor(own);
  return status == DTB_WALK_STOP ? 0 : status;
}
