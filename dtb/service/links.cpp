/*
 * Keeps links and their targets in step through a fixed array of link ids stored as one property
 * of the target. Adding a link creates the object and then records it in that array, removal
 * clears its entry, and deleting a target's links walks the array. The array is read whole,
 * changed in memory and written back whole, so another writer in between would lose its change;
 * the catalog lock prevents that.
 */
#include "dtb/service/links.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/put_property.h"
#include "dtb/service/well_known_objects.h"

namespace {

uint32_t ReadList(_tagDTBREQUEST* request, const _tagGuid* objectId, _tagDTBLINKLIST* list) {
  memset(list, 0, sizeof(*list));
  return DtbClsGetProperty(request, objectId, DTB_LINK_LIST_PROPERTY, sizeof(*list), 0, list);
}

uint32_t WriteList(_tagDTBREQUEST* request, const _tagGuid* objectId, const _tagDTBLINKLIST* list) {
  return DtbClsPutProperty(request, objectId, DTB_LINK_LIST_PROPERTY, sizeof(*list), 0, list);
}

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

uint32_t DtbClsAddLink(_tagDTBREQUEST* request, const _tagGuid* targetId, const _tagGuid* parentId,
                       uint32_t classId, const char* name, uint32_t options, _tagGuid* linkId) {
  // Invalidated first, so that each early return below leaves the caller an invalid id.
  EntInvalidateObjectId(linkId);
  _tagDTBOBJECT_WHOLE target = {};
  uint32_t status = DtbClsGetObject(request, targetId, 0, &target.object);
  if (status != 0) return status;
  _tagDTBOBJECT_WHOLE link = {};
  // The name is taken before target may be replaced below: a link to a link inherits the name of
  // the link it was given, but the class of the final target.
  strncpy(link.object.name, name ? name : target.object.name, DTB_MAX_TEXT);
  // A link to a link would outlive its target's list: link the final one.
  _tagGuid finalId = target.object.objectId;
  if (target.object.flags & DTB_OBJ_LINK) {
    finalId = target.object.linkId;
    if ((status = DtbClsGetObject(request, &finalId, 0, &target.object)) != 0) return status;
  }
  _tagDTBLINKLIST list;
  if ((status = ReadList(request, &finalId, &list)) != 0) return status;
  uint32_t free = 0;
  while (free < DTB_LINK_LIST_ENTRIES && EntCheckObjectId(&list.links[free]) == 0) ++free;
  // Checked before the object is added, so a full list leaves nothing to undo.
  if (free == DTB_LINK_LIST_ENTRIES) return DTB_STATUS_LINKS_FULL;
  link.object.linkId = finalId;
  link.object.classId = classId ? classId : target.object.classId;
  link.object.flags = DTB_OBJ_LINK;
  _tagGuid added;
  if ((status = DtbClsAddObject(request, parentId, options, &link.object, &added)) != 0)
    return status;
  list.links[free] = added;
  if ((status = WriteList(request, &finalId, &list)) != 0) {
    // A link missing from its target's list would not be deleted with the target, so the new
    // object is taken back.
    DtbClsDeleteObject(request, &added, 0);
    return status;
  }
  *linkId = added;
  return 0;
}

void PrvRemoveLinkFromTarget(_tagDTBREQUEST* request, const _tagGuid* linkId) {
  _tagDTBOBJECT_WHOLE link = {};
  if (DtbClsGetObject(request, linkId, 0, &link.object) != 0) return;
  if (!(link.object.flags & DTB_OBJ_LINK)) return;
  _tagDTBLINKLIST list;
  if (ReadList(request, &link.object.linkId, &list) != 0) return;
  bool named = false;
  // The loop does not stop at the first match, so duplicate entries are cleared too; the list is
  // written only if one was found.
  for (_tagGuid& entry : list.links)
    if (Same(entry, link.object.objectId)) {
      EntInvalidateObjectId(&entry);
      named = true;
    }
  if (named) WriteList(request, &link.object.linkId, &list);
}

uint32_t PrvDeleteObjectLinks(const _tagGuid* objectId) {
  _tagDTBREQUEST* request = PrvServiceRequest();
  _tagDTBLINKLIST list;
  uint32_t status = ReadList(request, objectId, &list);
  if (status != 0) return status;
  // The walk uses a local copy of the list, so changes to the stored one during the deletions do
  // not disturb it.
  for (const _tagGuid& entry : list.links)
    if (EntCheckObjectId(&entry) == 0) DtbClsDeleteObject(request, &entry, 0);
  return 0;
}
