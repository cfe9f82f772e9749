// Intrusive doubly linked lists: every item begins with next and prev.
#pragma once

#include "sup/core/lock_record.h"

struct _tagSYSITEM {
  _tagSYSITEM* next;
  _tagSYSITEM* prev;
};

struct _tagSYSLIST {
  _tagSYSITEM* first;
  _tagSYSITEM* last;
  uint32_t kind;        // 1: the list has its own lock; 0: the caller serialises
  uint64_t lockHandle;  // SEM handle "Sup: List Semaphore" (kind 1)
  _tagSYSSEM* lock;     // its record, pinned for the life of the list (kind 1)
};

struct _tagSYSTAGLIST {
  _tagSYSLIST list;
  uint32_t itemSize;    // bytes per item, at least 36
  uint32_t handleType;  // 0: items are tracked blocks; else handle data blocks
};

// A tagged item: links, a reserved word, the id, the item's own handle, then
// the user's fields up to the list's item size.
struct _tagSYSTAGITEM {
  _tagSYSITEM* next;
  _tagSYSITEM* prev;
  uint32_t reserved;
  _tagGuid id;
  uint64_t handle;
};
