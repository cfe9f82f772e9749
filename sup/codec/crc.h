// The packet checksum: the number of 1-bits of a buffer (a population
// count; it detects damage, it is no cyclic redundancy code). A checksum of
// 0 means "not checksummed" on the wire.
//
// The kernel is chosen once, on first use under the global data lock, from
// the processor's CPUID leaf 1: a 4-bit lookup kernel with SSSE3, an
// add-and-mask kernel with SSE2, and with neither every checksum is 0.
// Afterwards SvcCrc is lock-free and safe from any thread.
#pragma once

#include "sup/core/sup_types.h"

SVCAPI uint32_t SvcCrc(const void* buffer, uint32_t length);
// 1 when the checksum is 0 or equals expected, else 0.
SVCAPI uint32_t SvcValidateCrc(const void* buffer, uint32_t length, uint32_t expected);
// The processor's CPUID for leaf (sub-leaf 0) into the given places (each
// may be null); zeros on a processor without CPUID. Returns 0.
SVCAPI uint32_t SvcCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// Test seam: the kernel in use (0 not chosen yet, 1 SSSE3, 2 SSE2, 3
// none), and forcing one (0: choose again from CPUID on next use).
enum : uint32_t { CRC_KERNEL_UNCHOSEN, CRC_KERNEL_SSSE3, CRC_KERNEL_SSE2, CRC_KERNEL_NONE };
SVCAPI uint32_t PrvGetCrcKernel();
SVCAPI void PrvSetCrcKernel(uint32_t kernel);
