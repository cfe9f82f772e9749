/*
 * Looks the code up in the library's table first and in the system's only if that gave nothing,
 * then copies the text to the caller. The buffer is emptied before the lookup, so a failed lookup
 * or a text that is too long leaves an empty string.
 */
#include "platform/format_message.h"

#include <string>
#include <vector>

#include "platform/host_error.h"
#include "platform/module_library.h"
#include "platform/system_message.h"

namespace platform {

uint32_t FormatMessageW(uint32_t flags, HANDLE source, uint32_t code, uint32_t, char16_t* buffer,
                        uint32_t size, void*) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = u'\0';
  std::u16string text;
  // Stays the answer when flags name no table.
  uint32_t error = ERROR_MR_MID_NOT_FOUND;
  if (flags & FORMAT_MESSAGE_FROM_HMODULE) error = FormatModuleMessage(source, code, &text);
  if (error != ERROR_SUCCESS && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    // The system's texts are short: a line or two.
    std::vector<char16_t> system(1024);
    if (FormatSystemMessage(code, system.data(), static_cast<uint32_t>(system.size())) > 0) {
      text = system.data();
      error = ERROR_SUCCESS;
    }
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  // The NUL takes a unit too: a text of 9 units needs a size of 10.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return static_cast<uint32_t>(text.size());
}

}  // namespace platform
