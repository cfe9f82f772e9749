// The process-wide work pool "Sup: Work to Do": short tasks run as work
// items (WORK handles, 0x50001) on pool threads. The pool starts with no
// thread, starts one more whenever an item is queued while every thread is
// busy, and a thread ends after waiting 30 s without work. Records of
// finished items go to a free list and serve later submissions, so a handle
// value comes back for later items.
//
// Status codes: 0; 23 the pool is not running; 24 an item cancelled while
// queued (its result) or cancellation requested; handle-table codes (3, 4,
// 5, 8) for a bad item handle. Every call may come from any thread; the
// pool lock is never held while an item's function runs.
#pragma once

#include "sup/core/list_record.h"

// Called on a pool thread with the item's own handle (so that it can poll
// SvcHasWorkBeenCancelled) and the copied arguments; the result is the
// item's result.
typedef uint32_t (*SVC_WORK_FUNCTION)(uint64_t item, uint32_t argumentCount,
                                      _tagVariant* arguments);

enum : uint32_t {
  WORK_FLAG_QUEUED = 0x1,
  WORK_FLAG_RUNNING = 0x2,
  WORK_FLAG_CANCEL = 0x4,
  WORK_FLAG_COMPLETED = 0x8,
  WORK_FLAG_DETACHED = 0x10,
  WORK_FLAG_FREE = 0x20,  // on the free list: nobody may put it there again
};

enum : uint32_t { WORK_MAX_ARGUMENTS = 16, WORK_NAME_SIZE = 256 };

// The data block of a WORK handle.
struct _tagSYSWORK {
  _tagSYSITEM link;  // queue or free list
  char name[WORK_NAME_SIZE];
  uint32_t thread;        // pool thread running it, 0 otherwise
  uint64_t pinnedHandle;  // kept pinned while the function runs; 0: none
  SVC_WORK_FUNCTION function;
  uint64_t handle;  // the item's own handle
  uint32_t flags;   // WORK_FLAG_*
  uint32_t result;
  uint32_t argumentCount;
  _tagVariant arguments[WORK_MAX_ARGUMENTS];
};

// Queues function(item, count, copies of arguments) under name (cut to 255
// bytes of whole characters); at most 16 arguments are copied. pinned (any
// type, 0: none) is pinned around the call; when that fails the function is
// not called and the pin's code is the result. With a null out the item is
// detached: nobody waits for it. 23 when the pool is not running; handle or
// memory codes when no record can be had.
SVCAPI uint32_t SvcSubmitWork(SVC_WORK_FUNCTION function, const char* name, uint64_t pinned,
                              uint32_t argumentCount, const _tagVariant* arguments, uint64_t* out);
// 1 when the item has completed or its handle cannot be pinned, else 0.
SVCAPI uint32_t SvcHasWorkCompleted(uint64_t item);
// 24 when cancellation was requested, 0 when not, or the handle's code.
SVCAPI uint32_t SvcHasWorkBeenCancelled(uint64_t item);
// Takes the handle from *item (clearing it), waits without limit for the
// item to complete, returns its record to the pool and gives its result.
// 0 at once when *item is 0. yield non-zero: pure yields between polls;
// else a yield and a pause of at most 1 ms that ends when an item completes.
SVCAPI uint32_t SvcWaitForWorkToCompleteEx(uint64_t* item, uint32_t yield);
SVCAPI uint32_t SvcWaitForWorkToComplete(uint64_t* item);
// A queued item is taken off the queue and completes with 24 without
// running; any other gets the cancel-requested flag for its function.
SVCAPI uint32_t SvcCancelWork(uint64_t item);
// Nobody will wait: a completed item goes back to the pool now, any other
// when it completes.
SVCAPI uint32_t SvcDetachWork(uint64_t item);

// Basic Services: start the pool (no thread yet) / stop it: every queued
// item is still run, every pool thread has ended, the records are freed.
SVCAPI uint32_t PrvInitWorkPool();
SVCAPI uint32_t PrvDeinitWorkPool();

// Test seam: how long a pool thread waits for work before it ends (ms);
// 0 restores 30000. Applies to waits that begin afterwards.
SVCAPI void PrvSetWorkIdleTimeout(uint32_t ms);

// Test seam: the longest pause of a waiter (without the yield flag) and of
// the shutdown between two tests of what they wait for (ms); 0 restores 1.
SVCAPI void PrvSetWorkPause(uint32_t ms);
