// String and format utilities of the function layer: in-place shifts,
// display texts of sizes and rates, id and variant comparison, menu
// ampersands, base64 and hexadecimal, comma-separated string arrays,
// version strings and line-end conversion of text files. Texts are UTF-8;
// output sizes count the terminator. No shared state: every function may be
// called from any thread on its own buffers.
#pragma once

#include "sup/core/sup_types.h"

// Moves string (with its terminator) count bytes to the right; the first
// count bytes keep their content. The caller provides the room. Returns
// count, or 0 for a null or empty string.
SVCAPI uint32_t SvcShiftStringRight(uint32_t count, char* string);
// Removes the first count bytes (all of them when count exceeds the
// length). Returns count, or 0 for a null or empty string.
SVCAPI uint32_t SvcShiftStringLeft(uint32_t count, char* string);

// Display text of a byte count: bytes up to 10000, then KiB (rounded up),
// MiB from 1025 KiB, GiB above 1000000000 bytes, worded by the catalogue
// messages of group 40; flag != 0 chooses the second set of words. The text
// is cut to size bytes, whole characters. 0.
SVCAPI uint32_t SvcGetSizeStringFromQwordEx(const _tagQword* bytes, uint32_t size, char* output,
                                            uint32_t flag);
SVCAPI uint32_t SvcGetSizeStringFromQword(const _tagQword* bytes, uint32_t size, char* output);
// The same units for a rate of bytes per second / per minute. 0.
SVCAPI uint32_t SvcGetPerSecRateStringFromQword(const _tagQword* bytes, uint32_t size,
                                                char* output);
SVCAPI uint32_t SvcGetPerMinRateStringFromQword(const _tagQword* bytes, uint32_t size,
                                                char* output);

// -1, 0 or 1: the order of the first differing byte of two 16-byte ids.
SVCAPI int32_t SvcCompareInsId(const void* a, const void* b);
// -1, 0 or 1 by the value of two records of the same type code; records of
// different or unknown types give 1.
SVCAPI int32_t SvcCompareVariant(const _tagVariant* a, const _tagVariant* b);

// Removes every '&' in place. 0.
SVCAPI uint32_t SvcRemoveAmpersands(char* string);

// Standard base64 (padding '=', no line breaks) of length bytes. The count
// of characters written, or 0xFFFFFFFF when they and the terminator do not
// fit in size.
SVCAPI uint32_t SvcConvertTextToBase64(const void* source, uint32_t length, char* output,
                                       uint32_t size);
// *result: a new tracked block ("Active: Hex string conversion buffer")
// holding two lower-case hexadecimal digits per byte and a terminator; the
// caller releases it. Length 0 gives an empty text. The allocator's status
// on failure (*result null).
SVCAPI uint32_t SvcConvertToHexString(uint32_t length, const void* bytes, char** result);

// Joins count strings with ','; a value holding ';', '"' or ',' is enclosed
// in double quotes with each quote doubled, so that SvcParseStringArray
// gives the values back. Cut to size - 1 bytes, always terminated. 0.
SVCAPI uint32_t SvcFormatStringArray(uint32_t count, const char* const* strings, uint32_t size,
                                     char* output);
// Splits a string-array text in place into at most capacity values (blanks
// around unquoted values trimmed; ';' ends the list) and stores their count.
// 36 for an unclosed quote (the values before it are stored) or a null
// argument.
SVCAPI uint32_t SvcParseStringArray(char* text, uint32_t capacity, uint32_t* count, char** values);

// Reads "a.b.c.d" into the four numbers. 200 when the first is 0 or a part
// is missing (the numbers read before are stored).
SVCAPI uint32_t SvcParseVersionString(const char* text, uint32_t* a, uint32_t* b, uint32_t* c,
                                      uint32_t* d);

// Line-end types of SvcConvertFileFormat; any other value removes them.
enum : uint32_t { SVC_LINE_END_CRLF = 0, SVC_LINE_END_CR = 1, SVC_LINE_END_LF = 2 };
// Rewrites the text file index + path with one kind of line end (CR LF, a
// lone CR and a lone LF each count as one); the text ends at a Ctrl-Z. The
// first failing step's status (file API, memory).
SVCAPI uint32_t SvcConvertFileFormat(uint32_t index, const char* path, uint32_t type);
