// Removing a link object until objects are deleted through their class:
// its name key and its records go directly.
#pragma once

#include "dtb/service/record_access.h"

// The link's key (outside an overlay view), its name records and its
// primary record; the first failure is returned.
uint32_t PrvDeleteLinkRecords(_tagDTBREQUEST* request, const _tagGuid* linkId);
