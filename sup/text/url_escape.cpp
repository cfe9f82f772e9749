// Percent escaping of the three characters that would split or confuse a
// path: "%", "/" and "\".
#include "sup/core/status.h"
#include "sup/text/runtime_string.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

SVCAPI uint32_t SvcUrlEncode(char* out, const char* text, uint32_t maximum) {
  static const char kHex[] = "0123456789ABCDEF";
  uint32_t pos = 0;
  for (; *text != '\0' && pos < maximum; ++text) {
    uint8_t c = static_cast<uint8_t>(*text);
    if (c == '%' || c == '/' || c == '\\') {
      if (pos + 4 >= maximum) return 0xFFFFFFFFu;
      out[pos++] = '%';
      out[pos++] = kHex[c >> 4];
      out[pos++] = kHex[c & 15];
    } else {
      out[pos++] = static_cast<char>(c);
    }
  }
  out[pos] = '\0';
  return SVC_OK;
}

SVCAPI uint32_t SvcUrlUnencode(char* out, const char* text, uint32_t maximum) {
  uint32_t pos = 0;
  while (*text != '\0' && pos < maximum) {
    // A "%" without two characters after it is copied as it stands.
    if (text[0] == '%' && text[1] != '\0' && text[2] != '\0') {
      out[pos++] = static_cast<char>(HexValue(text[1]) << 4 | HexValue(text[2]));
      text += 3;
    } else {
      out[pos++] = *text++;
    }
  }
  out[pos] = '\0';
  return SVC_OK;
}
