#include "platform/thread_slots.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {
namespace {

// One thread's values, made at its first SetThreadSlotValue. The owner
// reads without a lock; every write happens under the table lock, so a
// slot being freed on another thread never races a set.
struct ThreadStore {
  std::atomic<void*> values[THREAD_SLOT_COUNT];
  ThreadStore() {
    for (std::atomic<void*>& value : values) value.store(nullptr, std::memory_order_relaxed);
  }
};

struct SlotEntry {
  std::atomic<bool> used{false};
  ThreadSlotCleanup cleanup = nullptr;
};

struct Table {
  std::mutex lock;
  SlotEntry slots[THREAD_SLOT_COUNT];
  std::unordered_set<ThreadStore*> stores;
  pthread_key_t exitKey;
};

typedef std::vector<std::pair<ThreadSlotCleanup, void*>> Pending;

void OnThreadExit(void* store);

// Never destroyed: threads may end after the process's statics are gone.
Table& TheTable() {
  static Table* table = [] {
    Table* made = new Table;
    pthread_key_create(&made->exitKey, OnThreadExit);
    return made;
  }();
  return *table;
}

thread_local ThreadStore* t_store = nullptr;

bool IsUsed(uint32_t slot) {
  return slot < THREAD_SLOT_COUNT && TheTable().slots[slot].used.load(std::memory_order_acquire);
}

void RunCleanups(const Pending& pending) {
  for (const auto& item : pending) item.first(item.second);
}

// Takes the store's values out under the table lock; clean-ups run after
// it is released. A clean-up may set new values on this thread (it gets a
// fresh store then, and the exit hook runs again for it).
void OnThreadExit(void* raw) {
  ThreadStore* store = static_cast<ThreadStore*>(raw);
  Table& table = TheTable();
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    table.stores.erase(store);
    for (uint32_t slot = 0; slot < THREAD_SLOT_COUNT; ++slot) {
      void* value = store->values[slot].exchange(nullptr);
      if (value && table.slots[slot].used.load() && table.slots[slot].cleanup)
        pending.emplace_back(table.slots[slot].cleanup, value);
    }
  }
  if (t_store == store) t_store = nullptr;
  delete store;
  RunCleanups(pending);
}

}  // namespace

uint32_t AllocateThreadSlot(ThreadSlotCleanup cleanup) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.lock);
  for (uint32_t slot = 0; slot < THREAD_SLOT_COUNT; ++slot) {
    SlotEntry& entry = table.slots[slot];
    if (entry.used.load()) continue;
    entry.cleanup = cleanup;
    entry.used.store(true, std::memory_order_release);
    SetLastError(ERROR_SUCCESS);
    return slot;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return THREAD_SLOT_NONE;
}

void* GetThreadSlotValue(uint32_t slot) {
  if (!IsUsed(slot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return t_store ? t_store->values[slot].load(std::memory_order_acquire) : nullptr;
}

bool SetThreadSlotValue(uint32_t slot, void* value) {
  Table& table = TheTable();
  if (!t_store && value) {
    ThreadStore* made = new (std::nothrow) ThreadStore;
    if (!made) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(table.lock);
      table.stores.insert(made);
    }
    t_store = made;
    pthread_setspecific(table.exitKey, made);
  }
  std::lock_guard<std::mutex> lock(table.lock);
  if (!IsUsed(slot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (t_store) t_store->values[slot].store(value, std::memory_order_release);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool FreeThreadSlot(uint32_t slot) {
  Table& table = TheTable();
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    if (!IsUsed(slot)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    SlotEntry& entry = table.slots[slot];
    for (ThreadStore* store : table.stores) {
      void* value = store->values[slot].exchange(nullptr);
      if (value && entry.cleanup) pending.emplace_back(entry.cleanup, value);
    }
    entry.used.store(false, std::memory_order_release);
    entry.cleanup = nullptr;
  }
  RunCleanups(pending);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
