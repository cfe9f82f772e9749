// The system's message table: the English text of a Win32 error code, as
// the system formats it (a sentence ended by a carriage return and a line
// feed).
#pragma once

#include <cstdint>

namespace platform {

// Writes the text of code, terminated, into buffer (size characters) and
// returns its length in characters. 0 and an empty buffer (when size > 0)
// when the table has no text for the code or it does not fit.
uint32_t FormatSystemMessage(uint32_t code, char16_t* buffer, uint32_t size);

}  // namespace platform
