// Moving objects to a new parent through their class, logged in the view's
// redirection list. REQUIRES: the catalog lock.
//
// Status codes: 62 the name is taken under the new parent (with option
// 0x100 also when no numbered name is free or the name has more than 246
// characters); 1004 a new parent that is no container; 1036 a new parent
// that is the object or lies below it; those of the class check, of
// normalising and of the records.
#pragma once

#include <cstdint>

#include "dtb/service/classes.h"

enum : uint32_t {
  DTB_MOVE_UNIQUE = 0x100,
  DTB_STATUS_INSIDE_SOURCE = 1036,
  DTB_UNIQUE_NAME_LIMIT = 246,  // characters a name may have to be numbered
};

// The block of the MoveObject operation.
struct _tagDTBMOVEOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid newParentId;
  _tagGuid objectId;
  _tagDTBPRIMARY* primary;
};

// A move to the current parent is 0 with nothing written or logged. With
// option 0x100 a name taken under the new parent gives the object the
// numbered name "NAME (n)", n = 1, 2, ... , and the move is tried again.
DTBAPI uint32_t DtbClsMoveObject(_tagDTBREQUEST* request, const _tagGuid* newParentId,
                                 const _tagGuid* objectId, uint32_t options);
// 1036 when the target parent is the source or lies below it, following
// links to their targets on the way up; 0 otherwise.
DTBAPI uint32_t DtbClsCheckChildObjectId(_tagDTBREQUEST* request, const _tagGuid* sourceId,
                                         const _tagGuid* targetParentId);

// Class 257's MoveObject.
uint32_t PrvDefaultMoveObject(void* block);
