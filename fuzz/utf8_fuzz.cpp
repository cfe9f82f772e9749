// Feeds arbitrary bytes to the UTF-8 validator and the validating
// conversions. Each destination is exactly the room it is given, so the
// address sanitizer sees any write past it; valid text must round-trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sup/text/unicode.h"
#include "sup/text/utf16_string.h"
#include "sup/text/utf8_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t room = data[0] % 64;  // UTF-16 units of room
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');

  const bool valid = Utf8Valid(text.data()) != 0;
  Utf8len(text.data());

  char16_t* wide = static_cast<char16_t*>(malloc((room + 1) * sizeof(char16_t)));
  Utf8ToUtf16(wide, text.data(), room + 1);
  if (std::memchr(wide, 0, (room + 1) * sizeof(char16_t)) == nullptr) abort();

  if (valid) {
    // A whole conversion of valid text comes back unchanged.
    const uint32_t units = Utf8len(text.data()) * 2 + 2;
    std::vector<char16_t> all(units);
    Utf8ToUtf16(all.data(), text.data(), units);
    std::vector<char> back(Utf16len(all.data()) * 7 + 7);
    Utf16ToUtf8(back.data(), all.data(), static_cast<uint32_t>(back.size()));
    if (std::strcmp(back.data(), text.data()) != 0) abort();
  }
  free(wide);
  return 0;
}
