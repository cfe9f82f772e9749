// Loading an object from its driver comes with the load-by-scan family;
// until then there is nothing to load.
#pragma once

#include "dtb/service/record_access.h"

// 0, without a scan.
DTBAPI uint32_t DtbClsLoadObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t options);
