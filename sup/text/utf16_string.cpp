#include "sup/text/utf16_string.h"

#include "sup/text/string_family_impl.h"
#include "sup/text/unicode.h"

namespace {

struct Utf16Traits {
  using Unit = char16_t;
  static constexpr uint32_t kMask = 0xFFFF;

  // A high surrogate takes the next unit with it, whatever that is.
  static uint32_t chrsize(const char16_t* p) { return (*p >= 0xD800 && *p <= 0xDBFF) ? 2 : 1; }

  static uint32_t chrdsp(const char16_t* p) {
    if (*p < 0x80) return 1;
    char32_t cp = 0;
    Utf16ToUtf32Char(&cp, p, 1);
    return sup_string::CodePointWidth(cp);
  }

  static int64_t key(char16_t u) { return u; }
};

}  // namespace

SUP_STRING_FAMILY(Utf16, Utf16Traits, char16_t)
