// The five string families of the function layer: UTF-8 (the program's own
// text), UTF-16 (Windows calls), UTF-32, single-byte and ANSI code page.
#pragma once

#include "sup/mbcs_string.h"
#include "sup/sbcs_string.h"
#include "sup/utf16_string.h"
#include "sup/utf32_string.h"
#include "sup/utf8_string.h"
