// The library's own printf engine. It is not the C library's printf:
//   - sizes: `l` 32-bit (no effect), `n` 16-bit, `w` 64-bit (or double for %f);
//     callers pass uint32_t for %lu/%lx and uint64_t for %wu/%wx.
//   - %d and %u print unsigned; only %i is signed.
//   - %x, %X print all 8 (with w, 16) digits; %p takes a pointer and prints
//     all 16 digits.
//   - %f is single precision unless written %wf.
//   - extra conversions: %t (table column), %g (pointer to _tagGuid),
//     %h (64-bit typed handle), %a (pointer to _tagSYSADR), %e (status code
//     with its text); flag `!` consumes an argument and prints nothing.
//   - "%2:s" takes argument 2 explicitly.
// Widths, precisions and truncation count UTF-8 characters and never split
// one. At most 32 segments and 32 arguments; the rest of a longer format is
// dropped. Thread-safe; allocates nothing.
#pragma once

#include <cstdarg>

#include "sup/core/sup_types.h"

// Every form returns the bytes the complete output needs, terminator
// included, also when the output was cut short.

// Writes at most size - 1 bytes of whole characters and a terminator
// (nothing at all when size is 0 or buffer is null).
SVCAPI uint32_t Txtsnprintf(char* buffer, uint32_t size, const char* format, ...);
SVCAPI uint32_t Txtvsnprintf(char* buffer, uint32_t size, const char* format, va_list args);

// Unbounded: the caller guarantees the room. Prefer the bounded forms.
SVCAPI uint32_t Txtsprintf(char* buffer, const char* format, ...);
SVCAPI uint32_t Txtvsprintf(char* buffer, const char* format, va_list args);

// Writes to the process's standard output.
SVCAPI uint32_t Txtprintf(const char* format, ...);
