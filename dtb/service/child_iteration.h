// Child iteration: the children of a parent one at a time through a
// cursor, in index order (containers, class, name), an overlay view's own
// records first; a link's children are its target's, reported under the
// link. REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/cursors.h"

enum : uint32_t {
  DTB_CHILD_START = 0,
  DTB_CHILD_BEGIN_OVERLAY,
  DTB_CHILD_OVERLAY,
  DTB_CHILD_END_OVERLAY,
  DTB_CHILD_INDEX,
  DTB_CHILD_FINISHED,
  DTB_CHILD_UNFILTERED = 0x8,     // also objects the view's filter leaves out
  DTB_CHILD_HIDDEN = 0x10000000,  // also hidden objects (the service's own walks)
};

// Cursor 0 is the view's. The parent id is normalised in place. object has
// room for a whole name. 64 when there is no (further) child.
DTBAPI uint32_t DtbClsGetFirstChildObject(_tagDTBREQUEST* request, uint64_t cursor,
                                          _tagGuid* parentId, uint32_t options,
                                          _tagDTBOBJECT* object);
DTBAPI uint32_t DtbClsGetNextChildObject(_tagDTBREQUEST* request, uint64_t cursor, uint32_t options,
                                         _tagDTBOBJECT* object);
// Positions the name-index cursor at the parent's smallest key.
uint32_t PrvSeekFirstChild(uint64_t nameCursor, uint32_t parentRecord);
