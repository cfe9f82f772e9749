// The lock record behind every resource lock (kind 1, recursive) and signal
// event (kind 2, counting semaphore), with a handle or embedded statically.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t { SYSSEM_LOCK = 1, SYSSEM_EVENT = 2 };

struct _tagSYSSEM {
  uint32_t kind;             // SYSSEM_LOCK or SYSSEM_EVENT
  uint32_t initialised;      // 1 while the operating-system object exists
  uint32_t owner;            // thread id holding a lock, 0 when free
  int32_t recursion;         // entries of the owner
  HANDLE semaphore;          // the semaphore of a signal event
  CRITICAL_SECTION section;  // the critical section of a resource lock
};
