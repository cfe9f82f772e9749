// Inside the index files: the index and cursor records and the page helpers
// that the tree operations and the cursors share. Every function here
// REQUIRES the record file's lock (IndexLock holds it).
#pragma once

#include <cstring>

#include "sup/file/index_file.h"
#include "sup/file/record_internal.h"

// One level of the search path.
struct _tagSYSIDXLEVEL {
  uint32_t page;
  int32_t last;   // offset of the last entry whose key is at most the key sought; -1: none
  uint32_t stop;  // where the comparison stopped
};

// The record behind an INDEX handle.
struct _tagSYSINDEX {
  SVC_INDEX_COMPARE compare;
  uint64_t recordFile;
  uint32_t root;           // a copy of the anchor's
  _tagSYSRECFILE* file;    // pinned for the life of the index
  _tagSYSRECCACHE* page;   // the page worked on, inside the record cache
  _tagSYSIDXENTRY search;  // the entry found by the last search
  uint32_t searchLength;   // its key length
  _tagSYSIDXLEVEL path[SYSIDX_MAX_LEVELS];
  uint32_t depth;                                             // levels of path in use
  uint8_t work[SYSIDX_ENTRY_AREA + sizeof(_tagSYSIDXENTRY)];  // one page being split
};

// The record behind a CURSOR handle.
struct _tagSYSCURSOR {
  uint64_t index;
  uint32_t positioned;
  uint32_t page;
  int32_t position;    // byte offset into the page's entries; -1 reads as 0
  uint32_t counter;    // the page's change counter when positioned
  uint32_t lastValue;  // SYSIDX_NO_PAGE: none
  _tagSYSIDXENTRY current;
  uint8_t* stack;  // "Sup: Index Key Stack"
  uint32_t capacity;
  uint32_t used;
};

// Pins an INDEX handle and takes its record file's lock for one call.
class IndexLock {
 public:
  explicit IndexLock(uint64_t handle);
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

  uint32_t status() const { return status_; }
  _tagSYSINDEX* index() const { return index_; }

 private:
  uint64_t handle_;
  _tagSYSINDEX* index_ = nullptr;
  uint32_t status_;
};

inline _tagSYSIDXPAGE* SysIdxPage(_tagSYSRECCACHE* entry) {
  return reinterpret_cast<_tagSYSIDXPAGE*>(SysRecImage(entry));
}
inline uint32_t SysIdxEntrySize(uint32_t keyLength) { return (4 + keyLength + 3) & ~3u; }
inline uint32_t SysIdxValueAt(const uint8_t* entry) {
  uint32_t value;
  memcpy(&value, entry, sizeof(value));
  return value;
}

// The length of a caller's key: 36 above 512 bytes.
uint32_t PrvIndexKeyLength(_tagSYSINDEX* index, const void* key, uint32_t* length);
// The size of the entry at offset of an area of used bytes (a page's
// entries or the split work area) and its key length (may be null): 22 when
// it runs past them.
uint32_t PrvIndexEntrySize(_tagSYSINDEX* index, const uint8_t* area, uint32_t used, uint32_t offset,
                           uint32_t* size, uint32_t* keyLength = nullptr);
// Page number of the index, read through the cache: 22 when its bytes in
// use exceed the entry area. The entry stays valid until the next fetch.
uint32_t PrvIndexPage(_tagSYSINDEX* index, uint32_t number, _tagSYSIDXPAGE** page);
// Counts a change of the page last fetched and marks it dirty.
void PrvIndexWritePage(_tagSYSINDEX* index);
// Searches key from the root, filling the path: 0 found (the search entry
// holds it), 64 not found or empty (depth 0), 22 a path of 32 levels.
uint32_t PrvIndexSearch(_tagSYSINDEX* index, const void* key);
