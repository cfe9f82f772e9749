// The library's reversible byte scrambler (stored passwords, the session
// handshake's validation text). Its four constants and step are the setting
// "scrambleKey" of section "configuration", kept in the global record; a
// record still zero means the built-in default key. Every deliverable must
// use the same key to read what another scrambled.
#pragma once

#include "sup/core/sup_types.h"

// Scrambles / unscrambles a NUL-terminated text in place, byte by byte. A
// scrambled text may hold any byte, 0 included: SvcDecrypt stops at the
// first 0 byte of what it is given. Null does nothing.
SVCAPI void SvcEncrypt(char* text);
SVCAPI void SvcDecrypt(char* text);
// Scrambles text into letter pairs 'A'-'P' (high four bits first) in out,
// stopping at the end of text or when fewer than 3 places are left, then
// writes a NUL (nothing when size is 0).
SVCAPI void SvcEncrypt2(char* out, const char* text, uint32_t size);
// Reads letter pairs from text and unscrambles them into out, stopping at
// the end of text, at a pair with a letter outside 'A'-'P' or a missing
// second letter, or when fewer than 2 places are left; then a NUL.
SVCAPI void SvcDecrypt2(char* out, const char* text, uint32_t size);

// Parses "C1,C2,C3,C4,step" (each decimal or 0x hexadecimal, 0-255,
// blanks around numbers allowed). 36 on a malformed value (out unchanged).
SVCAPI uint32_t PrvParseScrambleKey(const char* text, uint8_t out[5]);
// Makes key the process's scrambler key; null restores the default.
SVCAPI void PrvSetScrambleKey(const uint8_t key[5]);
// The built-in default key.
SVCAPI void PrvGetDefaultScrambleKey(uint8_t out[5]);
