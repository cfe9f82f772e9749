// UTF-16 text of the Windows-shaped entry points as UTF-8.
#pragma once

#include <utf8.h>

#include <iterator>
#include <string>

namespace platform {

// The given number of UTF-16 units; false when they are not valid UTF-16.
inline bool Utf16ToUtf8Text(const char16_t* text, size_t units, std::string* out) {
  try {
    out->clear();
    utf8::utf16to8(text, text + units, std::back_inserter(*out));
    return true;
  } catch (const utf8::exception&) {
    return false;
  }
}

// A terminated text; false for a null text or one that is not valid UTF-16.
inline bool Utf16ToUtf8Text(const char16_t* text, std::string* out) {
  if (!text) return false;
  return Utf16ToUtf8Text(text, std::char_traits<char16_t>::length(text), out);
}

}  // namespace platform
