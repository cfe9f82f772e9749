// Intrusive doubly linked lists. An item begins with next and prev; a list
// of kind 1 carries its own recursive lock, a list of kind 0 relies on its
// owner's.
//
// Each operation comes twice: ...LockedList assumes the caller holds the
// list's lock (or the list has none); ...List takes the lock around the work
// and returns a lock failure unchanged. Lock order: a list's lock, then a
// handle table's lock, then the memory list lock.
#pragma once

#include "sup/core/list_record.h"

enum : uint32_t { SVC_LIST_UNLOCKED = 0, SVC_LIST_LOCKED = 1 };

// Kind 1 allocates the lock "Sup: List Semaphore" and pins it for the life
// of the list; its failure is returned.
SVCAPI uint32_t SvcInitializeList(uint32_t kind, _tagSYSLIST* list);
// Unlinks every item without freeing it, releases a kind-1 lock and clears
// the record.
SVCAPI uint32_t SvcDeinitializeList(_tagSYSLIST* list);
// Recursive for the owning thread; 0 and nothing else for kind 0.
SVCAPI uint32_t SvcLockList(_tagSYSLIST* list);
SVCAPI uint32_t SvcUnlockList(_tagSYSLIST* list);

SVCAPI uint32_t SvcAddItemToEndOfList(_tagSYSLIST* list, _tagSYSITEM* item);
SVCAPI uint32_t SvcAddItemToEndOfLockedList(_tagSYSLIST* list, _tagSYSITEM* item);
SVCAPI uint32_t SvcAddItemToStartOfList(_tagSYSLIST* list, _tagSYSITEM* item);
SVCAPI uint32_t SvcAddItemToStartOfLockedList(_tagSYSLIST* list, _tagSYSITEM* item);
// Inserts item after "after"; a null "after" inserts at the start.
SVCAPI uint32_t SvcInsertItemInList(_tagSYSLIST* list, _tagSYSITEM* after, _tagSYSITEM* item);
SVCAPI uint32_t SvcInsertItemInLockedList(_tagSYSLIST* list, _tagSYSITEM* after, _tagSYSITEM* item);
// Inserts item in front of "before"; a null "before" inserts at the start.
SVCAPI uint32_t SvcInsertBeforeItemInList(_tagSYSLIST* list, _tagSYSITEM* before,
                                          _tagSYSITEM* item);
SVCAPI uint32_t SvcInsertBeforeItemInLockedList(_tagSYSLIST* list, _tagSYSITEM* before,
                                                _tagSYSITEM* item);
// Unlinks item and clears its links. 13 when the links show that the item is
// not in this list (for example, removed already); the list is then
// unchanged.
SVCAPI uint32_t SvcRemoveItemFromList(_tagSYSLIST* list, _tagSYSITEM* item);
SVCAPI uint32_t SvcRemoveItemFromLockedList(_tagSYSLIST* list, _tagSYSITEM* item);
// Unlinks and returns the first item; 13 and null when the list is empty.
SVCAPI uint32_t SvcGetItemFromList(_tagSYSLIST* list, _tagSYSITEM** item);
SVCAPI uint32_t SvcGetItemFromLockedList(_tagSYSLIST* list, _tagSYSITEM** item);
// Frees every item as a tracked memory block.
SVCAPI uint32_t SvcReleaseList(_tagSYSLIST* list);
SVCAPI uint32_t SvcReleaseLockedList(_tagSYSLIST* list);
// Unlinks every item without freeing it.
SVCAPI uint32_t SvcClearList(_tagSYSLIST* list);
SVCAPI uint32_t SvcClearLockedList(_tagSYSLIST* list);
SVCAPI uint32_t SvcGetNumberOfItemsInList(_tagSYSLIST* list, uint32_t* count);
SVCAPI uint32_t SvcGetNumberOfItemsInLockedList(_tagSYSLIST* list, uint32_t* count);
