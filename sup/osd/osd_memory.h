// Operating-system layer of tracked memory: raw blocks from the C heap or
// page-aligned committed memory.
#pragma once

#include "sup/core/sup_types.h"

// 4096 when flag bit 0 (page memory) is set, else 8. Returns 0.
SVCAPI uint32_t OsdGetMemoryAlignment(uint32_t size, uint32_t flags, uint32_t* alignment);
// Allocates size bytes, zero-filled unless flag bit 1. 14 when the memory is
// not available (*out is then null).
SVCAPI uint32_t OsdAllocateMemory(size_t size, uint32_t flags, void** out);
// Frees a block of OsdAllocateMemory; flags must be those of the allocation.
// Returns 0.
SVCAPI uint32_t OsdReleaseMemory(uint32_t flags, void* pointer);

// Test seam: while a hook is installed, an allocation it answers true for
// fails as if the OS had refused it. Returns the previous hook. Not for
// production code.
typedef bool (*OsdAllocationFailureHook)(size_t size, uint32_t flags);
SVCAPI OsdAllocationFailureHook OsdSetAllocationFailureHook(OsdAllocationFailureHook hook);
