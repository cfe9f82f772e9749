// The UTF-8 string family: the program's internal text. Every function works
// on caller-owned, zero-terminated arrays and allocates nothing, except the
// duplicating functions (tracked memory, description "Sup: Dup String").
//
// A character is 1 to 6 bytes, its length read from the lead byte alone
// (0xC0-0xDF 2, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5, 0xFC-0xFD 6, every
// other byte 1); nothing is validated (see Utf8Valid in sup/text/unicode.h).
// Stepping, counting and copying stop at the terminator even when a lead
// byte announces more bytes than stand before it.
//
// Terms: len counts characters, dsplen display columns, size units without
// the terminator, bytes without and bytesz with the terminator. Comparisons
// return -1, 0 or 1 and order bytes as signed 8-bit values. Case folding
// touches 'A'-'Z' / 'a'-'z' only. Pointers are not checked for null except
// by Utf8bytes, Utf8bytesz and Utf8free. Thread-safe: no shared state.
//
// The other families (sup/text/utf16_string.h, sup/text/utf32_string.h,
// sup/text/sbcs_string.h, sup/text/mbcs_string.h) export the same operations with the
// same contracts on their own code units.
#pragma once

#include "sup/core/sup_types.h"

// Units in the character at p (by the lead byte; the terminator is 1).
SVCAPI uint32_t Utf8chrsize(const char* p);
// Display columns of the character at p: 1, or 2 for East Asian wide ones.
SVCAPI uint32_t Utf8chrdsp(const char* p);
// Characters in one character: always 1.
SVCAPI uint32_t Utf8chrlen();
// The character after p (never past the terminator).
SVCAPI char* Utf8next(const char* p);

// Copies src with its terminator; returns dst.
SVCAPI char* Utf8cpy(char* dst, const char* src);
// Copies at most count - 1 characters and the terminator; count 1 writes only
// the terminator; count 0 writes nothing and returns null.
SVCAPI char* Utf8scpy(char* dst, const char* src, uint32_t count);
// capacity = units of dst, terminator included: copies the whole characters
// that fit in capacity - 1 units, then the terminator; capacity 0 writes
// nothing. Returns dst.
SVCAPI char* Utf8ncpy(char* dst, const char* src, uint32_t capacity);

SVCAPI uint32_t Utf8len(const char* s);
SVCAPI uint32_t Utf8dsplen(const char* s);
// s must not be null.
SVCAPI uint32_t Utf8size(const char* s);
// Null gives 0.
SVCAPI uint32_t Utf8bytes(const char* s);
// Null gives the terminator's size.
SVCAPI uint32_t Utf8bytesz(const char* s);

// room = units that may be written after dst's text, terminator included:
// appends the whole characters of src that fit in room - 1 units, then the
// terminator; room 0 writes nothing. Returns dst.
SVCAPI char* Utf8ncat(char* dst, const char* src, uint32_t room);
// Appends src with its terminator; returns dst.
SVCAPI char* Utf8cat(char* dst, const char* src);

// Unit by unit to the first difference or a's terminator.
SVCAPI int32_t Utf8cmp(const char* a, const char* b);
// As Utf8cmp with 'A'-'Z' folded to lower case.
SVCAPI int32_t Utf8icmp(const char* a, const char* b);
// As Utf8icmp over at most count units; 0 when count units matched.
SVCAPI int32_t Utf8incmp(const char* a, const char* b, uint32_t count);
// As Utf8cmp over at most count characters of a; 0 when they matched.
SVCAPI int32_t Utf8ncmp(const char* a, const char* b, uint32_t count);

// The first character whose first unit equals value (low byte); value 0
// gives the terminator; null when there is none.
SVCAPI char* Utf8chr(const char* s, uint32_t value);
// Offset in units of the first character of s equal to some character of
// set; -1 when there is none, for an empty s and for an empty set.
SVCAPI int32_t Utf8cspn(const char* s, const char* set);
// The first character position of s where pattern follows; an empty pattern
// gives s when s is not empty; null otherwise.
SVCAPI char* Utf8str(const char* s, const char* pattern);
// As Utf8str with the folding of Utf8icmp.
SVCAPI char* Utf8istr(const char* s, const char* pattern);

// ASCII classes of the unit's low byte: 1 or 0.
SVCAPI uint32_t Utf8isalpha(uint32_t unit);
SVCAPI uint32_t Utf8islower(uint32_t unit);
SVCAPI uint32_t Utf8isupper(uint32_t unit);
SVCAPI uint32_t Utf8isdigit(uint32_t unit);
SVCAPI uint32_t Utf8isxdigit(uint32_t unit);
// ASCII letters changed by 32; every other value unchanged.
SVCAPI uint32_t Utf8toupper(uint32_t unit);
SVCAPI uint32_t Utf8tolower(uint32_t unit);
// Utf8toupper / Utf8tolower on the first unit of each character, in place.
SVCAPI char* Utf8upr(char* s);
SVCAPI char* Utf8lwr(char* s);

// A copy of s in a tracked block of Utf8bytesz(s) bytes; null when the
// allocation fails. Release it with Utf8free.
SVCAPI char* Dbg_Utf8dup(const char* file, uint32_t line, const char* s);
SVCAPI char* Rel_Utf8dup(const char* s);
// Releases a string of the duplicating functions; null is ignored. 0.
SVCAPI uint32_t Utf8free(char* s);

// Character number count of s (from 0), or its terminator when s is shorter.
SVCAPI char* Utf8index(const char* s, uint32_t count);
// Inserts src's text in front of dst's text (dst must have room); returns dst.
SVCAPI char* Utf8ins(char* dst, const char* src);
// Removes the first count characters of s in place; returns s.
SVCAPI char* Utf8del(char* s, uint32_t count);

#define Utf8dup(s) Dbg_Utf8dup(__FILE__, __LINE__, (s))
