/*
 * Expands by way of UTF-8, the form the machine's own expansion works on, and converts the result
 * back.
 */
#include "platform/expand_environment.h"

#include <string>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/types.h"
#include "platform/utf16_text.h"

namespace platform {

uint32_t ExpandEnvironmentStringsW(const char16_t* text, char16_t* out, uint32_t size) {
  std::string narrow;
  if (!Utf16ToUtf8Text(text, &narrow)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string expanded = Utf8ToUtf16Text(ExpandEnvironmentStrings(narrow));
  const uint32_t needed = uint32_t(expanded.size() + 1);
  // The NUL counts: a result of 4 units needs 5, so size 4 writes nothing and returns 5.
  if (!out || needed > size) return needed;
  expanded.copy(out, expanded.size());
  out[expanded.size()] = u'\0';
  return needed;
}

}  // namespace platform
