// Catalog object ids as the catalog client hands them on.
#pragma once

#include "sup/sup_types.h"

// Copies a 16-byte object id. Returns 0.
SVCAPI uint32_t EntPutObjectId(const _tagGuid* source, void* destination);
