/*
 * Finds an object below a parent by running the object walk with Compare as its callback and
 * stopping at the first match. The public functions differ in the walk options and the Search
 * record they prepare; Walk normalises the parent, runs the enumeration and takes the result from
 * that record. The enumeration reports a stop and an ordinary end alike as success, so the found
 * id, made invalid beforehand, tells a hit from a miss.
 */
#include "dtb/service/find_object.h"

#include "dtb/client/object_id.h"
#include "dtb/service/cursors.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"

namespace {

struct Search {
  const char* name;
  uint32_t classId;
  bool pattern;
  bool exact;  // byte for byte, an empty name matching any
  _tagGuid found;
};

uint32_t Compare(_tagDTBREQUEST*, _tagDTBOBJECT* object, uint64_t context) {
  // The walk passes its context through as an integer; it holds the address of the Search in the
  // caller's frame.
  Search* search = reinterpret_cast<Search*>(context);
  if (search->classId != DTB_ANY_CLASS && object->classId != search->classId) return 0;
  bool match;
  if (search->exact)
    match = !search->name[0] || Utf8cmp(search->name, object->name) == 0;
  else if (search->pattern)
    match = SvcCheckMatch(MATCH_NO_CASE, search->name, object->name) == 0;
  else
    match = Utf8icmp(search->name, object->name) == 0;
  if (!match) return 0;
  search->found = object->objectId;
  return DTB_WALK_STOP;
}

// Walks the parent's children (or subtree) on the view cursor, its
// position kept.
uint32_t Walk(_tagDTBREQUEST* request, const _tagGuid* parentId, uint32_t walkOptions,
              Search* search, _tagGuid* objectId) {
  _tagGuid parent = *parentId;
  uint32_t status = DtbClsNormalizeObjectId(request, &parent, 0);
  // This return leaves the caller's out id untouched; later failures make it invalid.
  if (status != 0) return status;
  EntInvalidateObjectId(&search->found);
  // A failed push does not prevent the search; it only means there is no position to pop
  // afterwards.
  bool pushed = DtbClsPushPosition(request, 0) == 0;
  status = DtbClsEnumObjectEx(request, 0, &parent, walkOptions, Compare,
                              reinterpret_cast<uint64_t>(search));
  if (status == 0 && EntCheckObjectId(&search->found) != 0) status = 64;
  if (status == 0 && objectId) *objectId = search->found;
  if (status != 0 && objectId) EntInvalidateObjectId(objectId);
  if (pushed) DtbClsPopPosition(request, 0);
  return status;
}

}  // namespace

uint32_t DtbClsFindObjectEx(_tagDTBREQUEST* request, const _tagGuid* parentId, const char* name,
                            uint32_t classId, uint32_t options, _tagGuid* objectId) {
  // Only bits 0x4 and 0x8 are the same in both option sets; the others are translated. Find
  // options 0x208 (subtree, unfiltered) give walk options 0x2808: no start object, unfiltered, own
  // cursor.
  uint32_t walkOptions = DTB_WALK_NO_START | (options & (DTB_FIND_AS_ITSELF | DTB_FIND_UNFILTERED));
  if (!(options & DTB_FIND_SUBTREE)) walkOptions |= DTB_WALK_NO_DESCENT;
  if (!(options & DTB_FIND_VIEW_CURSOR)) walkOptions |= DTB_WALK_OWN_CURSOR;
  if (options & DTB_FIND_LOAD) walkOptions |= DTB_WALK_LOAD;
  Search search = {name, classId, (options & DTB_FIND_PATTERN) != 0, false, {}};
  return Walk(request, parentId, walkOptions, &search, objectId);
}

uint32_t DtbClsFindObject(_tagDTBREQUEST* request, const _tagGuid* parentId, const char* name,
                          uint32_t options, _tagGuid* objectId) {
  return DtbClsFindObjectEx(request, parentId, name, DTB_ANY_CLASS, options, objectId);
}

uint32_t DtbClsFindObjectTemplate(_tagDTBREQUEST* request, const _tagGuid* parentId,
                                  const _tagDTBOBJECT* templateObject, uint32_t options,
                                  _tagGuid* objectId) {
  const uint32_t walkOptions = DTB_WALK_NO_START | DTB_WALK_NO_DESCENT |
                               (options & (DTB_FIND_AS_ITSELF | DTB_FIND_UNFILTERED));
  Search search = {templateObject->name, templateObject->classId, false, true, {}};
  uint32_t status = Walk(request, parentId, walkOptions, &search, objectId);
  // Only a miss leads to the second walk with the default name; a hit or another failure is final.
  if (status != 64) return status;
  const char* fallback = SvcGetMessagePtr(DTB_MESSAGE_TEMPLATE_NAME);
  // Compare reads the name's first byte, so a message that is not there must not leave a null
  // pointer.
  search.name = fallback ? fallback : "";
  return Walk(request, parentId, walkOptions, &search, objectId);
}
