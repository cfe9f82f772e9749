// Catalog object ids as the catalog client hands them on.
#pragma once

#include "sup/core/sup_types.h"

// Copies a 16-byte object id. Returns 0.
SVCAPI uint32_t EntPutObjectId(const _tagGuid* source, void* destination);

enum : uint32_t { ENT_BAD_OBJECT_ID = 1004 };

// 0 when the id is a catalog object id (word 0 0x1002, word 3 not
// 0xFFFFFFFF), else 1004 (also for a null pointer).
SVCAPI uint32_t EntCheckObjectId(const _tagGuid* id);
