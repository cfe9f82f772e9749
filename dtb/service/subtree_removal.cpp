/*
 * Deletes what may go from a subtree during one walk over it. DtbClsEnumObjectEx calls RemoveOne,
 * whose result steers the walk: 0 leads on to the children, DTB_WALK_SKIP passes them over, and a
 * failure status ends it.
 */
#include "dtb/service/subtree_removal.h"

#include "dtb/service/classes.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/enum_objects.h"

namespace {

enum : uint32_t {
  kWalkOptions = 0x8000 | DTB_WALK_UNFILTERED,
  kKeptClasses = DTB_CLASS_STAMPED | DTB_CLASS_KEEP_ON_LOAD,
};

uint32_t RemoveOne(_tagDTBREQUEST* request, _tagDTBOBJECT* object, uint64_t) {
  _tagDTBCLASS* descriptor = DtbClsGetClassEx(object->classId);
  // An object whose class is unknown is not kept.
  if (descriptor && (descriptor->flags & kKeptClasses)) return 0;
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, &object->objectId, &primary);
  if (status == 0) status = DtbClsDeleteObject(request, &object->objectId, 0);
  // Gone with its subtree: the walk goes on with the next sibling.
  return status == 0 ? DTB_WALK_SKIP : status;
}

}  // namespace

uint32_t PrvRemoveSubtree(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return DtbClsEnumObjectEx(request, 0, objectId, kWalkOptions, RemoveOne, 0);
}
