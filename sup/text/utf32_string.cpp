/*
 * Builds the UTF-32 string functions from a traits type in which one unit is one character, and
 * holds the display-width lookup. The UTF-16 family calls the same lookup, so a change to the
 * range table alters widths there too.
 */
#include "sup/text/utf32_string.h"

#include <algorithm>
#include <iterator>

#include "sup/text/string_family_impl.h"

namespace {

// East Asian wide code points, inclusive and ascending.
struct WideRange {
  uint32_t first, last;
};
// The binary search needs these ranges sorted and free of overlap.
constexpr WideRange kWide[] = {
    {0x1100, 0x1159},   {0x115F, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x2E99},
    {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x2FF0, 0x2FFB},   {0x3001, 0x303E},
    {0x3041, 0x3096},   {0x3099, 0x30FF},   {0x3105, 0x312C},   {0x3131, 0x318E},
    {0x3190, 0x31B7},   {0x31F0, 0x321E},   {0x3220, 0x3243},   {0x3250, 0x327D},
    {0x327F, 0x32FE},   {0x3300, 0x33FF},   {0x3400, 0x4DB5},   {0x4E00, 0x9FA5},
    {0xA000, 0xA48C},   {0xA490, 0xA4C6},   {0xAC00, 0xD7A3},   {0xF900, 0xFA2D},
    {0xFA30, 0xFA6A},   {0xFE30, 0xFE52},   {0xFE54, 0xFE66},   {0xFE68, 0xFE6B},
    {0x20000, 0x2A6D6}, {0x2A6D7, 0x2F7FF}, {0x2F800, 0x2FA1D}, {0x2FA1E, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

struct Utf32Traits {
  using Unit = char32_t;
  static constexpr uint32_t kMask = 0xFFFFFFFF;
  static uint32_t chrsize(const char32_t*) { return 1; }
  static uint32_t chrdsp(const char32_t* p) { return sup_string::CodePointWidth(*p); }
  // In 64 bits 0xFFFFFFFF stays positive and orders above 0.
  static int64_t key(char32_t u) { return u; }
};

}  // namespace

uint32_t sup_string::CodePointWidth(uint32_t cp) {
  if (cp < 0x80) return 1;
  // Finds the first range starting after cp, so only the one before it can contain cp. For 0x115A
  // that is 0x1100-0x1159, which ends too early: width 1.
  auto it = std::upper_bound(std::begin(kWide), std::end(kWide), cp,
                             [](uint32_t v, const WideRange& r) { return v < r.first; });
  return (it != std::begin(kWide) && cp <= std::prev(it)->last) ? 2 : 1;
}

SUP_STRING_FAMILY(Utf32, Utf32Traits, char32_t)
