/*
 * Converts terminated strings between code page 1252 and UTF-16, one character at a time through a
 * pair of mapping helpers that share one table for 0x80-0x9F. Both directions check the capacity
 * before a write and stop after converting the terminator, so a nonzero result means a complete
 * string.
 */
#include "sup/text/code_page.h"

namespace {

// Code page 1252 differs from the first 256 code points only in 0x80-0x9F;
// its five unassigned bytes map to the C1 controls of the same value.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr unsigned char kDefaultChar = '?';

char16_t ToUnicode1252(unsigned char b) {
  return (b >= 0x80 && b <= 0x9F) ? k1252High[b - 0x80] : char16_t(b);
}

bool FromUnicode1252(char16_t u, unsigned char* out) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    *out = static_cast<unsigned char>(u);
    return true;
  }
  // A reverse search of the table: 0x20AC is found at index 0 and becomes byte 0x80.
  for (unsigned i = 0; i < 32; ++i) {
    if (k1252High[i] == u) {
      *out = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t CodePageToUtf16(uint32_t codePage, char16_t* dst, const unsigned char* src,
                         uint32_t capacity) {
  if (codePage != 1252) return 0;
  uint32_t used = 0;
  for (;; ++src) {
    if (used == capacity) return 0;
    dst[used++] = ToUnicode1252(*src);
    if (*src == 0) return used;
  }
}

uint32_t CodePageFromUtf16(uint32_t codePage, unsigned char* dst, const char16_t* src,
                           uint32_t capacity) {
  if (codePage != 1252) return 0;
  uint32_t used = 0;
  for (;;) {
    if (used == capacity) return 0;
    char16_t u = *src++;
    unsigned char b;
    if (!FromUnicode1252(u, &b)) {
      b = kDefaultChar;
      // Skips the low half so that a pair gives one '?'. Reading *src is within the string, as u
      // was not the terminator.
      if (u >= 0xD800 && u <= 0xDBFF && *src >= 0xDC00 && *src <= 0xDFFF) ++src;
    }
    dst[used++] = b;
    if (u == 0) return used;
  }
}
