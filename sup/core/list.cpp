/*
 * Links items into doubly linked lists through pointers that the items themselves carry, so adding
 * or removing one allocates nothing. The plain calls run the matching Locked form through one
 * helper that takes and drops the list's lock. Insertions all end in LinkAfter, and single
 * removals in SvcRemoveItemFromLockedList, which keep first and last in step with the items.
 * SvcInitializeList must come first, because the kind it stores decides whether the lock calls do
 * anything.
 */
#include "sup/core/list.h"

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"

namespace {

const char kListLockDescription[] = "Sup: List Semaphore";

// Runs op under the list's lock; a lock failure is returned unchanged.
template <typename Op>
uint32_t Locked(_tagSYSLIST* list, Op op) {
  uint32_t status = SvcLockList(list);
  if (status != SVC_OK) return status;
  // The result of op is what the caller gets; the status of the unlock is dropped so that it
  // cannot hide it.
  status = op();
  SvcUnlockList(list);
  return status;
}

// A null after means the start of the list. The old successor is read before any link changes.
// With A, B in the list and after = A, next is B, so the order becomes A, item, B. In an empty
// list both first and last end up at item. The item must not be linked anywhere yet, since its old
// links are overwritten.
void LinkAfter(_tagSYSLIST* list, _tagSYSITEM* after, _tagSYSITEM* item) {
  _tagSYSITEM* next = after ? after->next : list->first;
  item->prev = after;
  item->next = next;
  if (after)
    after->next = item;
  else
    list->first = item;
  if (next)
    next->prev = item;
  else
    list->last = item;
}

// Clearing the links of each item lets a later removal of it be refused with 13 instead of
// following old neighbours.
void UnlinkAll(_tagSYSLIST* list) {
  while (_tagSYSITEM* item = list->first) {
    list->first = item->next;
    item->next = item->prev = nullptr;
  }
  list->last = nullptr;
}

}  // namespace

uint32_t SvcInitializeList(uint32_t kind, _tagSYSLIST* list) {
  list->first = list->last = nullptr;
  list->kind = kind;
  list->lockHandle = 0;
  list->lock = nullptr;
  if (kind != SVC_LIST_LOCKED) return SVC_OK;
  uint32_t status = SvcAllocateResourceLock(kListLockDescription, &list->lockHandle);
  if (status != SVC_OK) return status;
  void* record = nullptr;
  // The pin keeps the record's address valid, so SvcLockList can pass the stored pointer each time
  // without pinning again.
  status = SvcGetPointerEx(__FILE__, __LINE__, HANDLE_TYPE_SEM, list->lockHandle, &record);
  if (status != SVC_OK) {
    SvcReleaseResourceLock(list->lockHandle);
    // With the handle back at 0, SvcDeinitializeList skips the lock and does not release it twice.
    list->lockHandle = 0;
    return status;
  }
  list->lock = static_cast<_tagSYSSEM*>(record);
  return SVC_OK;
}

uint32_t SvcDeinitializeList(_tagSYSLIST* list) {
  // The list is emptied without taking its lock, so no other thread may still be using it.
  UnlinkAll(list);
  if (list->kind == SVC_LIST_LOCKED && list->lockHandle) {
    // The pin goes back before the lock handle is released, because a pinned handle cannot leave
    // the ready state. A local copy is passed since SvcPutPointerEx sets its argument to null.
    void* record = list->lock;
    if (record) SvcPutPointerEx(__FILE__, __LINE__, HANDLE_TYPE_SEM, list->lockHandle, &record);
    SvcReleaseResourceLock(list->lockHandle);
  }
  list->lock = nullptr;
  list->lockHandle = 0;
  list->kind = 0;
  return SVC_OK;
}

uint32_t SvcLockList(_tagSYSLIST* list) {
  if (list->kind != SVC_LIST_LOCKED) return SVC_OK;
  return SvcLockResourceEx(list->lockHandle, list->lock);
}

uint32_t SvcUnlockList(_tagSYSLIST* list) {
  if (list->kind != SVC_LIST_LOCKED) return SVC_OK;
  return SvcUnlockResourceEx(list->lockHandle, list->lock);
}

uint32_t SvcAddItemToEndOfLockedList(_tagSYSLIST* list, _tagSYSITEM* item) {
  LinkAfter(list, list->last, item);
  return SVC_OK;
}

uint32_t SvcAddItemToEndOfList(_tagSYSLIST* list, _tagSYSITEM* item) {
  return Locked(list, [&] { return SvcAddItemToEndOfLockedList(list, item); });
}

uint32_t SvcAddItemToStartOfLockedList(_tagSYSLIST* list, _tagSYSITEM* item) {
  LinkAfter(list, nullptr, item);
  return SVC_OK;
}

uint32_t SvcAddItemToStartOfList(_tagSYSLIST* list, _tagSYSITEM* item) {
  return Locked(list, [&] { return SvcAddItemToStartOfLockedList(list, item); });
}

uint32_t SvcInsertItemInLockedList(_tagSYSLIST* list, _tagSYSITEM* after, _tagSYSITEM* item) {
  LinkAfter(list, after, item);
  return SVC_OK;
}

uint32_t SvcInsertItemInList(_tagSYSLIST* list, _tagSYSITEM* after, _tagSYSITEM* item) {
  return Locked(list, [&] { return SvcInsertItemInLockedList(list, after, item); });
}

uint32_t SvcInsertBeforeItemInLockedList(_tagSYSLIST* list, _tagSYSITEM* before,
                                         _tagSYSITEM* item) {
  // When before is the first item its prev is null, which LinkAfter takes as the start, so the
  // item still lands directly in front of it.
  LinkAfter(list, before ? before->prev : nullptr, item);
  return SVC_OK;
}

uint32_t SvcInsertBeforeItemInList(_tagSYSLIST* list, _tagSYSITEM* before, _tagSYSITEM* item) {
  return Locked(list, [&] { return SvcInsertBeforeItemInLockedList(list, before, item); });
}

uint32_t SvcRemoveItemFromLockedList(_tagSYSLIST* list, _tagSYSITEM* item) {
  // An item whose links do not lead back to this list (one removed already)
  // would otherwise cut the list off at its end.
  if ((item->prev ? item->prev->next != item : list->first != item) ||
      (item->next ? item->next->prev != item : list->last != item))
    return SVC_NOT_FOUND_IN_LIST;
  if (item->prev)
    item->prev->next = item->next;
  else
    list->first = item->next;
  if (item->next)
    item->next->prev = item->prev;
  else
    list->last = item->prev;
  // Null links make a second removal fail the check above, unless the item has been linked again.
  item->next = item->prev = nullptr;
  return SVC_OK;
}

uint32_t SvcRemoveItemFromList(_tagSYSLIST* list, _tagSYSITEM* item) {
  return Locked(list, [&] { return SvcRemoveItemFromLockedList(list, item); });
}

uint32_t SvcGetItemFromLockedList(_tagSYSLIST* list, _tagSYSITEM** item) {
  *item = list->first;
  if (!*item) return SVC_NOT_FOUND_IN_LIST;
  return SvcRemoveItemFromLockedList(list, *item);
}

uint32_t SvcGetItemFromList(_tagSYSLIST* list, _tagSYSITEM** item) {
  *item = nullptr;
  return Locked(list, [&] { return SvcGetItemFromLockedList(list, item); });
}

// Each item is unlinked before it is freed, because its links lie inside the block being freed.
// The loop ends when the empty list gives 13.
uint32_t SvcReleaseLockedList(_tagSYSLIST* list) {
  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(list, &item) == SVC_OK) Rel_SvcReleaseMemory(item);
  return SVC_OK;
}

uint32_t SvcReleaseList(_tagSYSLIST* list) {
  return Locked(list, [&] { return SvcReleaseLockedList(list); });
}

uint32_t SvcClearLockedList(_tagSYSLIST* list) {
  UnlinkAll(list);
  return SVC_OK;
}

uint32_t SvcClearList(_tagSYSLIST* list) {
  return Locked(list, [&] { return SvcClearLockedList(list); });
}

uint32_t SvcGetNumberOfItemsInLockedList(_tagSYSLIST* list, uint32_t* count) {
  uint32_t n = 0;
  // No count is stored, so the cost grows with the length of the list.
  for (_tagSYSITEM* item = list->first; item; item = item->next) ++n;
  *count = n;
  return SVC_OK;
}

uint32_t SvcGetNumberOfItemsInList(_tagSYSLIST* list, uint32_t* count) {
  *count = 0;
  return Locked(list, [&] { return SvcGetNumberOfItemsInLockedList(list, count); });
}
