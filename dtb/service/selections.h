// Selections of a server view: entries of objects selected (0x4000000) or
// deselected (0), counters of the entries below each ancestor, and the
// marks they give the objects read through the view. A view with a
// selection hive saves them there and loads them again. REQUIRES: the
// catalog lock.
//
// Status codes: 64 an entry whose ancestors lost their counters; those of
// reading objects and of the hive.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_SELECTION_HIVE = 0xF00,
  DTB_SELECTION_RECORD = 20,
};

// Items of the view's selection and ancestor lists.
struct _tagDTBSELENTRY {
  _tagSYSITEM link;
  uint32_t flags;  // DTB_OBJ_SELECTED or 0
  _tagGuid objectId;
  _tagGuid parentId;  // the object's parent when the entry was made
};
struct _tagDTBSELCOUNTER {
  _tagSYSITEM link;
  uint32_t count;  // entries below the object
  _tagGuid objectId;
  _tagGuid parentId;
};

// Replace the object's entry by a selected or a deselected one.
DTBAPI uint32_t DtbClsSelectObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsDeselectObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
// Nothing to do (0) when the view has no selection hive.
DTBAPI uint32_t DtbClsSaveSelectionList(_tagDTBREQUEST* request);
DTBAPI uint32_t DtbClsLoadSelectionList(_tagDTBREQUEST* request);

// The selection marks of an object read through the request's view.
void PrvApplySelectionFlags(_tagDTBREQUEST* request, _tagDTBOBJECT* object);
// Counters computed again from the entries (after a move in an overlay).
uint32_t PrvRebuildAncestorCounters(_tagDTBREQUEST* request);
