// Order of two _tagVariant records of the same type code.
#include <cstdint>

#include "sup/core/object_id.h"
#include "sup/core/qword.h"
#include "sup/text/mbcs_string.h"
#include "sup/text/sbcs_string.h"
#include "sup/text/string_format_util.h"
#include "sup/text/utf16_string.h"
#include "sup/text/utf32_string.h"
#include "sup/text/utf8_string.h"

namespace {

// Records that point at records are followed this deep; a deeper (or
// circular) chain compares as different.
constexpr uint32_t kMaxDepth = 16;

// Compares instead of subtracting, so unsigned values cannot wrap: 0 against 0xFFFFFFFF gives -1.
// It needs nothing but "<" from the type.
template <typename T>
int32_t Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Brings the result of an outside comparison function down to -1, 0 or 1, the same range that
// Order gives.
int32_t Sign(int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Pointed values: a null pointer orders before any value.
template <typename T>
int32_t OrderPointed(const void* a, const void* b) {
  // Two null pointers give 0; a null a with a set b gives Order(false, true), which is -1.
  if (!a || !b) return Order(a != nullptr, b != nullptr);
  return Order(*static_cast<const T*>(a), *static_cast<const T*>(b));
}

// Takes the comparison as a parameter, so strings and GUIDs share one null rule; compare is called
// with two non-null pointers only.
template <typename F>
int32_t OrderTexts(const void* a, const void* b, F compare) {
  if (!a || !b) return Order(a != nullptr, b != nullptr);
  return Sign(compare(a, b));
}

int32_t Compare(const _tagVariant* a, const _tagVariant* b, uint32_t depth) {
  // The result 1 also stands for "not comparable": swapping two records of different types gives 1
  // both ways, and so do two null records.
  if (!a || !b || a->type != b->type) return 1;
  const auto& x = a->value;
  const auto& y = b->value;
  switch (a->type) {
    case 1:
    case 5:
    case 11:
    case 13:
      return Order(x.u32, y.u32);
    case 2:
      return Order(x.i32, y.i32);
    case 3:
    case 7:
    case 8:
      return Order(x.u8, y.u8);
    case 9:
      // The byte is reread as signed, so 0xFF counts as -1 and orders before 0.
      return Order(static_cast<int8_t>(x.u8), static_cast<int8_t>(y.u8));
    case 4:
    case 10:
      return Order(x.u16, y.u16);
    case 6: {
      _tagQword p{x.u64.low, x.u64.high}, q{y.u64.low, y.u64.high};
      return Sign(SvcCmpQword(&p, &q));
    }
    case 12:
      return Sign(SvcCompareGuid(reinterpret_cast<const _tagGuid*>(x.bytes),
                                 reinterpret_cast<const _tagGuid*>(y.bytes)));
    case 14:
      // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1,
      // low 0 becomes 0x100000000 and orders after high 0, low 0xFFFFFFFF.
      return Order(uint64_t(x.u64.high) << 32 | x.u64.low, uint64_t(y.u64.high) << 32 | y.u64.low);
    case 17:
      return Order(x.f32, y.f32);
    case 18:
      return Order(x.f64, y.f64);
    case 100:
    case 104:
      return OrderPointed<uint32_t>(x.ptr, y.ptr);
    case 101:
      return OrderPointed<int32_t>(x.ptr, y.ptr);
    case 102:
      return OrderPointed<uint8_t>(x.ptr, y.ptr);
    case 103:
      return OrderPointed<uint16_t>(x.ptr, y.ptr);
    case 105:
      return OrderPointed<uint64_t>(x.ptr, y.ptr);
    case 106:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return SvcCompareGuid(static_cast<const _tagGuid*>(p), static_cast<const _tagGuid*>(q));
      });
    case 107:  // an object, by address
      // The contents are not looked at: two objects with equal contents at different addresses
      // compare as different.
      return Order(reinterpret_cast<uintptr_t>(x.ptr), reinterpret_cast<uintptr_t>(y.ptr));
    case 108:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return Sbcscmp(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(q));
      });
    case 109:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return Mbcscmp(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(q));
      });
    case 110:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return Utf8cmp(static_cast<const char*>(p), static_cast<const char*>(q));
      });
    case 111:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return Utf16cmp(static_cast<const char16_t*>(p), static_cast<const char16_t*>(q));
      });
    case 112:
      return OrderTexts(x.ptr, y.ptr, [](const void* p, const void* q) {
        return Utf32cmp(static_cast<const char32_t*>(p), static_cast<const char32_t*>(q));
      });
    case 114:
      // The outermost records have depth 0, so 16 links are followed; a record at depth 16 is
      // still compared unless it is itself of type 114.
      if (depth >= kMaxDepth) return 1;
      // Null targets reach the check at the top of Compare, so here two null pointers give 1, not
      // 0 as with the other pointer types.
      return Compare(static_cast<const _tagVariant*>(x.ptr), static_cast<const _tagVariant*>(y.ptr),
                     depth + 1);
    case 117:
      return OrderPointed<double>(x.ptr, y.ptr);
    case 118:
      return OrderPointed<float>(x.ptr, y.ptr);
    default:
      // A type code without a case gives 1 even when both records are identical.
      return 1;
  }
}

}  // namespace

int32_t SvcCompareVariant(const _tagVariant* a, const _tagVariant* b) { return Compare(a, b, 0); }
