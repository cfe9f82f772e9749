// In-place string edits, 16-byte id order and version strings.
#include <cstdlib>
#include <cstring>

#include "sup/text/string_format_util.h"
#include "sup/text/utf8_string.h"

namespace {
constexpr uint32_t kBadVersion = 200;
}  // namespace

uint32_t SvcShiftStringRight(uint32_t count, char* string) {
  if (!string || !*string) return 0;
  memmove(string + count, string, strlen(string) + 1);
  return count;
}

uint32_t SvcShiftStringLeft(uint32_t count, char* string) {
  if (!string || !*string) return 0;
  const size_t length = strlen(string);
  // Clamped so that the move starts at the terminator at the latest; the return value is still the
  // unclamped count.
  const size_t removed = count < length ? count : length;
  memmove(string, string + removed, length - removed + 1);
  return count;
}

int32_t SvcCompareInsId(const void* a, const void* b) {
  // memcmp promises only the sign of its result, hence the mapping to -1, 0 and 1.
  int result = memcmp(a, b, 16);
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

uint32_t SvcRemoveAmpersands(char* string) {
  if (!string) return 0;
  char* out = string;
  for (char* p = string; *p;) {
    // out never gets ahead of p, so copying down does not overwrite bytes still to be read.
    char* next = Utf8next(p);
    if (*p != '&') {
      memmove(out, p, next - p);
      out += next - p;
    }
    p = next;
  }
  *out = 0;
  return 0;
}

uint32_t SvcParseVersionString(const char* text, uint32_t* a, uint32_t* b, uint32_t* c,
                               uint32_t* d) {
  uint32_t* parts[4] = {a, b, c, d};
  const char* p = text;
  for (uint32_t i = 0; i < 4; ++i) {
    // p is null here once a dot was missing: "1.2" stores 1 and 2, then fails at the third part.
    if (!p) return kBadVersion;
    // atol stops at the dot, so at "2.3.4" it reads 2; an empty part reads as 0.
    uint32_t value = static_cast<uint32_t>(atol(p));
    if (parts[i]) *parts[i] = value;
    if (i == 0 && value == 0) return kBadVersion;
    if (i < 3) {
      p = strchr(p, '.');
      if (p) ++p;
    }
  }
  return 0;
}
