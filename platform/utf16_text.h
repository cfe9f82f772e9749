// UTF-16 text of the Windows-shaped entry points as UTF-8.
#pragma once

#include <utf8.h>

#include <iterator>
#include <string>

namespace platform {

// False for a null text or one that is not valid UTF-16.
inline bool Utf16ToUtf8Text(const char16_t* text, std::string* out) {
  if (!text) return false;
  std::u16string wide(text);
  try {
    out->clear();
    utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(*out));
    return true;
  } catch (const utf8::exception&) {
    return false;
  }
}

}  // namespace platform
