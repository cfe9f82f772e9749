// Small string functions of the function layer: wildcard matching, display
// shortening, trimming, truncation, length-prefixed strings and percent
// escaping. Texts are UTF-8. All are thread-safe on distinct buffers.
#pragma once

#include "sup/core/sup_types.h"

// Wildcard match kinds.
enum : uint32_t {
  MATCH_CASE_SENSITIVE = 0,  // any kind but the two below; escape "\"
  MATCH_FILE_NAME = 1,       // case-insensitive with file-name rules; escape "/"
  MATCH_NO_CASE = 5,         // case-insensitive; escape "/"
};

// Matches name against a ";"-separated pattern list ("*", "?", "[...]" and the
// kind's escape character). Returns 0 on a match, 28 otherwise (also for an
// empty list).
SVCAPI uint32_t SvcCheckMatch(uint32_t kind, const char* patterns, const char* name);

// Shortens a path in place to fit a display width, replacing a middle run of
// whole components with "...". Returns 0.
SVCAPI uint32_t SvcDotDotDot(uint32_t width, char* text);

// Removes leading and trailing blanks and tabs in place. Returns 0.
SVCAPI uint32_t SvcTrim(char* text);

// Cuts text in place between characters so that it and its NUL fit in size
// bytes (size 0 leaves it unchanged). Returns 0.
SVCAPI uint32_t SvcTruncate(uint32_t size, char* text);

// Length-prefixed strings (first byte = length), converted in place.
SVCAPI uint32_t Strltoz(char* buffer);
SVCAPI uint32_t Strztol(char* buffer);  // length byte = length modulo 256
// Compares two length-prefixed strings as unsigned bytes: the difference of
// the first differing bytes, else the difference of the lengths.
SVCAPI int32_t Strlcmp(const char* a, const char* b);

// Writes text to out with "%", "/" and "\" escaped as %XX. maximum counts the
// bytes before the terminator (out needs maximum + 1). Returns 0; a copy that
// reaches maximum stops silently; returns 0xFFFFFFFF (-1) when an escape does
// not fit, leaving out unterminated.
SVCAPI uint32_t SvcUrlEncode(char* out, const char* text, uint32_t maximum);
// Replaces each %XX of text by its byte; writes at most maximum bytes and a
// NUL (out needs maximum + 1). Returns 0.
SVCAPI uint32_t SvcUrlUnencode(char* out, const char* text, uint32_t maximum);
