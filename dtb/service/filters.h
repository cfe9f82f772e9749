// View filters: the include and exclude class lists, the marks an object
// gets as it is read through a view, and setting a view's filter.
// REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_FILTERED_OUT = 2 };

// 0 when the object (or class) passes both lists, 2 when filtered out.
DTBAPI uint32_t DtbClsCheckObjectFilter(const _tagDTBFILTER* filter, const _tagDTBOBJECT* object);
DTBAPI uint32_t DtbClsCheckClassFilter(const _tagDTBFILTER* filter, uint32_t classId);
// Marks an object read through the request's view: 0x2000000 when it
// passes, and the selection marks.
void PrvApplyViewFilter(_tagDTBREQUEST* request, _tagDTBOBJECT* object, bool keepOverlayFiltered);
// Normalises the filter in place and makes it the view's; the view's flags
// stay but bit 0x20. 36 on the global view.
DTBAPI uint32_t DtbClsSetFilter(_tagDTBREQUEST* request, _tagDTBFILTER* filter);
