// The object walk visits only the direct children of its start object;
// the subtree walks come with the enumeration family.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_WALK_UNFILTERED = 0x8,
  DTB_WALK_NO_DESCENT = 0x400,
  DTB_WALK_NO_START = 0x800,
  DTB_WALK_OWN_CURSOR = 0x2000,
  DTB_WALK_LOAD = 0x20000,
  DTB_WALK_STOP = 2,  // a callback's result that ends the walk with success
  DTB_WALK_SKIP = 1399,
};

// 0 goes on, 1399 and 64 pass over the rest of the child, 2 ends the walk
// with success; another result ends it and is returned.
typedef uint32_t (*DTB_WALK_CALLBACK)(_tagDTBREQUEST* request, _tagDTBOBJECT* object,
                                      uint64_t context);

// Visits the start object (unless 0x800) and its direct children.
DTBAPI uint32_t DtbClsEnumObjectEx(_tagDTBREQUEST* request, uint64_t cursor,
                                   const _tagGuid* objectId, uint32_t options,
                                   DTB_WALK_CALLBACK callback, uint64_t context);
