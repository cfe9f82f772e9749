// Blocks that Windows calls allocate for their caller (LocalAlloc) and the
// caller gives back (LocalFree). The stand-ins of such calls allocate here;
// the counters let a test see what was handed out and given back.
// Thread-safe.
#pragma once

#include <cstdint>

namespace platform {

// A zeroed block of size bytes (at least 1), or null when memory is out.
void* LocalMemoryAllocate(uint32_t size);
// Gives a block back; null is accepted and does nothing but count the call.
void LocalMemoryFree(void* block);

// Blocks handed out and not yet given back, and every LocalMemoryFree call.
uint64_t LocalMemoryOutstanding();
uint64_t LocalMemoryFreeCalls();

}  // namespace platform
