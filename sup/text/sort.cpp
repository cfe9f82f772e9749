// In-place quicksort on raw elements, with an explicit range stack.
#include "sup/text/sort.h"

#include <cstring>

namespace {

constexpr uint32_t kSmallRange = 8;
constexpr uint32_t kStackRanges = 32;

struct Sorter {
  uint8_t* base;
  uint32_t size;
  SVC_SORT_COMPARE compare;
  void* context;

  uint8_t* At(uint32_t i) const { return base + static_cast<size_t>(i) * size; }
  int Compare(uint32_t a, uint32_t b) const { return compare(At(a), At(b), context); }

  void Swap(uint32_t a, uint32_t b) const {
    if (a == b) return;
    uint8_t* x = At(a);
    uint8_t* y = At(b);
    uint8_t tmp[256];
    for (uint32_t left = size; left > 0;) {
      uint32_t k = left < sizeof tmp ? left : static_cast<uint32_t>(sizeof tmp);
      memcpy(tmp, x, k);
      memcpy(x, y, k);
      memcpy(y, tmp, k);
      x += k;
      y += k;
      left -= k;
    }
  }

  // Selection from the end: the first of equal maxima goes last; a maximum
  // equal to the last element leaves it where it is.
  void Small(uint32_t lo, uint32_t hi) const {
    for (; hi > lo; --hi) {
      uint32_t max = lo;
      for (uint32_t k = lo + 1; k <= hi; ++k) {
        if (Compare(k, max) > 0) max = k;
      }
      if (max != hi && Compare(max, hi) != 0) Swap(max, hi);
    }
  }

  // Pivot from the middle; returns its final index.
  uint32_t Partition(uint32_t lo, uint32_t hi) const {
    Swap(lo, lo + (hi - lo + 1) / 2);
    uint32_t i = lo + 1;
    uint32_t j = hi;
    for (;;) {
      while (i <= j && Compare(i, lo) <= 0) ++i;
      while (j >= i && Compare(j, lo) >= 0) --j;
      if (i >= j) break;
      Swap(i, j);
      ++i;
      --j;
    }
    Swap(lo, j);
    return j;
  }
};

}  // namespace

SVCAPI uint32_t SvcSort(void* array, uint32_t count, uint32_t size, SVC_SORT_COMPARE compare,
                        void* context) {
  if (count < 2 || size == 0) return 0;
  Sorter s{static_cast<uint8_t*>(array), size, compare, context};
  struct Range {
    uint32_t lo, hi;
  } stack[kStackRanges];
  uint32_t depth = 0;
  uint32_t lo = 0;
  uint32_t hi = count - 1;
  for (;;) {
    if (hi - lo + 1 <= kSmallRange) {
      s.Small(lo, hi);
      if (depth == 0) return 0;
      --depth;
      lo = stack[depth].lo;
      hi = stack[depth].hi;
      continue;
    }
    uint32_t p = s.Partition(lo, hi);
    // Left part [lo, p - 1], right part [p + 1, hi]; either may be empty.
    uint32_t leftCount = p - lo;
    uint32_t rightCount = hi - p;
    Range larger = leftCount > rightCount ? Range{lo, p - 1} : Range{p + 1, hi};
    Range smaller = leftCount > rightCount ? Range{p + 1, hi} : Range{lo, p - 1};
    uint32_t smallerCount = leftCount > rightCount ? rightCount : leftCount;
    // The smaller part is at most half the range, so the stack stays shallow.
    stack[depth++] = larger;
    if (smallerCount < 2) {
      --depth;
      lo = larger.lo;
      hi = larger.hi;
    } else {
      lo = smaller.lo;
      hi = smaller.hi;
    }
  }
}
