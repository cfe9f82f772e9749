/*
 * Does 64-bit arithmetic on values stored as two 32-bit halves, and keeps counters. Get joins the
 * halves and Put splits the result again, so carries and borrows cross between them by themselves
 * and overflow wraps modulo 2^64. The 32-bit counters use atomic instructions; the 64-bit ones
 * share a lock in the global record, which PrvInitCounterLock creates.
 */
#include "sup/core/qword.h"

#include "sup/core/global_data.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"

namespace {

uint64_t Get(const _tagQword* q) { return static_cast<uint64_t>(q->high) << 32 | q->low; }

void Put(uint64_t value, _tagQword* q) {
  q->low = static_cast<uint32_t>(value);
  q->high = static_cast<uint32_t>(value >> 32);
}

_tagSYSSEM* CounterLock() { return &SvcGetGlobalDataEx()->counterLock; }

}  // namespace

uint32_t SvcAddDwordToQword(uint32_t value, _tagQword* qword) {
  Put(Get(qword) + value, qword);
  return SVC_OK;
}

uint32_t SvcSubDwordFromQword(uint32_t value, _tagQword* qword) {
  Put(Get(qword) - value, qword);
  return SVC_OK;
}

uint32_t SvcSetQword(uint32_t high, uint32_t low, _tagQword* qword) {
  qword->high = high;
  qword->low = low;
  return SVC_OK;
}

// Both inputs are read before out is written, so out may be the same object as a or b.
uint32_t SvcAddQword(const _tagQword* a, const _tagQword* b, _tagQword* out) {
  Put(Get(a) + Get(b), out);
  return SVC_OK;
}

uint32_t SvcSubQword(const _tagQword* a, const _tagQword* b, _tagQword* out) {
  Put(Get(a) - Get(b), out);
  return SVC_OK;
}

// Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0 explicitly.
uint32_t SvcShiftQwordRight(const _tagQword* src, uint32_t count, _tagQword* dst) {
  Put(count >= 64 ? 0 : Get(src) >> count, dst);
  return SVC_OK;
}

uint32_t SvcShiftQwordLeft(const _tagQword* src, uint32_t count, _tagQword* dst) {
  Put(count >= 64 ? 0 : Get(src) << count, dst);
  return SVC_OK;
}

int32_t SvcCmpQword(const _tagQword* a, const _tagQword* b) {
  uint64_t x = Get(a), y = Get(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Rounds to the nearest whole percent: part 2 of total 3 is 66.67, plus 0.5 and cut to 67. A part
// above the total counts as 100, and a total of 0 gives 0.
uint32_t SvcDwordPercentage(uint32_t total, uint32_t part) {
  if (total > 0xFFFFFF) {
    total >>= 8;
    part >>= 8;
  }
  if (part > total) part = total;
  if (total == 0) return 0;
  uint32_t percent = static_cast<uint32_t>(static_cast<double>(part) * 100.0 / total + 0.5);
  return percent > 100 ? 100 : percent;
}

uint32_t SvcQwordPercentage(const _tagQword* total, const _tagQword* part) {
  uint64_t t = Get(total), p = Get(part);
  // Shifting both values alike nearly keeps their ratio while the total shrinks to 24 bits: 2^32
  // becomes 2^24, still too large, then 2^16.
  while (t > 0xFFFFFF) {
    t >>= 8;
    p >>= 8;
  }
  if (p > t) p = t;
  return SvcDwordPercentage(static_cast<uint32_t>(t), static_cast<uint32_t>(p));
}

uint32_t SvcAtomicInc(uint32_t* counter) {
  return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

uint32_t SvcAtomicDec(uint32_t* counter) {
  return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

// The two halves cannot be updated in one step here, so the lock keeps other callers of this pair
// from seeing or overwriting a half-done change. Returns the new value.
uint64_t SvcAtomicInc64(_tagQword* counter) {
  OsdLockSemaphore(CounterLock(), INFINITE);
  uint64_t value = Get(counter) + 1;
  Put(value, counter);
  OsdUnlockSemaphore(CounterLock());
  return value;
}

uint64_t SvcAtomicDec64(_tagQword* counter) {
  OsdLockSemaphore(CounterLock(), INFINITE);
  uint64_t value = Get(counter) - 1;
  Put(value, counter);
  OsdUnlockSemaphore(CounterLock());
  return value;
}

uint32_t PrvInitCounterLock() { return PrvInitializeSemaphore(SYSSEM_LOCK, CounterLock()); }

uint32_t PrvDeinitCounterLock() { return PrvDeleteSemaphore(CounterLock()); }
