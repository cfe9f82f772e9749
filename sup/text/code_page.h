// The ANSI code page conversions to and from UTF-16, as Windows performs
// them for CP_ACP with flags 0. The code page is the emulated machine's
// (platform::AnsiCodePage, 1252 by default); this build has the table of
// 1252 only, and a conversion in any other code page fails. Internal to the
// support library; thread-safe.
#pragma once

#include "sup/core/sup_types.h"

// Converts the terminated src with its terminator into dst (capacity units).
// Returns the units written, terminator included, or 0 when they do not all
// fit or the code page has no table (dst is then undefined). Every byte of
// 1252 has a mapping.
uint32_t CodePageToUtf16(uint32_t codePage, char16_t* dst, const unsigned char* src,
                         uint32_t capacity);
// The same towards the code page; a character without a mapping becomes the
// code page's default character '?'. A surrogate pair is one character.
uint32_t CodePageFromUtf16(uint32_t codePage, unsigned char* dst, const char16_t* src,
                           uint32_t capacity);
