// The UTF-16 string family: the text of Windows calls, in char16_t units. A
// character is two units when the first is a high surrogate (0xD800-0xDBFF),
// whatever follows, else one (a lone low surrogate is one character).
// Comparisons order units as unsigned 16-bit values; the classes and Utf16chr
// look at the low 16 bits of the value.
//
// Same operations and contracts as the UTF-8 family (sup/text/utf8_string.h).
#pragma once

#include "sup/core/sup_types.h"

SVCAPI uint32_t Utf16chrsize(const char16_t* p);
SVCAPI uint32_t Utf16chrdsp(const char16_t* p);
SVCAPI uint32_t Utf16chrlen();
SVCAPI char16_t* Utf16next(const char16_t* p);
SVCAPI char16_t* Utf16cpy(char16_t* dst, const char16_t* src);
SVCAPI char16_t* Utf16scpy(char16_t* dst, const char16_t* src, uint32_t count);
SVCAPI char16_t* Utf16ncpy(char16_t* dst, const char16_t* src, uint32_t capacity);
SVCAPI uint32_t Utf16len(const char16_t* s);
SVCAPI uint32_t Utf16dsplen(const char16_t* s);
SVCAPI uint32_t Utf16size(const char16_t* s);
SVCAPI uint32_t Utf16bytes(const char16_t* s);
SVCAPI uint32_t Utf16bytesz(const char16_t* s);
SVCAPI char16_t* Utf16ncat(char16_t* dst, const char16_t* src, uint32_t room);
SVCAPI char16_t* Utf16cat(char16_t* dst, const char16_t* src);
SVCAPI int32_t Utf16cmp(const char16_t* a, const char16_t* b);
SVCAPI int32_t Utf16icmp(const char16_t* a, const char16_t* b);
SVCAPI int32_t Utf16incmp(const char16_t* a, const char16_t* b, uint32_t count);
SVCAPI int32_t Utf16ncmp(const char16_t* a, const char16_t* b, uint32_t count);
SVCAPI char16_t* Utf16chr(const char16_t* s, uint32_t value);
SVCAPI int32_t Utf16cspn(const char16_t* s, const char16_t* set);
SVCAPI char16_t* Utf16str(const char16_t* s, const char16_t* pattern);
SVCAPI char16_t* Utf16istr(const char16_t* s, const char16_t* pattern);
SVCAPI uint32_t Utf16isalpha(uint32_t unit);
SVCAPI uint32_t Utf16islower(uint32_t unit);
SVCAPI uint32_t Utf16isupper(uint32_t unit);
SVCAPI uint32_t Utf16isdigit(uint32_t unit);
SVCAPI uint32_t Utf16isxdigit(uint32_t unit);
SVCAPI uint32_t Utf16toupper(uint32_t unit);
SVCAPI uint32_t Utf16tolower(uint32_t unit);
SVCAPI char16_t* Utf16upr(char16_t* s);
SVCAPI char16_t* Utf16lwr(char16_t* s);
SVCAPI char16_t* Dbg_Utf16dup(const char* file, uint32_t line, const char16_t* s);
SVCAPI char16_t* Rel_Utf16dup(const char16_t* s);
SVCAPI uint32_t Utf16free(char16_t* s);
SVCAPI char16_t* Utf16index(const char16_t* s, uint32_t count);
SVCAPI char16_t* Utf16ins(char16_t* dst, const char16_t* src);
SVCAPI char16_t* Utf16del(char16_t* s, uint32_t count);
#define Utf16dup(s) Dbg_Utf16dup(__FILE__, __LINE__, (s))
