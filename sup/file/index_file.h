// Index files: variable-length keys mapped to 32-bit values in key order, a
// B+-tree of 2048-byte pages kept as the records of the record file N
// (record 0 the anchor page, every other record a tree page). The index
// never interprets keys: the compare callback given at open orders them and
// tells their length. Cursors step in key order and can save and restore
// positions on a key stack.
//
// Every index and cursor call pins its handles (INDEX 0x30003, CURSOR
// 0x30004) and holds the record file's lock for its duration, so calls on
// one file are serialised and may be combined with SvcLockRecordFile.
// Cursors hold no lock between calls; a page changed in between is noticed
// by its change counter. Status codes every caller must expect besides those
// named: 4, 5, 8 for bad handles; 14 out of memory; the record file codes;
// 22 for a damaged page (a path of 32 levels, an entry running past its
// page); 36 for a key longer than 512 bytes; a non-zero status of the
// compare callback, which stops the call.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SYSIDX_PAGE_SIZE = 2048,
  SYSIDX_ENTRY_AREA = 2020,
  SYSIDX_MAX_KEY = 512,
  SYSIDX_MAX_LEVELS = 32,
  SYSIDX_NO_PAGE = 0xFFFFFFFF,
  SYSIDX_PAGE_MAGIC = 0x66110001,
  SYSIDX_LEAF = 0x1,
  SYSIDX_CALLER_SLOTS = 6,
  SYSIDX_COMPARE = 0,  // compare callback: A, B (type 107), result (type 101)
  SYSIDX_LENGTH = 1,   // compare callback: key (type 107), length (type 104)
  SYSIDX_KEY_EXISTS = 62,
  SYSIDX_NOT_POSITIONED = 65,
};

// A page of the index (the anchor page is record 0; its next field holds
// the root page number).
struct _tagSYSIDXPAGE {
  uint32_t magic;     // SYSIDX_PAGE_MAGIC on the anchor and new roots, 0 after a split
  uint32_t used;      // bytes of the entry area in use
  uint32_t prev;      // same level; SYSIDX_NO_PAGE: none
  uint32_t next;      // same level; on the anchor: the root
  uint32_t leftmost;  // internal: the child for keys below the first entry
  uint32_t flags;     // SYSIDX_LEAF
  uint32_t counter;   // incremented at every write of the page
  uint8_t entries[SYSIDX_ENTRY_AREA];
};
static_assert(sizeof(_tagSYSIDXPAGE) == SYSIDX_PAGE_SIZE, "an index page is 2048 bytes");
static_assert(offsetof(_tagSYSIDXPAGE, used) == 4, "bytes in use at 4");
static_assert(offsetof(_tagSYSIDXPAGE, prev) == 8, "previous page at 8");
static_assert(offsetof(_tagSYSIDXPAGE, next) == 12, "next page (anchor: root) at 12");
static_assert(offsetof(_tagSYSIDXPAGE, leftmost) == 16, "leftmost child at 16");
static_assert(offsetof(_tagSYSIDXPAGE, flags) == 20, "flags at 20");
static_assert(offsetof(_tagSYSIDXPAGE, counter) == 24, "change counter at 24");
static_assert(offsetof(_tagSYSIDXPAGE, entries) == 28, "entries from 28");

// One entry: the value and up to 512 key bytes.
struct _tagSYSIDXENTRY {
  uint32_t value;
  uint8_t key[SYSIDX_MAX_KEY];
};

// The compare callback: operation SYSIDX_COMPARE or SYSIDX_LENGTH with the
// variants described above; a non-zero result stops the index call.
typedef uint32_t (*SVC_INDEX_COMPARE)(uint32_t operation, _tagVariant* arguments);

// Opens the index N = name in path-map directory index (the record file N
// with 2048-byte records, the description, mode and cache size of
// SvcOpenRecordFile); a new file gets its anchor page. 22 when an existing
// record file has records of another size. *handle is 0 on failure.
SVCAPI uint32_t SvcOpenIndexFile(uint32_t index, const char* name, const char* description,
                                 uint32_t mode, uint32_t cacheKiB, SVC_INDEX_COMPARE compare,
                                 uint64_t* handle);
// Closes the record file (flushing it) and releases the handle.
SVCAPI uint32_t SvcCloseIndexFile(uint64_t handle);

// Inserts key -> *value. 62 when the key exists: *value becomes the stored
// value and the stored key is copied over the caller's key; nothing changes.
SVCAPI uint32_t SvcAddKey(uint64_t handle, void* key, uint32_t* value);
// 0 with the stored value (and the stored key copied into the key buffer);
// 64 when absent.
SVCAPI uint32_t SvcFindKey(uint64_t handle, void* key, uint32_t* value);
// 0 or 64.
SVCAPI uint32_t SvcDeleteKey(uint64_t handle, const void* key);

// Continuous mode of the record file: the page writes of a batch of changes
// are applied together at the outermost end.
SVCAPI uint32_t SvcBeginContinuousIndexMode(uint64_t handle);
SVCAPI uint32_t SvcEndContinuousIndexMode(uint64_t handle);

// A new, unpositioned cursor ("Sup: Index Find") / release it and its stack.
SVCAPI uint32_t SvcAllocateIndexCursor(uint64_t index, uint64_t* cursor);
SVCAPI uint32_t SvcReleaseIndexCursor(uint64_t cursor);
// Position on the smallest / largest key and return it; 64 when empty. key
// receives the key's bytes (room for 512), value the value (either may be
// null).
SVCAPI uint32_t SvcFindFirstIndexKey(uint64_t cursor, void* key, uint32_t* value);
SVCAPI uint32_t SvcFindLastIndexKey(uint64_t cursor, void* key, uint32_t* value);
// Step in key order: 65 when not positioned, 64 at the end.
SVCAPI uint32_t SvcFindNextIndexKey(uint64_t cursor, void* key, uint32_t* value);
SVCAPI uint32_t SvcFindPreviousIndexKey(uint64_t cursor, void* key, uint32_t* value);
// Positions at key or where it would be inserted: Next then gives the first
// key equal or greater, Previous the last smaller one. 64 when empty.
SVCAPI uint32_t SvcFindIndexSeek(uint64_t cursor, const void* key);
// Save the position with n (0 to 6, else 36) 24-byte caller slots (nothing
// is saved for an unpositioned cursor) / restore the last one saved (and
// copy n slots back; an empty stack changes nothing and gives 0) / empty
// the stack and unposition the cursor.
SVCAPI uint32_t SvcFindIndexPushPosition(uint64_t cursor, uint32_t n, const _tagVariant* slots);
SVCAPI uint32_t SvcFindIndexPopPosition(uint64_t cursor, uint32_t n, _tagVariant* slots);
SVCAPI uint32_t SvcFindIndexClearStack(uint64_t cursor);
