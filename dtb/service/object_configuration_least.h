// Configuration properties come from the registering driver, which the
// properties family asks; until then no driver delivers one.
#pragma once

#include "dtb/service/record_access.h"

// 64: nothing delivered.
DTBAPI uint32_t DtbClsGetObjectConfiguration(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                             uint32_t propertyId, uint32_t length, void* value);
