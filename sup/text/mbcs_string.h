// The ANSI code page string family. The family steps by single bytes: it
// does not recognise double-byte characters of the code page; only the
// conversions (sup/text/unicode.h) know the code page. Comparisons order bytes as
// unsigned values; display width is always 1.
//
// Same operations and contracts as the UTF-8 family (sup/text/utf8_string.h).
#pragma once

#include "sup/core/sup_types.h"

// Declares string operations on unsigned char text in which a character is one byte. Counts, steps
// and positions are therefore byte counts, and a double-byte character is handled as two separate
// units. Code that needs whole characters of such a code page has to convert the text first.
SVCAPI uint32_t Mbcschrsize(const unsigned char* p);
SVCAPI uint32_t Mbcschrdsp(const unsigned char* p);
SVCAPI uint32_t Mbcschrlen();
// Takes a const pointer and returns a writable one, so the caller must remember whether the text
// may be modified.
SVCAPI unsigned char* Mbcsnext(const unsigned char* p);
SVCAPI unsigned char* Mbcscpy(unsigned char* dst, const unsigned char* src);
SVCAPI unsigned char* Mbcsscpy(unsigned char* dst, const unsigned char* src, uint32_t count);
SVCAPI unsigned char* Mbcsncpy(unsigned char* dst, const unsigned char* src, uint32_t capacity);
SVCAPI uint32_t Mbcslen(const unsigned char* s);
SVCAPI uint32_t Mbcsdsplen(const unsigned char* s);
SVCAPI uint32_t Mbcssize(const unsigned char* s);
SVCAPI uint32_t Mbcsbytes(const unsigned char* s);
SVCAPI uint32_t Mbcsbytesz(const unsigned char* s);
SVCAPI unsigned char* Mbcsncat(unsigned char* dst, const unsigned char* src, uint32_t room);
SVCAPI unsigned char* Mbcscat(unsigned char* dst, const unsigned char* src);
// With unsigned ordering 0x80 sorts after 0x7F; comparing as signed char would reverse them.
SVCAPI int32_t Mbcscmp(const unsigned char* a, const unsigned char* b);
SVCAPI int32_t Mbcsicmp(const unsigned char* a, const unsigned char* b);
SVCAPI int32_t Mbcsincmp(const unsigned char* a, const unsigned char* b, uint32_t count);
SVCAPI int32_t Mbcsncmp(const unsigned char* a, const unsigned char* b, uint32_t count);
// Can match the second byte of a double-byte character: searching for 0x5C hits inside the
// Shift-JIS pair 0x83 0x5C.
SVCAPI unsigned char* Mbcschr(const unsigned char* s, uint32_t value);
SVCAPI int32_t Mbcscspn(const unsigned char* s, const unsigned char* set);
SVCAPI unsigned char* Mbcsstr(const unsigned char* s, const unsigned char* pattern);
SVCAPI unsigned char* Mbcsistr(const unsigned char* s, const unsigned char* pattern);
SVCAPI uint32_t Mbcsisalpha(uint32_t unit);
SVCAPI uint32_t Mbcsislower(uint32_t unit);
SVCAPI uint32_t Mbcsisupper(uint32_t unit);
SVCAPI uint32_t Mbcsisdigit(uint32_t unit);
SVCAPI uint32_t Mbcsisxdigit(uint32_t unit);
SVCAPI uint32_t Mbcstoupper(uint32_t unit);
SVCAPI uint32_t Mbcstolower(uint32_t unit);
SVCAPI unsigned char* Mbcsupr(unsigned char* s);
SVCAPI unsigned char* Mbcslwr(unsigned char* s);
SVCAPI unsigned char* Dbg_Mbcsdup(const char* file, uint32_t line, const unsigned char* s);
SVCAPI unsigned char* Rel_Mbcsdup(const unsigned char* s);
SVCAPI uint32_t Mbcsfree(unsigned char* s);
SVCAPI unsigned char* Mbcsindex(const unsigned char* s, uint32_t count);
SVCAPI unsigned char* Mbcsins(unsigned char* dst, const unsigned char* src);
// A count that ends between the two bytes of a double-byte character splits it.
SVCAPI unsigned char* Mbcsdel(unsigned char* s, uint32_t count);
// A macro, so that __FILE__ and __LINE__ name the place of the call; the argument is evaluated
// once.
#define Mbcsdup(s) Dbg_Mbcsdup(__FILE__, __LINE__, (s))
