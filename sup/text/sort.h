// In-place sort of raw elements with a caller's comparison.
#pragma once

#include "sup/core/sup_types.h"

// Returns < 0, 0 or > 0 as a orders before, with or after b.
typedef int (*SVC_SORT_COMPARE)(const void* a, const void* b, void* context);

// Quicksort (insertion by selection for ranges of 8 or fewer), not stable.
// Fewer than 2 elements or size 0 do nothing. Returns 0.
SVCAPI uint32_t SvcSort(void* array, uint32_t count, uint32_t size, SVC_SORT_COMPARE compare,
                        void* context);
