// 16-byte object ids: word 0 the class (0x1001 by default), words 1 and 2
// random, word 3 a value or the process-wide counter.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t { GUID_CLASS_DEFAULT = 0x1001, GUID_CLASS_CATALOG = 0x1002 };

// A new id: class (0: 0x1001), two random words, value (0: the next value
// of the process counter). Returns 0.
SVCAPI uint32_t SvcNewGuidEx(uint32_t idClass, uint32_t value, _tagGuid* out);
// SvcNewGuidEx with class 0x1001 and the counter.
SVCAPI uint32_t SvcNewGuid(_tagGuid* out);
// -1, 0 or 1, comparing the unsigned words in the order 0, 3, 1, 2.
SVCAPI int32_t SvcCompareGuid(const _tagGuid* a, const _tagGuid* b);
// 1 when all four words are 0, else 0.
SVCAPI uint32_t SvcIsNullGuid(const _tagGuid* id);
