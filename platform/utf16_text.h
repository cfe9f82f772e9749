// UTF-16 text of the Windows-shaped entry points as UTF-8.
#pragma once

#include <utf8.h>

#include <cstdint>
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

// UTF-16 of UTF-8 text; invalid sequences become U+FFFD.
inline std::u16string Utf8ToUtf16Text(const std::string& text) {
  std::string valid;
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
  std::u16string out;
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

// Copies text with its NUL into out when *length (units) can take it:
// *length becomes its units without the NUL. Otherwise out is left alone,
// *length becomes the units needed with the NUL, and the result is false.
inline bool PutUtf16Text(const std::string& text, char16_t* out, uint32_t* length) {
  const std::u16string wide = Utf8ToUtf16Text(text);
  const bool fits = out && *length > wide.size();
  if (fits) {
    wide.copy(out, wide.size());
    out[wide.size()] = u'\0';
  }
  *length = uint32_t(fits ? wide.size() : wide.size() + 1);
  return fits;
}

}  // namespace platform
