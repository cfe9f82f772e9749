/*
 * Looks up the text of an error code, first in the caller's message library and then in the
 * system's table, and converts it to UTF-8 for the caller's buffer. A library that fails to load
 * or lacks the code only leads to the fallback.
 */
#include "sup/winext/win_ext_message.h"

#include <string>

#include "platform/module_library.h"
#include "platform/system_message.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_library.h"

namespace {

// The system's longest texts are well below this.
const uint32_t kSystemTextUnits = 1024;

bool SystemText(uint32_t code, std::u16string* text) {
  char16_t buffer[kSystemTextUnits];
  if (platform::FormatSystemMessage(code, buffer, kSystemTextUnits) == 0) return false;
  *text = buffer;
  return true;
}

}  // namespace

uint32_t SvcExtGetOsErrorMessage(uint32_t code, const char* library, uint32_t size, char* out) {
  if (out && size > 0) *out = '\0';
  try {
    std::u16string text;
    bool found = false;
    if (library && *library) {
      HANDLE module = nullptr;
      if (SvcExtLoadLibrary(MODULE, library, &module) == SVC_OK) {
        found = platform::FormatModuleMessage(module, code, &text) == ERROR_SUCCESS;
        // The text is already in our own string, so the library can go.
        platform::FreeLibrary(module);
      }
    }
    if (!found) found = SystemText(code, &text);
    if (!found) return SVC_NOT_FOUND;
    if (out && size > 0) {
      for (char16_t& c : text)
        if (c == u'\r' || c == u'\n') c = u' ';
      Utf16ToUtf8(out, text.c_str(), size);
    }
    return SVC_OK;
  } catch (...) {
    // Building the strings may throw, and no exception may leave this function.
    return SVC_OUT_OF_MEMORY;
  }
}
