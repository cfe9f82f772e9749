// FormatMessageW over the message tables the stand-ins hold: the system's
// (platform/system_message.h) and a loaded system library's
// (platform/module_library.h). Inserts are never expanded.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  FORMAT_MESSAGE_IGNORE_INSERTS = 0x200,
  FORMAT_MESSAGE_FROM_HMODULE = 0x800,
  FORMAT_MESSAGE_FROM_SYSTEM = 0x1000,
};

// Writes the text of code (line ends as written) and its NUL into buffer
// (size units) and returns its length in units. FROM_HMODULE reads the
// table of the library handle in source, FROM_SYSTEM the system's; with
// both the library's comes first. 0 with the thread's last error when no
// table has the code (ERROR_MR_MID_NOT_FOUND, or the library's failure)
// or it does not fit (ERROR_INSUFFICIENT_BUFFER). The language is not
// looked at: every table is English.
uint32_t FormatMessageW(uint32_t flags, HANDLE source, uint32_t code, uint32_t language,
                        char16_t* buffer, uint32_t size, void* arguments);

}  // namespace platform
