// Comma-separated string arrays of configuration values: values may be
// quoted ("" inside quotes is one quote); ';' starts a comment.
#include <cstring>

#include "sup/core/status.h"
#include "sup/text/string_format_util.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Writes at most size - 1 bytes and always the terminator.
struct Output {
  char* out;
  uint32_t size;
  uint32_t used = 0;
  void Put(char c) {
    if (used + 1 < size) out[used++] = c;
  }
};

}  // namespace

uint32_t SvcFormatStringArray(uint32_t count, const char* const* strings, uint32_t size,
                              char* output) {
  if (!output || size == 0) return SVC_OK;
  Output out{output, size};
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out.Put(',');
    const char* value = strings[i] ? strings[i] : "";
    // A comma is quoted too: written bare, it would split the value when
    // the array is read back.
    const bool quoted = strpbrk(value, ";\",") != nullptr;
    if (quoted) out.Put('"');
    for (const char* p = value; *p; ++p) {
      if (*p == '"') out.Put('"');
      out.Put(*p);
    }
    if (quoted) out.Put('"');
  }
  output[out.used] = 0;
  return SVC_OK;
}

uint32_t SvcParseStringArray(char* text, uint32_t capacity, uint32_t* count, char** values) {
  if (!count) return SVC_BAD_ARGUMENT;
  *count = 0;
  if (!text || (capacity && !values)) return SVC_BAD_ARGUMENT;
  char* p = text;
  uint32_t n = 0;
  while (n < capacity) {
    while (IsBlank(*p)) ++p;
    if (*p == 0 || *p == ';') break;
    if (*p == '"') {
      char* start = ++p;
      char* write = start;
      for (;;) {
        if (*p == 0) {
          *count = n;
          return SVC_BAD_ARGUMENT;  // quote not closed
        }
        if (*p == '"') {
          if (p[1] != '"') break;
          ++p;
        }
        *write++ = *p++;
      }
      ++p;  // the closing quote
      *write = 0;
      values[n++] = start;
      while (IsBlank(*p)) ++p;
      if (*p == ',') ++p;
      continue;
    }
    char* start = p;
    while (*p && *p != ',' && *p != ';') ++p;
    const char delimiter = *p;
    char* end = p;
    while (end > start && IsBlank(end[-1])) --end;
    *end = 0;
    values[n++] = start;
    if (delimiter != ',') break;
    ++p;
  }
  *count = n;
  return SVC_OK;
}
