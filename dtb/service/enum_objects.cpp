/*
 * Walks an object and its subtree depth first and, separately, the keys of the property index.
 * DtbClsEnumObjectEx resolves the start id, picks a cursor and hands one Walk record to Visit,
 * which decides what reaches the callback, and to Children, which calls itself for containers. All
 * levels share that cursor, so a level pushes the position before it moves the cursor and pops it
 * on the way out. Callback results and read failures travel in the same status variable.
 */
#include "dtb/service/enum_objects.h"

#include "dtb/service/child_iteration.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_id_utilities.h"
#include "dtb/service/pinned_cursor.h"
#include "dtb/service/well_known_objects.h"
#include "sup/file/index_file.h"

namespace {

enum : uint32_t {
  // These bits go to the child iteration unchanged. The rest must not leak through: walk bits
  // 0x100 and 0x1000 mean containers only and no hosts, while the child options use the same two
  // bits for other things.
  kPassedOn = 0x7F | 0x10000 | DTB_CLIENT,
  kChildLoad = 0x100,
  kChildOption1000 = 0x1000,
};

struct Walk {
  _tagDTBREQUEST* request;
  uint64_t cursor;
  uint32_t options;
  DTB_WALK_CALLBACK callback;
  uint64_t context;
};

uint32_t ChildOptions(uint32_t options) {
  // Walk bit 0x20000 becomes child bit 0x100, and 0x40000 becomes 0x1000.
  return (options & kPassedOn) | ((options & DTB_WALK_LOAD) ? kChildLoad : 0) |
         ((options & DTB_WALK_CHILD_0x1000) ? kChildOption1000 : 0);
}

uint32_t Visit(const Walk& walk, _tagDTBOBJECT* object) {
  const uint32_t options = walk.options;
  // Answers skip rather than 0, so the subtree below a rejected object is left out as well.
  if ((options & DTB_WALK_NO_HOSTS) &&
      (!(object->flags & DTB_OBJ_STAMPED) || object->classId == DTB_CLASS_HOST))
    return DTB_WALK_SKIP;
  const bool container = (object->flags & DTB_OBJ_CONTAINER) != 0;
  // Returning 0 withholds the object from the callback but still lets the walk descend, so a
  // leaves-only walk reaches leaves inside containers.
  if ((options & DTB_WALK_CONTAINERS) && !container) return 0;
  if ((options & DTB_WALK_LEAVES) && container) return 0;
  if (!(options & DTB_WALK_UNFILTERED) && !(object->flags & DTB_OBJ_FILTER_PASSED)) return 0;
  return walk.callback(walk.request, object, walk.context);
}

uint32_t Children(const Walk& walk, _tagGuid parent) {
  uint32_t status = DtbClsPushPosition(walk.request, walk.cursor);
  if (status != 0) return status;
  const uint32_t childOptions = ChildOptions(walk.options);
  _tagDTBOBJECT_WHOLE child;
  status =
      DtbClsGetFirstChildObject(walk.request, walk.cursor, &parent, childOptions, &child.object);
  // The step expression also runs on continue, so a skip from the iteration or from Visit moves on
  // to the next sibling without descending.
  for (;;
       status = DtbClsGetNextChildObject(walk.request, walk.cursor, childOptions, &child.object)) {
    if (status == DTB_WALK_SKIP) continue;
    if (status != 0) break;
    status = Visit(walk, &child.object);
    if (status == DTB_WALK_SKIP) continue;
    if (status != 0) break;
    // A 64 from the level below has already become 0 there and ends that level alone; a 2 or a
    // failure breaks out of each level in turn.
    if ((child.object.flags & DTB_OBJ_CONTAINER) && !(walk.options & DTB_WALK_NO_DESCENT) &&
        (status = Children(walk, child.object.objectId)) != 0)
      break;
  }
  DtbClsPopPosition(walk.request, walk.cursor);
  // The loop is left only with a nonzero status; 64 is the plain end of the level.
  return status == DTB_WALK_END_LEVEL ? 0 : status;
}

bool IsServiceRequest(const _tagDTBREQUEST* request) {
  return request->connection == 0 && request->view == 0;
}

}  // namespace

uint32_t DtbClsEnumObjectEx(_tagDTBREQUEST* request, uint64_t cursor, const _tagGuid* objectId,
                            uint32_t options, DTB_WALK_CALLBACK callback, uint64_t context) {
  _tagGuid start = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &start, options);
  if (status != 0) return status;
  if (IsServiceRequest(request)) options |= DTB_WALK_OWN_CURSOR;
  uint64_t own = 0;
  if (options & DTB_WALK_OWN_CURSOR) {
    if ((status = DtbClsAllocateCursor(request->connection, &own)) != 0)
      return status == DTB_WALK_STOP ? 0 : status;
    cursor = own;
  }
  const Walk walk = {request, cursor, options, callback, context};
  _tagDTBOBJECT_WHOLE object;
  status = DtbClsGetObject(request, &start, options & DTB_GET_OWN, &object.object);
  if (status == 0 && !(options & DTB_WALK_NO_START)) status = Visit(walk, &object.object);
  // DTB_WALK_NO_DESCENT is not tested here, only below the start object, so 0xC00 (no start, no
  // descent) yields exactly the direct children.
  if (status == 0 && (object.object.flags & DTB_OBJ_CONTAINER)) status = Children(walk, start);
  if (status == DTB_WALK_SKIP) status = 0;
  if (own) DtbClsReleaseCursor(own);
  return status == DTB_WALK_STOP ? 0 : status;
}

uint32_t DtbClsEnumObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                          DTB_WALK_CALLBACK callback, uint64_t context) {
  return DtbClsEnumObjectEx(request, 0, objectId, options, callback, context);
}

uint32_t DtbClsEnumObjectChildren(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  uint32_t options, DTB_WALK_CALLBACK callback, uint64_t context) {
  return DtbClsEnumObject(request, objectId, options | DTB_WALK_CHILDREN, callback, context);
}

uint32_t DtbClsEnumProperties(_tagDTBREQUEST* request, const _tagGuid* objectId,
                              uint32_t firstProperty, uint32_t lastProperty,
                              DTB_PROPERTY_WALK_CALLBACK callback, uint64_t context) {
  return PrvEnumPropertiesOn(request, 0, objectId, firstProperty, lastProperty, callback, context);
}

uint32_t PrvEnumPropertiesOn(_tagDTBREQUEST* request, uint64_t cursorHandle,
                             const _tagGuid* objectId, uint32_t firstProperty,
                             uint32_t lastProperty, DTB_PROPERTY_WALK_CALLBACK callback,
                             uint64_t context) {
  PinnedCursor cursor(request, cursorHandle);
  uint32_t status = cursor.status();
  if (status != 0) return status;
  const uint64_t index = cursor->propertyCursor;
  _tagDTBPROPKEY key = {};
  // The index layer saves nothing for an unpositioned cursor, which would
  // leave the restore taking an outer walk's position.
  if (!cursor->propertyPositioned) {
    status = SvcFindFirstIndexKey(index, &key, nullptr);
    // An empty index has nothing to visit; the cursor stays marked as unpositioned, so the next
    // call tries again.
    if (status == 64) return 0;
    if (status != 0) return status;
    cursor->propertyPositioned = 1;
  }
  if ((status = SvcFindIndexPushPosition(index, 0, nullptr)) != 0) return status;
  uint32_t recordId = 0;
  if (objectId) {
    key.objectId = *objectId;
    key.propertyId = 0;
    DtbClsGetRecordId(objectId, &recordId);
    // The seek only places the cursor, at property 0 of the object; the following call fetches the
    // first key.
    status = SvcFindIndexSeek(index, &key);
    if (status == 0) status = SvcFindNextIndexKey(index, &key, nullptr);
  } else {
    status = SvcFindFirstIndexKey(index, &key, nullptr);
  }
  for (; status == 0; status = SvcFindNextIndexKey(index, &key, nullptr)) {
    if (objectId) {
      uint32_t keyRecord = 0;
      DtbClsGetRecordId(&key.objectId, &keyRecord);
      // Keys are ordered by object id first, so the first key of another record ends the object's
      // run.
      if (keyRecord != recordId) break;
    }
    // Goes on instead of stopping: with a null id, the next object's property ids start low again.
    if (key.propertyId < firstProperty || key.propertyId > lastProperty) continue;
    if ((status = callback(request, &key, key.propertyId, context)) != 0) break;
  }
  SvcFindIndexPopPosition(index, 0, nullptr);
  return status == 64 || status == DTB_WALK_STOP ? 0 : status;
}
