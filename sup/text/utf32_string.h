// The UTF-32 string family: one char32_t unit is one character. Comparisons
// order units as unsigned 32-bit values.
//
// Same operations and contracts as the UTF-8 family (sup/text/utf8_string.h).
#pragma once

#include "sup/core/sup_types.h"

// Declares the operations on zero-terminated char32_t strings: stepping, measuring, copying,
// comparing, searching, changing case and editing in place. The caller owns the arrays that the
// copying, appending and inserting functions write to, while the duplicating functions hand out a
// block that goes back through Utf32free. Because a character fills exactly one unit, character
// counts and unit counts agree, so a result of Utf32len also serves as a unit offset.
SVCAPI uint32_t Utf32chrsize(const char32_t* p);
SVCAPI uint32_t Utf32chrdsp(const char32_t* p);
SVCAPI uint32_t Utf32chrlen();
SVCAPI char32_t* Utf32next(const char32_t* p);
SVCAPI char32_t* Utf32cpy(char32_t* dst, const char32_t* src);
SVCAPI char32_t* Utf32scpy(char32_t* dst, const char32_t* src, uint32_t count);
SVCAPI char32_t* Utf32ncpy(char32_t* dst, const char32_t* src, uint32_t capacity);
SVCAPI uint32_t Utf32len(const char32_t* s);
SVCAPI uint32_t Utf32dsplen(const char32_t* s);
SVCAPI uint32_t Utf32size(const char32_t* s);
SVCAPI uint32_t Utf32bytes(const char32_t* s);
// For a text of two characters Utf32len and Utf32size give 2, Utf32bytes gives 8 and this gives
// 12, as the terminator takes four bytes too.
SVCAPI uint32_t Utf32bytesz(const char32_t* s);
SVCAPI char32_t* Utf32ncat(char32_t* dst, const char32_t* src, uint32_t room);
SVCAPI char32_t* Utf32cat(char32_t* dst, const char32_t* src);
// A unit of 0x80000000 orders after 0x41 here; a signed comparison would put it first.
SVCAPI int32_t Utf32cmp(const char32_t* a, const char32_t* b);
SVCAPI int32_t Utf32icmp(const char32_t* a, const char32_t* b);
SVCAPI int32_t Utf32incmp(const char32_t* a, const char32_t* b, uint32_t count);
SVCAPI int32_t Utf32ncmp(const char32_t* a, const char32_t* b, uint32_t count);
SVCAPI char32_t* Utf32chr(const char32_t* s, uint32_t value);
SVCAPI int32_t Utf32cspn(const char32_t* s, const char32_t* set);
SVCAPI char32_t* Utf32str(const char32_t* s, const char32_t* pattern);
SVCAPI char32_t* Utf32istr(const char32_t* s, const char32_t* pattern);
SVCAPI uint32_t Utf32isalpha(uint32_t unit);
SVCAPI uint32_t Utf32islower(uint32_t unit);
SVCAPI uint32_t Utf32isupper(uint32_t unit);
SVCAPI uint32_t Utf32isdigit(uint32_t unit);
SVCAPI uint32_t Utf32isxdigit(uint32_t unit);
SVCAPI uint32_t Utf32toupper(uint32_t unit);
SVCAPI uint32_t Utf32tolower(uint32_t unit);
SVCAPI char32_t* Utf32upr(char32_t* s);
SVCAPI char32_t* Utf32lwr(char32_t* s);
SVCAPI char32_t* Dbg_Utf32dup(const char* file, uint32_t line, const char32_t* s);
SVCAPI char32_t* Rel_Utf32dup(const char32_t* s);
SVCAPI uint32_t Utf32free(char32_t* s);
SVCAPI char32_t* Utf32index(const char32_t* s, uint32_t count);
SVCAPI char32_t* Utf32ins(char32_t* dst, const char32_t* src);
SVCAPI char32_t* Utf32del(char32_t* s, uint32_t count);
// A macro, so that __FILE__ and __LINE__ name the place of the call.
#define Utf32dup(s) Dbg_Utf32dup(__FILE__, __LINE__, (s))
