// The single-byte string family: one byte is one character whose value is
// its code point (0x00-0xFF). Comparisons order bytes as unsigned values;
// display width is always 1.
//
// Same operations and contracts as the UTF-8 family (sup/text/utf8_string.h).
#pragma once

#include "sup/core/sup_types.h"

SVCAPI uint32_t Sbcschrsize(const unsigned char* p);
SVCAPI uint32_t Sbcschrdsp(const unsigned char* p);
SVCAPI uint32_t Sbcschrlen();
SVCAPI unsigned char* Sbcsnext(const unsigned char* p);
SVCAPI unsigned char* Sbcscpy(unsigned char* dst, const unsigned char* src);
// count includes the terminator: with 4, "abcdef" is stored as "abc". A count of 0 writes nothing
// and returns null.
SVCAPI unsigned char* Sbcsscpy(unsigned char* dst, const unsigned char* src, uint32_t count);
SVCAPI unsigned char* Sbcsncpy(unsigned char* dst, const unsigned char* src, uint32_t capacity);
SVCAPI uint32_t Sbcslen(const unsigned char* s);
SVCAPI uint32_t Sbcsdsplen(const unsigned char* s);
SVCAPI uint32_t Sbcssize(const unsigned char* s);
SVCAPI uint32_t Sbcsbytes(const unsigned char* s);
SVCAPI uint32_t Sbcsbytesz(const unsigned char* s);
// room is measured from dst's present terminator, not from its start: with "ab" in an 8-byte
// buffer it is 6, which lets five more bytes in.
SVCAPI unsigned char* Sbcsncat(unsigned char* dst, const unsigned char* src, uint32_t room);
SVCAPI unsigned char* Sbcscat(unsigned char* dst, const unsigned char* src);
SVCAPI int32_t Sbcscmp(const unsigned char* a, const unsigned char* b);
// Only A-Z are folded, to lower case, so '_' (0x5F) sorts before 'A', which is compared as 0x61.
SVCAPI int32_t Sbcsicmp(const unsigned char* a, const unsigned char* b);
SVCAPI int32_t Sbcsincmp(const unsigned char* a, const unsigned char* b, uint32_t count);
SVCAPI int32_t Sbcsncmp(const unsigned char* a, const unsigned char* b, uint32_t count);
// Only the low 8 bits of value count, so 0x141 finds 'A'; 0 finds the terminator.
SVCAPI unsigned char* Sbcschr(const unsigned char* s, uint32_t value);
// Gives the offset of the first byte of s that is in set, or -1, not the length, when there is
// none.
SVCAPI int32_t Sbcscspn(const unsigned char* s, const unsigned char* set);
// An empty pattern matches at s, but gives null when s is empty as well.
SVCAPI unsigned char* Sbcsstr(const unsigned char* s, const unsigned char* pattern);
SVCAPI unsigned char* Sbcsistr(const unsigned char* s, const unsigned char* pattern);
SVCAPI uint32_t Sbcsisalpha(uint32_t unit);
SVCAPI uint32_t Sbcsislower(uint32_t unit);
SVCAPI uint32_t Sbcsisupper(uint32_t unit);
SVCAPI uint32_t Sbcsisdigit(uint32_t unit);
SVCAPI uint32_t Sbcsisxdigit(uint32_t unit);
SVCAPI uint32_t Sbcstoupper(uint32_t unit);
SVCAPI uint32_t Sbcstolower(uint32_t unit);
SVCAPI unsigned char* Sbcsupr(unsigned char* s);
SVCAPI unsigned char* Sbcslwr(unsigned char* s);
SVCAPI unsigned char* Dbg_Sbcsdup(const char* file, uint32_t line, const unsigned char* s);
SVCAPI unsigned char* Rel_Sbcsdup(const unsigned char* s);
SVCAPI uint32_t Sbcsfree(unsigned char* s);
SVCAPI unsigned char* Sbcsindex(const unsigned char* s, uint32_t count);
// dst needs room for both texts, and src must not overlap it: dst's text is shifted right before
// src is copied in.
SVCAPI unsigned char* Sbcsins(unsigned char* dst, const unsigned char* src);
SVCAPI unsigned char* Sbcsdel(unsigned char* s, uint32_t count);
#define Sbcsdup(s) Dbg_Sbcsdup(__FILE__, __LINE__, (s))
