// The redirection list of a view's record hive comes with the move, rename
// and delete family; no view has a record hive before it, so pushing and
// popping an entry has nothing to do.
#pragma once

#include "dtb/service/record_access.h"

// 0.
DTBAPI uint32_t DtbClsPushRedirectionEntry(_tagDTBREQUEST* request, uint32_t kind,
                                           const _tagGuid* parentId, uint32_t classId,
                                           const char* name);
DTBAPI uint32_t DtbClsPopRedirectionEntry(_tagDTBREQUEST* request);
