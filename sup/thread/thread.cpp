// Registered threads: the environment block, the process thread list, the
// start and the end of a thread, and the calling thread's name.
#include "sup/thread/thread.h"

#include <cstring>

#include "platform/sync.h"
#include "sup/core/global_data.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/osd/osd_startup.h"
#include "sup/osd/osd_thread.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kShutdownChecks = 50;
constexpr uint32_t kShutdownStepMs = 100;

// Set by SvcReleaseThread just before the host ends the thread.
thread_local bool t_releasing = false;

_tagSYSSEM* ListLock() { return &SvcGetGlobalDataEx()->threadLock; }
_tagSYSLIST* List() { return &SvcGetGlobalDataEx()->threadList; }

// False when the thread layer is not on.
bool Lock() { return OsdLockSemaphore(ListLock(), INFINITE) == SVC_OK; }
void Unlock() { OsdUnlockSemaphore(ListLock()); }

_tagSYSTHR* BlockOf(_tagSYSITEM* item) { return reinterpret_cast<_tagSYSTHR*>(item); }

// The id is written by the thread itself, without the list lock.
uint32_t IdOf(const _tagSYSTHR* block) {
  return __atomic_load_n(&block->threadId, __ATOMIC_ACQUIRE);
}

// Under the list lock: the first block with that id.
_tagSYSTHR* FindLocked(uint32_t id) {
  for (_tagSYSITEM* item = List()->first; item; item = item->next)
    if (IdOf(BlockOf(item)) == id) return BlockOf(item);
  return nullptr;
}

// Under the list lock. A block that shutdown gave up on is no longer in the
// list and may have been freed with the other leftovers: only its address
// is compared.
bool IsMemberLocked(const _tagSYSTHR* block) {
  for (_tagSYSITEM* item = List()->first; item; item = item->next)
    if (BlockOf(item) == block) return true;
  return false;
}

uint32_t CountLocked() {
  uint32_t count = 0;
  SvcGetNumberOfItemsInLockedList(List(), &count);
  return count;
}

// The block leaves the list and is freed; the end-of-thread event follows,
// outside the lock, when the thread asked for it.
void EndThread(_tagSYSTHR* block) {
  bool raise = false;
  if (Lock()) {
    if (IsMemberLocked(block)) {
      raise = block->cleanup != 0;
      SvcRemoveItemFromLockedList(List(), &block->link);
      SvcReleaseMemory(block);
    }
    Unlock();
  }
  if (!raise) return;
  _tagVariant data = {};
  data.type = VARIANT_ULONG;
  data.value.u32 = platform::CurrentThreadId();
  SvcRaiseEvent(SVC_EVENT_THREAD_ENDED, &data);
}

void RunEntry(_tagSYSTHR* block) {
  try {
    block->entry(block->argumentCount, block->arguments);
  } catch (...) {
    // The host's thread end unwinds the stack as an exception of its own:
    // it must go on.
    if (t_releasing) throw;
    Msg(CRITICAL, "Sup: Thread %s ended by an exception", block->name);
  }
}

}  // namespace

void PrvRunThread(_tagSYSTHR* block) {
  __atomic_store_n(&block->threadId, platform::CurrentThreadId(), __ATOMIC_RELEASE);
  OsdSetThreadName(block);
  if (OsdInitializeThreadCom() == SVC_OK) {
    RunEntry(block);
    OsdUninitializeThreadCom();
  }
  EndThread(block);
}

uint32_t SvcAllocateThread(SVC_THREAD_ENTRY entry, const char* name, uint32_t stackSize,
                           uint32_t argumentCount, const _tagVariant* arguments) {
  if (!entry) return SVC_BAD_ARGUMENT;
  void* memory = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagSYSTHR), 0, "Sup: Thread Env Block", &memory);
  if (status != SVC_OK) return status;
  _tagSYSTHR* block = static_cast<_tagSYSTHR*>(memory);
  if (!arguments) argumentCount = 0;
  if (argumentCount > SVC_THREAD_MAX_ARGUMENTS) argumentCount = SVC_THREAD_MAX_ARGUMENTS;
  if (argumentCount) memcpy(block->arguments, arguments, argumentCount * sizeof(_tagVariant));
  block->argumentCount = argumentCount;
  block->entry = entry;
  block->stackSize = stackSize;
  Utf8ncpy(block->name, name ? name : "", sizeof block->name);

  if (!Lock()) {
    SvcReleaseMemory(block);
    return SVC_NOT_INITIALISED;
  }
  SvcAddItemToEndOfLockedList(List(), &block->link);
  status = OsdAllocateThread(block);
  if (status != SVC_OK) {
    SvcRemoveItemFromLockedList(List(), &block->link);
    SvcReleaseMemory(block);
    status = SVC_OUT_OF_MEMORY;
  }
  Unlock();
  return status;
}

void SvcReleaseThread() {
  _tagSYSTHR* block = SvcGetThreadEnvironment();
  if (block) EndThread(block);
  t_releasing = true;
  OsdReleaseThread();
}

uint32_t SvcGetCurrentThreadId(uint32_t* id) { return OsdGetCurrentThreadId(id); }

uint32_t SvcGetCurrentThreadIdEx() {
  uint32_t id = 0;
  OsdGetCurrentThreadId(&id);
  return id;
}

uint32_t SvcGetThreadName(uint32_t size, char* text) {
  if (size && text) text[0] = 0;
  if (!Lock()) return SVC_NOT_FOUND;
  _tagSYSTHR* block = FindLocked(SvcGetCurrentThreadIdEx());
  if (block && size && text) Utf8ncpy(text, block->name, size);
  Unlock();
  return block ? SVC_OK : SVC_NOT_FOUND;
}

uint32_t SvcSetThreadName(const char* name, uint32_t size, char* oldName) {
  if (size && oldName) oldName[0] = 0;
  if (!Lock()) return SVC_NOT_FOUND;
  _tagSYSTHR* block = FindLocked(SvcGetCurrentThreadIdEx());
  if (block) {
    if (size && oldName) Utf8ncpy(oldName, block->name, size);
    Utf8ncpy(block->name, name ? name : "", sizeof block->name);
  }
  Unlock();
  return block ? SVC_OK : SVC_NOT_FOUND;
}

_tagSYSTHR* SvcGetThreadEnvironment() {
  if (!Lock()) return nullptr;
  _tagSYSTHR* block = FindLocked(SvcGetCurrentThreadIdEx());
  Unlock();
  return block;
}

uint32_t SvcSetThreadCleanupEvent(uint32_t threadId) {
  if (threadId == 0 || !Lock()) return SVC_NOT_FOUND;
  _tagSYSTHR* block = FindLocked(threadId);
  if (block) block->cleanup = 1;
  Unlock();
  return block ? SVC_OK : SVC_NOT_FOUND;
}

uint32_t PrvInitThreads() {
  OsdInitializeThread();
  // A lock kept by an earlier shutdown (threads were left running) stays.
  if (ListLock()->initialised) return SVC_OK;
  SvcInitializeList(SVC_LIST_UNLOCKED, List());
  return PrvInitializeSemaphore(SYSSEM_LOCK, ListLock());
}

uint32_t PrvDeinitThreads() {
  if (ListLock()->initialised) {
    uint32_t left = 0;
    for (uint32_t check = 0; check < kShutdownChecks; ++check) {
      Lock();
      left = CountLocked();
      Unlock();
      if (left == 0) break;
      SvcDelay(kShutdownStepMs);
    }
    SvcDelay(kShutdownStepMs);
    Lock();
    left = CountLocked();
    // Threads still running would end on a deleted lock: they are left
    // out of the list instead, and the lock is kept for them.
    if (left) SvcClearLockedList(List());
    Unlock();
    if (left == 0) PrvDeleteSemaphore(ListLock());
  }
  OsdDeinitializeThread();
  return SVC_OK;
}
