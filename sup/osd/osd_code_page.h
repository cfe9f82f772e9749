// Operating-system layer of the ANSI code page conversions.
#pragma once

#include "sup/core/sup_types.h"

// Converts the terminated text with its terminator into out (size units of
// out). 0, or 36 with out empty when it does not fit or the machine's code
// page has no table.
SVCAPI uint32_t OsdUtf16ToMbcs(unsigned char* out, const char16_t* text, uint32_t size);
SVCAPI uint32_t OsdMbcsToUtf16(char16_t* out, const unsigned char* text, uint32_t size);
