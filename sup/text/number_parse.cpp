// Parsing of numbers and of the system's own GUID text form.
#include <cstring>

#include "sup/core/status.h"
#include "sup/text/runtime_number.h"

namespace {

// Value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

SVCAPI uint32_t SvcParseDword(const char* text, uint32_t* value) {
  while (IsBlank(*text)) ++text;
  uint32_t v = 0;
  uint32_t base = 10;
  for (;; ++text) {
    char c = *text;
    if (base == 10 && c >= '0' && c <= '9') {
      // Unsigned arithmetic wraps, so 4294967296 yields 0 without an error.
      v = v * 10 + static_cast<uint32_t>(c - '0');
    } else if (base == 10 && (c == 'x' || c == 'X') && v == 0) {
      // Accepted only while the value is still 0, so "00x1F" is hexadecimal but "1x2" stops at 1.
      // For "0x1F" the value then goes 0, 1, 1 * 16 + 15 = 31.
      base = 16;
    } else if (base == 16 && HexDigit(c) >= 0) {
      v = v * 16 + static_cast<uint32_t>(HexDigit(c));
    } else {
      break;
    }
  }
  *value = v;
  return SVC_OK;
}

SVCAPI uint32_t SvcParseGuid(const char* text, _tagGuid* guid) {
  // Cleared before any check, so a rejected text leaves zero in the words not reached.
  memset(guid, 0, sizeof *guid);
  if (text == nullptr) return SVC_BAD_ARGUMENT;
  // The scan is bounded, and the limit of 63 bytes includes surrounding blanks.
  size_t len = strnlen(text, 64);
  if (len >= 64) return SVC_BAD_ARGUMENT;
  const char* begin = text;
  const char* end = text + len;
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  // 37 is four groups of 8 digits, three dashes and two braces.
  if (end - begin != 37 || begin[0] != '{' || begin[9] != '-' || begin[18] != '-' ||
      begin[27] != '-' || begin[36] != '}') {
    return SVC_BAD_ARGUMENT;
  }
  for (uint32_t w = 0; w < 4; ++w) {
    uint32_t v = 0;
    // Groups start 9 apart: for w = 2 the digits are at 19 to 26, between the dashes at 18 and 27.
    for (const char* p = begin + 1 + 9 * w; p < begin + 9 + 9 * w; ++p) {
      int d = HexDigit(*p);
      if (d < 0) return SVC_BAD_ARGUMENT;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    guid->word[w] = v;
  }
  return SVC_OK;
}
