// Number functions of the function layer: parsing of numbers and of the
// system's GUID text, alignment, byte swapping and random values.
#pragma once

#include "sup/core/sup_types.h"

// Parses an unsigned decimal number, or hexadecimal after an "x" ("0x1F",
// "x1F"), after leading blanks and tabs; stops at the first other character;
// no sign, wraps modulo 2^32. Returns 0 always (0 for an empty text).
SVCAPI uint32_t SvcParseDword(const char* text, uint32_t* value);

// Parses "{XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX}" (the four words in memory
// order), blanks and tabs around it allowed. Returns 0, or 36 when the text is
// not in that form (*guid then holds the words parsed before the fault).
SVCAPI uint32_t SvcParseGuid(const char* text, _tagGuid* guid);

// Rounds *value up to a multiple of alignment (a power of two; 0 leaves it).
// Return 0.
SVCAPI uint32_t SvcAlignN(uint32_t alignment, uint32_t* value);
SVCAPI uint32_t SvcAlign32(uint32_t* value);  // multiple of 4
SVCAPI uint32_t SvcAlign64(uint32_t* value);  // multiple of 8

SVCAPI uint16_t SvcSwapWord(uint16_t value);
SVCAPI uint32_t SvcSwapDword(uint32_t value);

// A 32-bit random value from a generator seeded once per process from the
// operating system's random source. Thread-safe. Returns 0.
SVCAPI uint32_t SvcGetRandomValue(uint32_t* value);
SVCAPI uint16_t SvcGetRandomValue_Word();
