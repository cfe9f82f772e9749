#include "sup/text/sbcs_string.h"

#include "sup/text/string_family_impl.h"

namespace {

// One byte is one character; its value is its code point.
struct SbcsTraits {
  using Unit = unsigned char;
  static constexpr uint32_t kMask = 0xFF;
  static uint32_t chrsize(const unsigned char*) { return 1; }
  static uint32_t chrdsp(const unsigned char*) { return 1; }
  static int64_t key(unsigned char u) { return u; }
};

}  // namespace

SUP_STRING_FAMILY(Sbcs, SbcsTraits, unsigned char)
