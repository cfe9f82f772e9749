/*
 * Keeps a sparse bit set as a table of page pointers, so memory is spent only on pages that have
 * been used. Setting a bit grows the table and fetches a page as needed; clearing a page's last
 * bit moves it from the table to the free list. A page is thus in the table or on the list, never
 * both, and release can free the two groups separately.
 */
#include "sup/core/bit_array.h"

#include <cstring>

#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// Must agree with SVC_BIT_PAGE_BITS, as 1 << 17 is 131072. Bit 300005 falls in page 2, byte 4732
// of that page, mask 0x20.
constexpr uint32_t kPageShift = 17;

// The page's bits must already be zero, because SvcSetBit puts a reused page into the table
// without clearing it.
void FreePage(_tagSYSBITARRAY* array, _tagSYSBITPAGE* page) {
  page->count = 0;
  SvcAddItemToEndOfLockedList(&array->freePages, &page->link);
}

}  // namespace

uint32_t SvcAllocateBitArray(_tagSYSBITARRAY** array) {
  if (!array) return SVC_BAD_ARGUMENT;
  *array = nullptr;
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagSYSBITARRAY), 0, "Sup: Bit Control", &block);
  if (status != SVC_OK) return status;
  _tagSYSBITARRAY* made = static_cast<_tagSYSBITARRAY*>(block);
  status = SvcInitializeList(SVC_LIST_UNLOCKED, &made->freePages);
  if (status != SVC_OK) {
    SvcReleaseMemory(made);
    return status;
  }
  *array = made;
  return SVC_OK;
}

uint32_t SvcSetBit(_tagSYSBITARRAY* array, uint32_t bit) {
  if (!array) return SVC_BAD_ARGUMENT;
  const uint32_t p = bit >> kPageShift;
  if (!array->pages || p >= array->pageCount) {
    // Resizing through a copy keeps array->pages as it was if the call fails.
    void* table = array->pages;
    const uint32_t status = SvcResizeMemory((p + 1) * uint32_t{sizeof(_tagSYSBITPAGE*)}, 0,
                                            "Sup: Bit Page Control", &table);
    if (status != SVC_OK) return status;
    array->pages = static_cast<_tagSYSBITPAGE**>(table);
    // Entries gained by growth are nulled before pageCount admits them; growing from 0 entries to
    // reach page 2 nulls entries 0, 1 and 2.
    for (uint32_t i = array->pageCount; i <= p; ++i) array->pages[i] = nullptr;
    array->pageCount = p + 1;
  }
  _tagSYSBITPAGE*& entry = array->pages[p];
  if (!entry) {
    _tagSYSITEM* reused = nullptr;
    if (SvcGetItemFromLockedList(&array->freePages, &reused) == SVC_OK) {
      // Works because link is the first member of the page, so both share one address.
      entry = reinterpret_cast<_tagSYSBITPAGE*>(reused);
    } else {
      void* page = nullptr;
      const uint32_t status =
          SvcAllocateMemory(sizeof(_tagSYSBITPAGE), 0, "Sup: Bit Bucket", &page);
      if (status != SVC_OK) return status;
      entry = static_cast<_tagSYSBITPAGE*>(page);
    }
  }
  uint8_t& byte = entry->bits[(bit >> 3) & (SVC_BIT_PAGE_BYTES - 1)];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  // Counting only real changes keeps count equal to the set bits, which lets SvcResetBit tell when
  // a page is empty.
  if (!(byte & mask)) {
    byte |= mask;
    ++entry->count;
  }
  return SVC_OK;
}

uint32_t SvcResetBit(_tagSYSBITARRAY* array, uint32_t bit) {
  if (!array) return SVC_BAD_ARGUMENT;
  const uint32_t p = bit >> kPageShift;
  if (!array->pages || p >= array->pageCount || !array->pages[p]) return SVC_OK;
  _tagSYSBITPAGE* page = array->pages[p];
  uint8_t& byte = page->bits[(bit >> 3) & (SVC_BIT_PAGE_BYTES - 1)];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (!(byte & mask)) return SVC_OK;
  byte &= static_cast<uint8_t>(~mask);
  if (--page->count == 0) {
    array->pages[p] = nullptr;
    FreePage(array, page);
  }
  return SVC_OK;
}

uint32_t SvcResetAllBits(_tagSYSBITARRAY* array) {
  if (!array) return SVC_BAD_ARGUMENT;
  for (uint32_t p = 0; p < array->pageCount; ++p) {
    _tagSYSBITPAGE* page = array->pages[p];
    if (!page) continue;
    std::memset(page->bits, 0, sizeof page->bits);
    array->pages[p] = nullptr;
    FreePage(array, page);
  }
  return SVC_OK;
}

uint32_t SvcEnumSetBits(_tagSYSBITARRAY* array, SVC_BIT_CALLBACK callback, void* user) {
  if (!array || !callback) return SVC_BAD_ARGUMENT;
  for (uint32_t p = 0; p < array->pageCount; ++p) {
    const _tagSYSBITPAGE* page = array->pages[p];
    if (!page) continue;
    for (uint32_t i = 0; i < SVC_BIT_PAGE_BYTES; ++i) {
      const uint8_t byte = page->bits[i];
      if (!byte) continue;
      for (uint32_t b = 0; b < 8; ++b) {
        if (!(byte & (1u << b))) continue;
        // Rebuilds the bit number: page 2, byte 4732, bit 5 give 262144 + 37856 + 5 = 300005.
        const uint32_t result = callback((p << kPageShift) | (i << 3) | b, user);
        if (result == SVC_END_OF_ENUM) return SVC_OK;
        if (result != SVC_OK) return result;
      }
    }
  }
  return SVC_OK;
}

uint32_t SvcReleaseBitArray(_tagSYSBITARRAY* array) {
  if (!array) return SVC_OK;
  SvcReleaseLockedList(&array->freePages);
  for (uint32_t p = 0; p < array->pageCount; ++p)
    if (array->pages[p]) SvcReleaseMemory(array->pages[p]);
  if (array->pages) SvcReleaseMemory(array->pages);
  // The list head lies inside the block, so it is closed before the block is freed.
  SvcDeinitializeList(&array->freePages);
  return SvcReleaseMemory(array);
}
