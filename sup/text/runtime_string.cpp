// Display shortening, trimming, truncation and length-prefixed strings.
#include "sup/text/runtime_string.h"

#include <cstring>

#include "sup/core/status.h"
#include "sup/text/utf8_string.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Byte offset after the whole leading characters of s that fit in columns.
size_t FitColumns(const char* s, uint32_t columns) {
  const char* p = s;
  uint32_t used = 0;
  while (*p != '\0') {
    uint32_t w = Utf8chrdsp(p);
    if (used + w > columns) break;
    used += w;
    p = Utf8next(p);
  }
  return static_cast<size_t>(p - s);
}

}  // namespace

SVCAPI uint32_t SvcDotDotDot(uint32_t width, char* text) {
  uint32_t total = Utf8dsplen(text);
  if (total < width) return SVC_OK;
  if (width < 3) {
    text[FitColumns(text, width)] = '\0';
    return SVC_OK;
  }
  uint32_t budget = width - 3;

  // Head: up to half the budget, ending after the last separator passed.
  const char* p = text;
  const char* headEnd = nullptr;
  uint32_t walked = 0;
  while (*p != '\0') {
    uint32_t w = Utf8chrdsp(p);
    if (walked + w > budget / 2) break;
    walked += w;
    bool separator = IsSeparator(*p);
    p = Utf8next(p);
    if (separator) headEnd = p;
  }
  if (headEnd == nullptr) headEnd = p;
  uint32_t headWidth = 0;
  for (const char* q = text; q < headEnd; q = Utf8next(q)) headWidth += Utf8chrdsp(q);

  // Tail: the longest end that fits what is left, from its next separator.
  uint32_t room = budget - headWidth;
  const char* tail = text;
  uint32_t rest = total;
  while (*tail != '\0' && rest > room) {
    rest -= Utf8chrdsp(tail);
    tail = Utf8next(tail);
  }
  const char* sep = tail;
  while (*sep != '\0' && !IsSeparator(*sep)) sep = Utf8next(sep);
  if (*sep != '\0') tail = sep;

  if (headEnd >= tail) return SVC_OK;
  // The middle removed is at least three columns, so at least three bytes:
  // the result never outgrows the text.
  size_t headBytes = static_cast<size_t>(headEnd - text);
  size_t tailBytes = strlen(tail) + 1;
  memmove(text + headBytes + 3, tail, tailBytes);
  memcpy(text + headBytes, "...", 3);
  return SVC_OK;
}

SVCAPI uint32_t SvcTrim(char* text) {
  char* begin = text;
  while (IsBlank(*begin)) ++begin;
  char* end = begin + strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  size_t n = static_cast<size_t>(end - begin);
  memmove(text, begin, n);
  text[n] = '\0';
  return SVC_OK;
}

SVCAPI uint32_t SvcTruncate(uint32_t size, char* text) {
  if (size == 0) return SVC_OK;
  uint32_t room = size - 1;
  char* p = text;
  while (*p != '\0') {
    char* next = Utf8next(p);
    if (static_cast<uint32_t>(next - text) > room) break;
    p = next;
  }
  *p = '\0';
  return SVC_OK;
}

SVCAPI uint32_t Strltoz(char* buffer) {
  uint8_t len = static_cast<uint8_t>(buffer[0]);
  memmove(buffer, buffer + 1, len);
  buffer[len] = '\0';
  return SVC_OK;
}

SVCAPI uint32_t Strztol(char* buffer) {
  size_t len = strlen(buffer);
  memmove(buffer + 1, buffer, len);
  buffer[0] = static_cast<char>(len & 0xFF);
  return SVC_OK;
}

SVCAPI int32_t Strlcmp(const char* a, const char* b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  uint32_t n = x[0] < y[0] ? x[0] : y[0];
  for (uint32_t i = 1; i <= n; ++i) {
    if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
  }
  return static_cast<int32_t>(x[0]) - static_cast<int32_t>(y[0]);
}
