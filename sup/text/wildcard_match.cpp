// Wildcard matching of names against ";"-separated pattern lists, for
// trace-level names, file filters, path selections and directory listings.
#include <string>

#include "sup/core/status.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"

namespace {

constexpr uint32_t kMaxPatternBytes = 256;

struct Rules {
  bool fileName;  // a star stops at a dot; "?" does not take a dot
  char escape;
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Matches one class "[...]" against the name byte c; p points after "[".
// Sets *end past the closing "]". A class that is not closed, or that meets
// the end of the name, does not match.
bool MatchClass(const char* p, char c, const Rules& r, const char** end) {
  if (c == '\0') return false;
  bool negate = false;
  if (*p == '^' || *p == '!') {
    negate = true;
    ++p;
  }
  bool hit = false;
  for (;;) {
    if (*p == '\0') return false;
    if (*p == ']') {
      ++p;
      break;
    }
    if (*p == r.escape) ++p;
    signed char lo = static_cast<signed char>(*p);
    if (lo == 0) return false;
    ++p;
    if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
      ++p;
      if (*p == r.escape) ++p;
      signed char hi = static_cast<signed char>(*p);
      if (hi == 0) return false;
      ++p;
      signed char s = static_cast<signed char>(c);
      if (s >= lo && s <= hi) hit = true;
    } else if (static_cast<signed char>(c) == lo) {
      hit = true;
    }
  }
  *end = p;
  return hit != negate;
}

bool Match(const char* p, const char* n, const Rules& r, bool afterStar) {
  while (*p != '\0') {
    if (*p == r.escape) {
      ++p;
      if (*p == '\0') break;
      if (*n != *p) return false;
      ++p;
      ++n;
    } else if (*p == '*') {
      while (*p == '*') ++p;
      for (;;) {
        if (r.fileName && *n == '.') {
          // A star never runs past a dot: the character after the star is
          // taken to be that dot.
          return *p != '\0' && Match(p + 1, n + 1, r, false);
        }
        if (Match(p, n, r, true)) return true;
        if (*n == '\0') return false;
        ++n;
      }
    } else if (*p == '?') {
      if (r.fileName && !afterStar && (*n == '.' || *n == '\0')) {
        ++p;  // matches nothing; the dot stays to be matched
      } else {
        if (*n == '\0') return false;
        n = Utf8next(n);
        ++p;
      }
    } else if (*p == '[') {
      const char* end;
      if (!MatchClass(p + 1, *n, r, &end)) return false;
      p = end;
      ++n;
    } else {
      if (*n != *p) return false;
      ++p;
      ++n;
    }
    afterStar = false;
  }
  return *n == '\0';
}

}  // namespace

SVCAPI uint32_t SvcCheckMatch(uint32_t kind, const char* patterns, const char* name) {
  bool noCase = kind == MATCH_FILE_NAME || kind == MATCH_NO_CASE;
  Rules r{kind == MATCH_FILE_NAME, noCase ? '/' : '\\'};
  if ((noCase ? Utf8icmp(patterns, name) : Utf8cmp(patterns, name)) == 0) return SVC_OK;
  if (*patterns == '\0') return SVC_NO_WILDCARD_MATCH;

  // The whole name takes part, however long.
  std::string folded(name);
  if (r.fileName && folded.find('.') == std::string::npos) folded += '.';
  if (noCase) {
    for (char& c : folded) c = Upper(c);
  }

  char pattern[kMaxPatternBytes + 3];
  const char* p = patterns;
  for (;;) {
    uint32_t len = 0;
    bool hasDot = false;
    while (*p != '\0' && *p != ';') {
      if (*p == r.escape && p[1] != '\0') ++p;
      if (len < kMaxPatternBytes) {
        hasDot = hasDot || *p == '.';
        pattern[len++] = noCase ? Upper(*p) : *p;
      }
      ++p;
    }
    if (r.fileName && !hasDot) {
      pattern[len++] = '.';
      pattern[len++] = '*';
    }
    pattern[len] = '\0';
    if (Match(pattern, folded.c_str(), r, false)) return SVC_OK;
    if (*p == '\0') return SVC_NO_WILDCARD_MATCH;
    ++p;  // the separator
  }
}
