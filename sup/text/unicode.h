// Conversions between the encodings of the string families. Text is UTF-8
// inside the program and UTF-16 only at a Windows call.
//
// Two kinds live side by side. The character conversions and the string
// conversions built on them (Utf8ToUtf32, Utf32ToUtf8, Utf16ToUtf32,
// Utf32ToUtf16) do not validate: they decode the old UTF-8 forms of up to
// six bytes and encode 32-bit values of any size. Utf8ToUtf16, Utf16ToUtf8
// and Utf8Valid validate strictly (RFC 3629).
//
// Every string conversion takes (destination, source, capacity) and returns
// the destination. Capacity is the destination's size in its own units,
// terminator included, and is never exceeded; the output is terminated
// except where a conversion returns null. Capacity 0 writes nothing.
//
// Buffer sizing that always holds the whole text: a UTF-16 copy of a UTF-8
// string gets Utf8len(text) * 4 + 4 bytes, a UTF-8 copy of a UTF-16 string
// Utf16len(text) * 7 + 7 bytes. Callers that must report UTF-8 which cannot
// become UTF-16 use status 12019 (SVC_BAD_UTF8). Thread-safe.
#pragma once

#include "sup/core/sup_types.h"

// One character from src into dst; room is dst's free space in its units.

// Decodes one character without validation; null when room is 0.
SVCAPI char32_t* Utf8ToUtf32Char(char32_t* dst, const char* src, uint32_t room);
// Encodes *value in 1 to 7 bytes without a terminator; null (nothing
// written) when the form needs more than room bytes.
SVCAPI char* Utf32ToUtf8Char(char* dst, const char32_t* value, uint32_t room);
// A high surrogate is joined with the next unit, whatever it is; room is not
// looked at.
SVCAPI char32_t* Utf16ToUtf32Char(char32_t* dst, const char16_t* src, uint32_t room);
// Values below 0x10000 give one unit; larger ones a pair, which needs room 2
// (else null).
SVCAPI char16_t* Utf32ToUtf16Char(char16_t* dst, const char32_t* value, uint32_t room);
// Null when room is 0 or the character does not fit.
SVCAPI char16_t* Utf8ToUtf16Char(char16_t* dst, const char* src, uint32_t room);
SVCAPI char* Utf16ToUtf8Char(char* dst, const char16_t* src, uint32_t room);

// String conversions without validation: they stop at the first character
// that does not fit and terminate what they have.
SVCAPI char32_t* Utf8ToUtf32(char32_t* dst, const char* src, uint32_t capacity);
SVCAPI char* Utf32ToUtf8(char* dst, const char32_t* src, uint32_t capacity);
SVCAPI char32_t* Utf16ToUtf32(char32_t* dst, const char16_t* src, uint32_t capacity);
SVCAPI char16_t* Utf32ToUtf16(char16_t* dst, const char32_t* src, uint32_t capacity);

// Validating conversions. Both stop before a character that would not fit
// (a surrogate pair is never split) and terminate the text.
// Invalid UTF-8 gives null, nothing traced; dst then holds the units
// converted before the error, terminated.
SVCAPI char16_t* Utf8ToUtf16(char16_t* dst, const char* src, uint32_t capacity);
// An unpaired surrogate gives null and the CRITICAL trace line "Unable to
// convert UTF-16 to UTF-8: Invalid UTF-16"; dst then holds the text
// converted before it, terminated.
SVCAPI char* Utf16ToUtf8(char* dst, const char16_t* src, uint32_t capacity);
// 1 when the whole string is valid UTF-8 by RFC 3629, else 0.
SVCAPI uint32_t Utf8Valid(const char* s);

// Single-byte text: a byte is the unit of the same value. Towards single
// bytes every unit from 0x80 (surrogates included) becomes '#'.
SVCAPI char16_t* SbcsToUtf16(char16_t* dst, const unsigned char* src, uint32_t capacity);
SVCAPI unsigned char* Utf16ToSbcs(unsigned char* dst, const char16_t* src, uint32_t capacity);
// ANSI code page text (sup/text/code_page.h). When the whole text and its
// terminator do not fit, dst becomes the empty string: these two never
// truncate. Characters the code page lacks become its default character.
SVCAPI char16_t* MbcsToUtf16(char16_t* dst, const unsigned char* src, uint32_t capacity);
SVCAPI unsigned char* Utf16ToMbcs(unsigned char* dst, const char16_t* src, uint32_t capacity);
// Through UTF-16 (2 * capacity units). Invalid UTF-8 converts the valid text
// in front of the error.
SVCAPI unsigned char* SbcsToMbcs(unsigned char* dst, const unsigned char* src, uint32_t capacity);
SVCAPI unsigned char* MbcsToSbcs(unsigned char* dst, const unsigned char* src, uint32_t capacity);
SVCAPI unsigned char* Utf8ToSbcs(unsigned char* dst, const char* src, uint32_t capacity);
SVCAPI unsigned char* Utf8ToMbcs(unsigned char* dst, const char* src, uint32_t capacity);
SVCAPI char* SbcsToUtf8(char* dst, const unsigned char* src, uint32_t capacity);
SVCAPI char* MbcsToUtf8(char* dst, const unsigned char* src, uint32_t capacity);
