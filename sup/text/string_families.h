// The five string families of the function layer: UTF-8 (the program's own
// text), UTF-16 (Windows calls), UTF-32, single-byte and ANSI code page.
#pragma once

#include "sup/text/mbcs_string.h"
#include "sup/text/sbcs_string.h"
#include "sup/text/utf16_string.h"
#include "sup/text/utf32_string.h"
#include "sup/text/utf8_string.h"
