// The class table as the service's own scans and opens look it up.
#pragma once

#include <cstdint>

// The instance handle of the class; 3000 for a bad id or a free entry.
uint32_t PrvGetClassInstanceHandle(uint32_t classId, uint64_t* handle);
