// The asynchronous file-operation queues and their service threads.
#include "sup/file/async_queue.h"

#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/handle_pin.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/file/file_copy.h"
#include "sup/text/path_string.h"
#include "sup/thread/thread.h"

namespace {

constexpr uint32_t kThreadStack = 0x20000;
constexpr uint32_t kTimeCritical = 6;

// The data block of a queue handle. The lock guards the waiting list and the failure entry; the
// counters are atomic because they are also used without it. A failure entry with a result other
// than 0 is what marks the queue as paused.
struct _tagSYSASYNC {
  _tagSYSLIST waiting;
  uint32_t added;      // atomic
  uint32_t processed;  // atomic
  _tagSYSASYNCENTRY failure;
  uint64_t lockHandle;
  _tagSYSSEM* lock;  // pinned for the context's life
  _tagSYSSRVTHR thread;
};

class Lock {
 public:
  explicit Lock(_tagSYSASYNC* queue) : queue_(queue) {
    SvcLockResourceEx(queue_->lockHandle, queue_->lock);
  }
  ~Lock() { SvcUnlockResourceEx(queue_->lockHandle, queue_->lock); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  _tagSYSASYNC* queue_;
};

class QueuePin : public HandlePin<_tagSYSASYNC> {
 public:
  explicit QueuePin(uint64_t handle) : HandlePin(HANDLE_TYPE_ASYNC_CONTEXT, handle) {}
};

// Takes the lock for this one read only. The paused thread can then poll without holding it, and a
// resume can get in to clear the result.
uint32_t FailureResult(_tagSYSASYNC* queue) {
  Lock lock(queue);
  return queue->failure.result;
}

// An operation other than copy or delete does nothing and counts as a success.
uint32_t Run(const _tagSYSASYNCENTRY* entry) {
  switch (entry->operation) {
    case SVC_ASYNC_COPY:
      return SvcCopyFile(0, entry->source, 0, entry->target);
    case SVC_ASYNC_DELETE:
      return SvcDeleteFile(0, entry->source);
    default:
      return SVC_OK;
  }
}

// Waits for a signal, then takes entries until the list is empty, so one wake-up can serve several
// additions. The lock is held only while an entry is taken off, never during the file operation,
// so callers can add more meanwhile. Any other status from the wait ends the thread.
uint32_t ServiceThread(uint32_t, _tagVariant* arguments) {
  _tagSYSASYNC* queue = static_cast<_tagSYSASYNC*>(arguments[0].value.ptr);
  SvcSetPriority(kTimeCritical);
  while (SvcWaitForService(&queue->thread) == SVC_OK) {
    for (;;) {
      _tagSYSITEM* item = nullptr;
      {
        Lock lock(queue);
        SvcGetItemFromLockedList(&queue->waiting, &item);
      }
      if (!item) break;
      // The list links entries through their link member, so this cast needs link to be the first
      // member of the entry.
      _tagSYSASYNCENTRY* entry = reinterpret_cast<_tagSYSASYNCENTRY*>(item);
      entry->result = Run(entry);
      __atomic_add_fetch(&queue->processed, 1, __ATOMIC_SEQ_CST);
      // Records the failure and holds the queue here until a resume, reset or release clears the
      // result; the entries behind it stay in the list. With continueOnFailure set, the result is
      // dropped and the next entry follows. Either way the entry already counts as processed.
      if (entry->result != SVC_OK && entry->continueOnFailure == 0) {
        {
          Lock lock(queue);
          queue->failure = *entry;
          queue->failure.link = {};
        }
        while (FailureResult(queue) != SVC_OK) SvcPollingDispatch();
      }
      SvcReleaseMemory(entry);
    }
  }
  SvcTerminateServiceThread(&queue->thread);
  return SVC_OK;
}

// Index 0 means that the name is already the whole path. The length test leaves room for the
// terminator, so the copy fits. Any other index gives a mapped directory to which the name is
// appended.
uint32_t EntryPath(uint32_t index, const char* name, char* out) {
  if (index == 0) {
    if (strlen(name) >= SYSFILE_PATH_SIZE) return SVC_TEXT_TOO_LONG;
    strcpy(out, name);
    return SVC_OK;
  }
  uint32_t status = SvcGetPathMap(index, SYSFILE_PATH_SIZE, out);
  if (status != SVC_OK) return status;
  return SvcAppendPathEntry(name, SYSFILE_PATH_SIZE, out);
}

// Also cleans up after a failed allocation, so the thread and the lock are released only if they
// were made. The thread goes first because it uses the lock and the list, and the handle last
// because its data block holds them all.
void Dismantle(uint64_t handle, _tagSYSASYNC* queue) {
  if (queue->thread.event) SvcReleaseServiceThread(&queue->thread);
  if (queue->lockHandle) SvcReleaseResourceLockEx(queue->lockHandle, &queue->lock);
  SvcReleaseLockedList(&queue->waiting);
  SvcDeinitializeList(&queue->waiting);
  SvcReleaseResource(HANDLE_TYPE_ASYNC_CONTEXT, handle);
}

uint32_t ReleaseOne(uint32_t, uint64_t handle) {
  SvcAsyncReleaseContext(&handle);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAsyncAllocateContext(const char* name, uint64_t* handle) {
  if (!name || !handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  uint64_t allocated = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_ASYNC_CONTEXT, sizeof(_tagSYSASYNC), name, &allocated, &data);
  if (status != SVC_OK) return status;
  _tagSYSASYNC* queue = static_cast<_tagSYSASYNC*>(data);
  status = SvcInitializeList(0, &queue->waiting);
  if (status == SVC_OK) status = SvcAllocateResourceLockEx(name, &queue->lockHandle, &queue->lock);
  if (status == SVC_OK) {
    // The thread gets the plain address of the data block and holds no pin on it, so the block
    // must outlive the thread.
    _tagVariant argument = {};
    argument.type = VARIANT_PTR_OBJECT;
    argument.value.ptr = queue;
    status =
        SvcAllocateServiceThread(ServiceThread, name, kThreadStack, 1, &argument, &queue->thread);
  }
  // Done last, so that no caller can pin a queue whose lock or thread is still missing.
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_ASYNC_CONTEXT, allocated);
  if (status != SVC_OK) {
    Dismantle(allocated, queue);
    return status;
  }
  *handle = allocated;
  return SVC_OK;
}

uint32_t SvcAsyncAddToQueue(uint64_t handle, uint32_t operation, uint32_t continueOnFailure,
                            uint32_t sourceIndex, const char* sourceName, uint32_t targetIndex,
                            const char* targetName) {
  if (!sourceName || (operation == SVC_ASYNC_COPY && !targetName)) return SVC_BAD_ARGUMENT;
  QueuePin queue(handle);
  if (queue.status() != SVC_OK) return queue.status();
  void* data = nullptr;
  uint32_t status =
      SvcAllocateMemory(sizeof(_tagSYSASYNCENTRY), 0, "Sup: Async file operation entry", &data);
  if (status != SVC_OK) return status;
  _tagSYSASYNCENTRY* entry = static_cast<_tagSYSASYNCENTRY*>(data);
  entry->operation = operation;
  entry->continueOnFailure = continueOnFailure;
  // Paths are resolved now, on the caller's thread. A bad index or an overlong name is therefore
  // returned to the caller and never becomes a failure of the queue.
  status = EntryPath(sourceIndex, sourceName, entry->source);
  if (status == SVC_OK && operation == SVC_ASYNC_COPY)
    status = EntryPath(targetIndex, targetName, entry->target);
  if (status != SVC_OK) {
    SvcReleaseMemory(entry);
    return status;
  }
  {
    // The thread needs this lock to take the entry, so added is raised before the entry can be
    // processed, although the signal comes first.
    Lock lock(queue.get());
    SvcAddItemToEndOfLockedList(&queue->waiting, &entry->link);
    SvcSignalServiceThread(&queue->thread);
    __atomic_add_fetch(&queue->added, 1, __ATOMIC_SEQ_CST);
  }
  return SVC_OK;
}

uint32_t SvcAsyncGetAsyncEntryStatistics(uint64_t handle, uint32_t* added, uint32_t* processed) {
  QueuePin queue(handle);
  if (queue.status() != SVC_OK) return queue.status();
  // The two counters are read one after the other without the lock, so an entry may finish between
  // the reads.
  if (added) *added = __atomic_load_n(&queue->added, __ATOMIC_SEQ_CST);
  if (processed) *processed = __atomic_load_n(&queue->processed, __ATOMIC_SEQ_CST);
  return SVC_OK;
}

// Answers 1 when nothing is waiting, when the queue is paused by a failure and when the handle
// cannot be pinned, so a polling caller does not wait forever. The copied entry tells the cases
// apart: its result is other than 0 only after a failure.
uint32_t SvcAsyncIsQueueComplete(uint64_t handle, _tagSYSASYNCENTRY* entry) {
  if (entry) memset(entry, 0, sizeof(*entry));
  QueuePin queue(handle);
  if (queue.status() != SVC_OK) return 1;
  Lock lock(queue.get());
  if (entry) {
    *entry = queue->failure;
    entry->link = {};
  }
  return queue->failure.result != SVC_OK || queue->waiting.first == nullptr ? 1 : 0;
}

uint32_t SvcAsyncResumeQueue(uint64_t handle) {
  QueuePin queue(handle);
  if (queue.status() != SVC_OK) return queue.status();
  Lock lock(queue.get());
  // Clearing the result is what lets the paused thread go on. It continues with the next entry;
  // the failed one is freed and not tried again.
  memset(&queue->failure, 0, sizeof(queue->failure));
  return SVC_OK;
}

uint32_t SvcAsyncResetQueue(uint64_t handle) {
  {
    // The pin and the lock end with this block, because the resume call below takes both again for
    // itself.
    QueuePin queue(handle);
    if (queue.status() != SVC_OK) return queue.status();
    Lock lock(queue.get());
    SvcReleaseLockedList(&queue->waiting);
    __atomic_store_n(&queue->added, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&queue->processed, 0, __ATOMIC_SEQ_CST);
  }
  return SvcAsyncResumeQueue(handle);
}

uint32_t SvcAsyncReleaseContext(uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  void* data = nullptr;
  // From here on no new call can pin the queue, so nothing can be added while it is taken apart.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_ASYNC_CONTEXT, *handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSASYNC* queue = static_cast<_tagSYSASYNC*>(data);
  {
    // In one hold, so that a paused thread goes on to an empty list.
    Lock lock(queue);
    SvcReleaseLockedList(&queue->waiting);
    memset(&queue->failure, 0, sizeof(queue->failure));
  }
  Dismantle(*handle, queue);
  *handle = 0;
  return SVC_OK;
}

void PrvReleaseAsyncQueues() { SvcEnumResources(HANDLE_TYPE_ASYNC_CONTEXT, ReleaseOne); }
