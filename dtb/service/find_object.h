// Finding objects below a parent: by name or pattern, optionally of one
// class, and by a template record. REQUIRES: the catalog lock.
//
// Status codes: 64 nothing matches (the out id is invalid); the failures
// of the parent's normalisation and of the walk.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_FIND_AS_ITSELF = 0x4,
  DTB_FIND_UNFILTERED = 0x8,
  DTB_FIND_PATTERN = 0x100,
  DTB_FIND_SUBTREE = 0x200,
  DTB_FIND_VIEW_CURSOR = 0x2000,
  DTB_FIND_LOAD = 0x4000,
  DTB_ANY_CLASS = 0xFFFFFFFF,
  DTB_MESSAGE_TEMPLATE_NAME = 0x28005C,
};

DTBAPI uint32_t DtbClsFindObjectEx(_tagDTBREQUEST* request, const _tagGuid* parentId,
                                   const char* name, uint32_t classId, uint32_t options,
                                   _tagGuid* objectId);
DTBAPI uint32_t DtbClsFindObject(_tagDTBREQUEST* request, const _tagGuid* parentId,
                                 const char* name, uint32_t options, _tagGuid* objectId);
// A direct child of the template's class and name (byte for byte; an empty
// name takes the first child of the class), else one of the default name.
DTBAPI uint32_t DtbClsFindObjectTemplate(_tagDTBREQUEST* request, const _tagGuid* parentId,
                                         const _tagDTBOBJECT* templateObject, uint32_t options,
                                         _tagGuid* objectId);
