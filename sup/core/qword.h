// 64-bit values kept as two 32-bit halves (low word first), percentages and
// atomic counters.
#pragma once

#include "sup/core/sup_types.h"

// Arithmetic on qwords; all return 0 and wrap around like unsigned numbers.
SVCAPI uint32_t SvcAddDwordToQword(uint32_t value, _tagQword* qword);
SVCAPI uint32_t SvcSubDwordFromQword(uint32_t value, _tagQword* qword);
SVCAPI uint32_t SvcSetQword(uint32_t high, uint32_t low, _tagQword* qword);
SVCAPI uint32_t SvcAddQword(const _tagQword* a, const _tagQword* b, _tagQword* out);
SVCAPI uint32_t SvcSubQword(const _tagQword* a, const _tagQword* b, _tagQword* out);
// Logical shifts; a count of 64 or more gives 0.
SVCAPI uint32_t SvcShiftQwordRight(const _tagQword* src, uint32_t count, _tagQword* dst);
SVCAPI uint32_t SvcShiftQwordLeft(const _tagQword* src, uint32_t count, _tagQword* dst);
// -1, 0 or 1, unsigned.
SVCAPI int32_t SvcCmpQword(const _tagQword* a, const _tagQword* b);

// part of total in percent, rounded, 0-100; total 0 gives 0.
SVCAPI uint32_t SvcDwordPercentage(uint32_t total, uint32_t part);
SVCAPI uint32_t SvcQwordPercentage(const _tagQword* total, const _tagQword* part);

// Interlocked increment / decrement with a full barrier; the new value.
SVCAPI uint32_t SvcAtomicInc(uint32_t* counter);
SVCAPI uint32_t SvcAtomicDec(uint32_t* counter);
// The same on a qword, serialised on the process-wide counter lock; the new
// value.
SVCAPI uint64_t SvcAtomicInc64(_tagQword* counter);
SVCAPI uint64_t SvcAtomicDec64(_tagQword* counter);

// Basic Services: create / delete the counter lock.
SVCAPI uint32_t PrvInitCounterLock();
SVCAPI uint32_t PrvDeinitCounterLock();
