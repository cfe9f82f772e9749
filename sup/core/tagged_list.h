// Tagged lists: lists whose items carry a 16-byte id and are allocated by
// the list itself, as tracked blocks (item handle type 0) or as the data
// blocks of handles of the list's item handle type.
//
// ...LockedList forms assume the caller holds the list's lock; ...List forms
// take it. The find, add and remove forms go on without the lock when taking
// it fails; the others return the lock failure.
#pragma once

#include "sup/core/list_record.h"

// The smallest item: links, reserved word, id and item handle. A list with
// smaller items still gets items of this size.
enum : uint32_t { SVC_TAGGED_ITEM_MIN = sizeof(_tagSYSTAGITEM) };

// SvcInitializeList, then the item size and type. A size below the smallest
// item calls the debugger hook (not an error).
SVCAPI uint32_t SvcInitializeTaggedListEx(uint32_t kind, uint32_t itemHandleType, uint32_t itemSize,
                                          _tagSYSTAGLIST* list);
SVCAPI uint32_t SvcInitializeTaggedList(uint32_t kind, uint32_t itemSize, _tagSYSTAGLIST* list);
// Frees every item, deinitialises the list and clears the item size.
SVCAPI uint32_t SvcDeinitializeTaggedList(_tagSYSTAGLIST* list);

// Returns the listed item with an equal id (0, nothing added), or appends a
// new zeroed item with that id. 12 when the list has item size 0; memory and
// handle-table codes are passed up. Items of a handle type keep their handle
// (not ready) in the item's handle field.
SVCAPI uint32_t SvcAddTaggedItemToListEx(_tagSYSTAGLIST* list, const _tagGuid* id,
                                         const char* description, _tagSYSTAGITEM** item);
SVCAPI uint32_t SvcAddTaggedItemToLockedListEx(_tagSYSTAGLIST* list, const _tagGuid* id,
                                               const char* description, _tagSYSTAGITEM** item);
// The same with the description "Sup: List Item".
SVCAPI uint32_t SvcAddTaggedItemToList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                       _tagSYSTAGITEM** item);
SVCAPI uint32_t SvcAddTaggedItemToLockedList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                             _tagSYSTAGITEM** item);
// The first item with an equal id; 13 (and null) when there is none. item
// may be null.
SVCAPI uint32_t SvcFindTaggedItemInList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                        _tagSYSTAGITEM** item);
SVCAPI uint32_t SvcFindTaggedItemInLockedList(_tagSYSTAGLIST* list, const _tagGuid* id,
                                              _tagSYSTAGITEM** item);
// Unlinks and frees the item with that id; 0 also when there is none.
SVCAPI uint32_t SvcRemoveTaggedItemFromList(_tagSYSTAGLIST* list, const _tagGuid* id);
SVCAPI uint32_t SvcRemoveTaggedItemFromLockedList(_tagSYSTAGLIST* list, const _tagGuid* id);
// Inserts item after "after" (null: at the start).
SVCAPI uint32_t SvcInsertTaggedItemInList(_tagSYSTAGLIST* list, _tagSYSTAGITEM* after,
                                          _tagSYSTAGITEM* item);
SVCAPI uint32_t SvcInsertTaggedItemInLockedList(_tagSYSTAGLIST* list, _tagSYSTAGITEM* after,
                                                _tagSYSTAGITEM* item);
// Frees every item.
SVCAPI uint32_t SvcReleaseTaggedList(_tagSYSTAGLIST* list);
SVCAPI uint32_t SvcReleaseTaggedLockedList(_tagSYSTAGLIST* list);
SVCAPI uint32_t SvcGetNumberOfTaggedItemsInList(_tagSYSTAGLIST* list, uint32_t* count);
SVCAPI uint32_t SvcGetNumberOfTaggedItemsInLockedList(_tagSYSTAGLIST* list, uint32_t* count);
