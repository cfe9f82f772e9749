// COM strings of the emulated machine: NUL-terminated UTF-16 text that the
// receiver frees with SysFreeString. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

typedef char16_t* BSTR;

// A copy of the text; null for null text or when memory runs out.
BSTR SysAllocString(const char16_t* text);
// The UTF-16 form of UTF-8 text.
BSTR SysAllocStringUtf8(const std::string& text);
// Null is allowed.
void SysFreeString(BSTR text);
// Strings allocated and not yet freed, for tests.
uint32_t LiveSysStrings();

}  // namespace platform
