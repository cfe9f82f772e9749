// Adding a link comes with the link family; until then a link is added as
// an object of its own, and its target keeps no list of its links.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

// Adds a link to the target under the parent: class and name default to
// the target's. *linkId is the new link's id on success, invalid
// otherwise.
DTBAPI uint32_t DtbClsAddLink(_tagDTBREQUEST* request, const _tagGuid* targetId,
                              const _tagGuid* parentId, uint32_t classId, const char* name,
                              uint32_t options, _tagGuid* linkId);
