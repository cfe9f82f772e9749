// Asynchronous file operations: a queue context (ASYNC_CONTEXT handle)
// whose own service thread runs copies and deletions in the order added.
// A failed entry without the continue flag pauses the queue: the failure
// slot holds a copy of it until SvcAsyncResumeQueue, SvcAsyncResetQueue or
// the release clears it. Entries run outside the queue's lock, so adding,
// the counts and the completion test never wait for a running copy.
#pragma once

#include "sup/core/list_record.h"
#include "sup/core/sup_types.h"
#include "sup/file/file_record.h"

enum : uint32_t {
  HANDLE_TYPE_ASYNC_CONTEXT = 0x10012,
  SVC_ASYNC_COPY = 0,
  SVC_ASYNC_DELETE = 1,
};

// One queued operation ("Sup: Async file operation entry"); the paths are
// resolved when the entry is added.
struct _tagSYSASYNCENTRY {
  _tagSYSITEM link;
  uint32_t operation;          // SVC_ASYNC_COPY, SVC_ASYNC_DELETE; others do nothing
  uint32_t continueOnFailure;  // non-zero: a failure does not pause the queue
  uint32_t sourceIndex;        // always 0
  char source[SYSFILE_PATH_SIZE];
  uint32_t targetIndex;  // always 0
  char target[SYSFILE_PATH_SIZE];
  uint32_t result;  // 0 until processed
};

// Allocates the context (description: name), its lock and its service
// thread (named name). Any failure undoes the steps and is returned.
SVCAPI uint32_t SvcAsyncAllocateContext(const char* name, uint64_t* handle);
// Queues an operation; index 0 takes the name as the path, any other index
// joins its path-map entry and the name. 96 when a path does not fit.
SVCAPI uint32_t SvcAsyncAddToQueue(uint64_t handle, uint32_t operation, uint32_t continueOnFailure,
                                   uint32_t sourceIndex, const char* sourceName,
                                   uint32_t targetIndex, const char* targetName);
// The counts of entries added and processed (either may be null).
SVCAPI uint32_t SvcAsyncGetAsyncEntryStatistics(uint64_t handle, uint32_t* added,
                                                uint32_t* processed);
// Copies the failure slot into *entry (cleared first) and returns 1 when
// it holds a failure or nothing waits, else 0; 1 also for a handle that
// cannot be pinned. A running entry is no longer waiting: compare the
// counts to know that the last one has finished.
SVCAPI uint32_t SvcAsyncIsQueueComplete(uint64_t handle, _tagSYSASYNCENTRY* entry);
// Clears the failure slot: a paused queue goes on.
SVCAPI uint32_t SvcAsyncResumeQueue(uint64_t handle);
// Drops what waits, sets both counts to 0 and resumes.
SVCAPI uint32_t SvcAsyncResetQueue(uint64_t handle);
// Stops the queue (also a paused one) and releases it; *handle becomes 0.
SVCAPI uint32_t SvcAsyncReleaseContext(uint64_t* handle);
// Releases every queue left (shutdown of the file services).
SVCAPI void PrvReleaseAsyncQueues();
