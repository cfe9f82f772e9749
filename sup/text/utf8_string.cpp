#include "sup/text/utf8_string.h"

#include "sup/text/string_family_impl.h"
#include "sup/text/unicode.h"

namespace {

struct Utf8Traits {
  using Unit = char;
  static constexpr uint32_t kMask = 0xFF;

  static uint32_t chrsize(const char* p) {
    auto b = static_cast<unsigned char>(*p);
    if (b < 0xC0) return 1;  // ASCII, or a continuation byte met as a lead
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return 1;
  }

  static uint32_t chrdsp(const char* p) {
    if (static_cast<unsigned char>(*p) < 0x80) return 1;
    char32_t cp = 0;
    Utf8ToUtf32Char(&cp, p, 1);
    return sup_string::CodePointWidth(cp);
  }

  // Bytes order as signed values: 0x80-0xFF before 0x01-0x7F.
  static int64_t key(char u) { return static_cast<signed char>(u); }
};

}  // namespace

SUP_STRING_FAMILY(Utf8, Utf8Traits, char)
