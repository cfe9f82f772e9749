// Bit arrays: sparse sets of 32-bit bit numbers kept in pages of 131072 bits
// (16 KB), allocated when a bit of theirs is first set and kept on a free
// list for reuse once their last bit is cleared.
//
// Status codes: 0 success; 36 a null array or out-argument; the memory
// layer's codes (14) when a page or the page table cannot be had, the array
// then unchanged. SvcEnumSetBits passes on its callback's result (below).
//
// No lock: an array belongs to one thread at a time.
#pragma once

#include "sup/core/list_record.h"

enum : uint32_t {
  SVC_BIT_PAGE_BITS = 131072,
  SVC_BIT_PAGE_BYTES = SVC_BIT_PAGE_BITS / 8,
};

// Tracked memory "Sup: Bit Bucket". Bit n lives in page n >> 17, byte
// (n >> 3) & 0x3FFF, bit n & 7 (least significant first).
struct _tagSYSBITPAGE {
  _tagSYSITEM link;  // free-list links
  uint32_t count;    // set bits
  uint8_t bits[SVC_BIT_PAGE_BYTES];
};

// Tracked memory "Sup: Bit Control".
struct _tagSYSBITARRAY {
  uint32_t pageCount;      // entries in the page table
  _tagSYSLIST freePages;   // emptied pages kept for reuse (kind 0)
  _tagSYSBITPAGE** pages;  // "Sup: Bit Page Control"; null entry: all bits clear
};

// 0 goes on; 2 stops the enumeration with 0; any other value stops it and
// is returned.
typedef uint32_t (*SVC_BIT_CALLBACK)(uint32_t bit, void* user);

SVCAPI uint32_t SvcAllocateBitArray(_tagSYSBITARRAY** array);
// Grows the page table to hold the bit's page when needed and enters a page
// (from the free list, else a new zeroed one) when its entry is empty.
SVCAPI uint32_t SvcSetBit(_tagSYSBITARRAY* array, uint32_t bit);
// A bit beyond the array or already clear changes nothing; a page whose
// count reaches 0 goes to the free list.
SVCAPI uint32_t SvcResetBit(_tagSYSBITARRAY* array, uint32_t bit);
// Clears every page and moves them all to the free list.
SVCAPI uint32_t SvcResetAllBits(_tagSYSBITARRAY* array);
// Calls the callback for every set bit in ascending order: a result of 2
// stops with 0, any other non-zero result stops and is returned; 0 after
// the last bit. The callback must not change the array.
SVCAPI uint32_t SvcEnumSetBits(_tagSYSBITARRAY* array, SVC_BIT_CALLBACK callback, void* user);
// Frees the free pages, the pages in the table, the table and the block;
// null accepted.
SVCAPI uint32_t SvcReleaseBitArray(_tagSYSBITARRAY* array);
