// The selection list of a view (commands 22 and 64) and the empty object
// set.
//
// Status codes: the frame's and the service's unchanged; the allocator's
// for the selection point block; 36 a reply whose count it does not hold,
// a null argument.
#pragma once

#include "dtb/client/commands.h"

enum : uint32_t { DTB_OBJECT_SET_SIZE = 100, DTB_SET_VARIANT_TYPE = 5 };

// 100 object ids followed by 100 variants.
struct _tagDTBOBJ_SET {
  _tagGuid ids[DTB_OBJECT_SET_SIZE];
  _tagVariant variants[DTB_OBJECT_SET_SIZE];
};
static_assert(sizeof(_tagDTBOBJ_SET) == 4000, "object set is 4000 bytes");

SVCAPI uint32_t EntSelectObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntDeselectObject(uint64_t view, const _tagGuid* objectId);
// The single form for each id in order; the first failure is returned.
SVCAPI uint32_t EntSelectObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntDeselectObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
// *block: a tracked block "Sup: Dtb selection point buffer" of the view's
// selection points in reply order (count = its size / 20), the caller's
// to free with Rel_SvcReleaseMemory; null on any failure.
SVCAPI uint32_t EntGetSelectionPoints(uint64_t view, _tagDTBOBJ_SEL** block);
// Every id invalid, every variant type 5 with value 0. Returns 0.
SVCAPI uint32_t EntClearSet(_tagDTBOBJ_SET* set);
