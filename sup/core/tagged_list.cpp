/*
 * Builds id-keyed lists on the plain list functions. Find, add, remove and release are written for
 * a caller that already holds the list's lock, and the other forms wrap them in it, while insert
 * and count pass straight to the plain list. Lookup is a scan from the first item, and adding
 * scans first, so adding an id twice gives the same item. The list's handle type, set at
 * initialisation, decides both how an item is allocated and how it is freed, so it must stay the
 * same while the list holds items.
 */
#include "sup/core/tagged_list.h"

#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/status.h"

namespace {

const char kItemDescription[] = "Sup: List Item";
const uint32_t kNoItemSize = 12;

// The cast needs the list links to be the first fields of a tagged item; Find and the release loop
// cast back the other way on the same ground.
_tagSYSITEM* AsItem(_tagSYSTAGITEM* item) { return reinterpret_cast<_tagSYSITEM*>(item); }

// Walks the links, so the caller should hold the lock. Cost grows with the length of the list, and
// the first of several equal ids wins.
_tagSYSTAGITEM* Find(_tagSYSTAGLIST* list, const _tagGuid* id) {
  for (_tagSYSITEM* item = list->list.first; item; item = item->next) {
    auto* tagged = reinterpret_cast<_tagSYSTAGITEM*>(item);
    if (SvcCompareGuid(&tagged->id, id) == 0) return tagged;
  }
  return nullptr;
}

// Frees an item that is no longer linked: its handle (whose data block the
// item is) or its tracked block.
void FreeItem(_tagSYSTAGLIST* list, _tagSYSTAGITEM* item) {
  // A handle that was made ready is refused by SvcReleaseResource, so it must be set not ready
  // before its item is removed or the list is released.
  if (list->handleType)
    SvcReleaseResource(list->handleType, item->handle);
  else
    Rel_SvcReleaseMemory(item);
}

// Runs op under the list's lock; without it when the lock cannot be had.
template <typename Op>
uint32_t TryLocked(_tagSYSTAGLIST* list, Op op) {
  // The outcome is kept because a lock that was never taken must not be released; op runs in both
  // cases.
  bool locked = SvcLockList(&list->list) == SVC_OK;
  uint32_t status = op();
  if (locked) SvcUnlockList(&list->list);
  return status;
}

// Stricter than TryLocked: when the lock fails, op does not run and the caller gets the lock's
// status. Used for freeing the whole list.
template <typename Op>
uint32_t Locked(_tagSYSTAGLIST* list, Op op) {
  uint32_t status = SvcLockList(&list->list);
  if (status != SVC_OK) return status;
  status = op();
  SvcUnlockList(&list->list);
  return status;
}

}  // namespace

// Item handle type 0 selects tracked blocks. The size is stored as given, even when too small; the
// add function raises it at allocation.
uint32_t SvcInitializeTaggedListEx(uint32_t kind, uint32_t itemHandleType, uint32_t itemSize,
                                   _tagSYSTAGLIST* list) {
  uint32_t status = SvcInitializeList(kind, &list->list);
  if (status != SVC_OK) return status;
  if (itemSize < SVC_TAGGED_ITEM_MIN) SvcEnterDebugger();
  list->itemSize = itemSize;
  list->handleType = itemHandleType;
  return SVC_OK;
}

uint32_t SvcInitializeTaggedList(uint32_t kind, uint32_t itemSize, _tagSYSTAGLIST* list) {
  return SvcInitializeTaggedListEx(kind, 0, itemSize, list);
}

// Items go first, while the underlying list and its lock still exist. With the size cleared, a
// later add of a new id ends with 12 instead of allocating.
uint32_t SvcDeinitializeTaggedList(_tagSYSTAGLIST* list) {
  SvcReleaseTaggedList(list);
  SvcDeinitializeList(&list->list);
  list->itemSize = 0;
  return SVC_OK;
}

uint32_t SvcAddTaggedItemToLockedListEx(_tagSYSTAGLIST* list, const _tagGuid* id,
                                        const char* description, _tagSYSTAGITEM** item) {
  *item = Find(list, id);
  if (*item) return SVC_OK;
  // Checked after the search, so an id already listed is still returned when the item size is 0.
  if (list->itemSize == 0) return kNoItemSize;
  // Never smaller than the fixed fields this code writes.
  uint32_t size = list->itemSize < SVC_TAGGED_ITEM_MIN ? SVC_TAGGED_ITEM_MIN : list->itemSize;
  void* block = nullptr;
  // Stays 0 for a tracked block, which tells a reader of the item that it has no handle.
  uint64_t handle = 0;
  uint32_t status = list->handleType
                        ? SvcAllocateResource(list->handleType, size, description, &handle, &block)
                        : Rel_SvcAllocateMemory(size, 0, description, &block);
  // On this path *item is already null from the failed search.
  if (status != SVC_OK) return status;
  auto* fresh = static_cast<_tagSYSTAGITEM*>(block);
  // Handle and id are filled in before linking, so a listed item can be found and freed.
  fresh->handle = handle;
  fresh->id = *id;
  SvcAddItemToEndOfLockedList(&list->list, AsItem(fresh));
  *item = fresh;
  return SVC_OK;
}

uint32_t SvcAddTaggedItemToListEx(_tagSYSTAGLIST* list, const _tagGuid* id, const char* description,
                                  _tagSYSTAGITEM** item) {
  return TryLocked(list,
                   [&] { return SvcAddTaggedItemToLockedListEx(list, id, description, item); });
}

uint32_t SvcAddTaggedItemToList(_tagSYSTAGLIST* list, const _tagGuid* id, _tagSYSTAGITEM** item) {
  return SvcAddTaggedItemToListEx(list, id, kItemDescription, item);
}

uint32_t SvcAddTaggedItemToLockedList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                      _tagSYSTAGITEM** item) {
  return SvcAddTaggedItemToLockedListEx(list, id, kItemDescription, item);
}

uint32_t SvcFindTaggedItemInLockedList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                       _tagSYSTAGITEM** item) {
  _tagSYSTAGITEM* found = Find(list, id);
  if (item) *item = found;
  return found ? SVC_OK : SVC_NOT_FOUND_IN_LIST;
}

uint32_t SvcFindTaggedItemInList(_tagSYSTAGLIST* list, const _tagGuid* id, _tagSYSTAGITEM** item) {
  return TryLocked(list, [&] { return SvcFindTaggedItemInLockedList(list, id, item); });
}

uint32_t SvcRemoveTaggedItemFromLockedList(_tagSYSTAGLIST* list, const _tagGuid* id) {
  _tagSYSTAGITEM* found = Find(list, id);
  if (!found) return SVC_OK;
  // Unlink before freeing, because the neighbours and the list head still point at the item.
  SvcRemoveItemFromLockedList(&list->list, AsItem(found));
  FreeItem(list, found);
  return SVC_OK;
}

uint32_t SvcRemoveTaggedItemFromList(_tagSYSTAGLIST* list, const _tagGuid* id) {
  return TryLocked(list, [&] { return SvcRemoveTaggedItemFromLockedList(list, id); });
}

// The id is not checked, so a duplicate can enter here and hide behind the first. The list will
// later free the item itself, so it must have been allocated in the way the list's handle type
// calls for.
uint32_t SvcInsertTaggedItemInLockedList(_tagSYSTAGLIST* list, _tagSYSTAGITEM* after,
                                         _tagSYSTAGITEM* item) {
  return SvcInsertItemInLockedList(&list->list, AsItem(after), AsItem(item));
}

uint32_t SvcInsertTaggedItemInList(_tagSYSTAGLIST* list, _tagSYSTAGITEM* after,
                                   _tagSYSTAGITEM* item) {
  return SvcInsertItemInList(&list->list, AsItem(after), AsItem(item));
}

uint32_t SvcReleaseTaggedLockedList(_tagSYSTAGLIST* list) {
  _tagSYSITEM* item = nullptr;
  // Takes items off one at a time until none is left; any status other than SVC_OK ends the loop.
  while (SvcGetItemFromLockedList(&list->list, &item) == SVC_OK)
    FreeItem(list, reinterpret_cast<_tagSYSTAGITEM*>(item));
  return SVC_OK;
}

uint32_t SvcReleaseTaggedList(_tagSYSTAGLIST* list) {
  return Locked(list, [&] { return SvcReleaseTaggedLockedList(list); });
}

uint32_t SvcGetNumberOfTaggedItemsInLockedList(_tagSYSTAGLIST* list, uint32_t* count) {
  return SvcGetNumberOfItemsInLockedList(&list->list, count);
}

uint32_t SvcGetNumberOfTaggedItemsInList(_tagSYSTAGLIST* list, uint32_t* count) {
  return SvcGetNumberOfItemsInList(&list->list, count);
}
