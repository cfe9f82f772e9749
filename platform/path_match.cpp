/*
 * Matches names against wildcard patterns with a scan that goes back only to the latest star, so
 * one pattern needs neither recursion nor a buffer. The list form converts both texts to UTF-8,
 * cuts the list at semicolons and tries the pieces in turn until one matches.
 */
#include "platform/path_match.h"

#include <cctype>
#include <string>

#include "platform/utf16_text.h"

namespace platform {

bool WildcardMatch(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                std::tolower(static_cast<unsigned char>(*name)))) {
      // "?" takes one whole UTF-8 character.
      if (*pattern == '?')
        while ((static_cast<unsigned char>(name[1]) & 0xC0) == 0x80) ++name;
      ++pattern;
      ++name;
    } else if (star) {
      // The latest star takes one more byte and the rest of the pattern is tried again: *ab
      // against aab fails at the second a, then matches from there.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool PathMatchSpecW(const char16_t* file, const char16_t* spec) {
  std::string name;
  std::string list;
  if (!Utf16ToUtf8Text(file, &name) || !Utf16ToUtf8Text(spec, &list)) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    size_t first = start;
    while (first < end && list[first] == ' ') ++first;
    if (first < end && WildcardMatch(list.substr(first, end - first).c_str(), name.c_str()))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace platform
