// Device I/O controls of the Windows extensions.
#pragma once

#include "sup/core/sup_types.h"

// Sends a control to a device (or file) handle. The outcome is the
// thread's last error after the call, mapped with default 122 (105 for a
// control the device does not know, 123 when the output does not fit,
// 3054 when it is not ready); a failed control that leaves no last error
// gives 122. *returned (when given) is the output's length. overlapped is
// accepted for the signature and not used (every control completes).
SVCAPI uint32_t SvcExtIoctl(HANDLE device, uint32_t code, const void* in, uint32_t inSize,
                            void* out, uint32_t outSize, uint32_t* returned, void* overlapped);
// Sends a control without input into a tracked block "Sup: IO Control
// Buffer" of *size bytes (512 when 0), doubled while the output does not
// fit. 0: *block is the caller's (release with Rel_SvcReleaseMemory) and
// *size the bytes returned. Otherwise *block is null, nothing is kept, and
// the status is SvcExtIoctl's or the allocator's.
SVCAPI uint32_t SvcExtIoctlWithAlloc(HANDLE device, uint32_t code, void** block, uint32_t* size);
