/*
 * Scrambles text reversibly with a five-byte key, either in place or as printable letter pairs.
 * Each public call copies the current key once, then passes every byte through Scramble or
 * Unscramble with a position that starts at 0 and grows by the key's step, wrapping at 256. Both
 * directions must therefore start at the beginning of the text and use the same key. The remaining
 * functions parse, set and return keys.
 */
#include "sup/codec/scrambler.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/status.h"

namespace {

// The built-in key: C1, C2, C3, C4, step. Every deliverable must agree on it.
const uint8_t kDefaultKey[5] = {0x5A, 0xC3, 0x2E, 0x91, 0x1D};

struct Key {
  uint8_t c1, c2, c3, c4, step;
};

Key CurrentKey() {
  const uint8_t* k = SvcGetGlobalDataEx()->scrambleKey;
  // One nonzero byte is enough for the record's key to be used.
  if (!(k[0] | k[1] | k[2] | k[3] | k[4])) k = kDefaultKey;
  return Key{k[0], k[1], k[2], k[3], k[4]};
}

// All sums wrap at 8 bits, which keeps each step reversible. With c1 to c4 = 1, 2, 3, 4 and
// position 0, 0x41 becomes 0x42, 0x40, 0x43 and finally 0x47.
uint8_t Scramble(const Key& k, uint8_t position, uint8_t b) {
  uint8_t s = static_cast<uint8_t>(b + position + k.c1);
  s = static_cast<uint8_t>(s ^ k.c2);
  s = static_cast<uint8_t>(s + k.c3);
  s = static_cast<uint8_t>(s ^ k.c4);
  return static_cast<uint8_t>(s - position);
}

// Undoes the steps of Scramble in reverse order; changing one function means changing the other to
// match.
uint8_t Unscramble(const Key& k, uint8_t position, uint8_t s) {
  uint8_t b = static_cast<uint8_t>(s + position);
  b = static_cast<uint8_t>(b ^ k.c4);
  b = static_cast<uint8_t>(b - k.c3);
  b = static_cast<uint8_t>(b ^ k.c2);
  return static_cast<uint8_t>(b - position - k.c1);
}

bool IsPairLetter(char c) { return c >= 'A' && c <= 'P'; }

// One number of the key: decimal or 0x hexadecimal, 0-255, blanks around.
const char* ParseByte(const char* p, uint8_t* out) {
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t value = 0;
  int digits = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (;; ++p, ++digits) {
      char c = *p;
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        break;
      value = value * 16 + d;
      // Testing after each digit keeps value small, so a long run of digits cannot overflow it.
      if (value > 255) return nullptr;
    }
  } else {
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      if (value > 255) return nullptr;
    }
  }
  // Refuses an empty number, a sign, and "0x" with no digit after it.
  if (digits == 0) return nullptr;
  while (*p == ' ' || *p == '\t') ++p;
  *out = static_cast<uint8_t>(value);
  return p;
}

}  // namespace

void SvcEncrypt(char* text) {
  if (!text) return;
  const Key k = CurrentKey();
  // The length is taken first: a scrambled byte may be 0.
  const size_t length = std::strlen(text);
  uint8_t position = 0;
  for (size_t i = 0; i < length; ++i, position = static_cast<uint8_t>(position + k.step))
    text[i] = static_cast<char>(Scramble(k, position, static_cast<uint8_t>(text[i])));
}

void SvcDecrypt(char* text) {
  if (!text) return;
  const Key k = CurrentKey();
  uint8_t position = 0;
  for (; *text; ++text, position = static_cast<uint8_t>(position + k.step))
    *text = static_cast<char>(Unscramble(k, position, static_cast<uint8_t>(*text)));
}

void SvcEncrypt2(char* out, const char* text, uint32_t size) {
  if (!out || size == 0) return;
  const Key k = CurrentKey();
  uint32_t used = 0;
  uint8_t position = 0;
  if (text) {
    // Room for a pair and the NUL: size 5 takes two pairs, size 4 only one. The buffers must not
    // overlap, since two bytes are written for each one read.
    for (; *text && size - used >= 3; ++text, position = static_cast<uint8_t>(position + k.step)) {
      uint8_t s = Scramble(k, position, static_cast<uint8_t>(*text));
      out[used++] = static_cast<char>('A' + (s >> 4));
      out[used++] = static_cast<char>('A' + (s & 0x0F));
    }
  }
  out[used] = 0;
}

void SvcDecrypt2(char* out, const char* text, uint32_t size) {
  if (!out || size == 0) return;
  const Key k = CurrentKey();
  uint32_t used = 0;
  uint8_t position = 0;
  if (text) {
    for (; size - used >= 2; text += 2, position = static_cast<uint8_t>(position + k.step)) {
      // A NUL in text[0] fails the first test, so text[1] is not read beyond the end.
      if (!IsPairLetter(text[0]) || !IsPairLetter(text[1])) break;
      uint8_t s = static_cast<uint8_t>(((text[0] - 'A') << 4) | (text[1] - 'A'));
      out[used++] = static_cast<char>(Unscramble(k, position, s));
    }
  }
  out[used] = 0;
}

uint32_t PrvParseScrambleKey(const char* text, uint8_t out[5]) {
  if (!text || !out) return SVC_BAD_ARGUMENT;
  // Filled first and copied only when the whole text is valid, so out is unchanged on failure.
  uint8_t key[5];
  const char* p = text;
  for (int i = 0; i < 5; ++i) {
    p = ParseByte(p, &key[i]);
    if (!p) return SVC_BAD_ARGUMENT;
    if (i < 4) {
      if (*p != ',') return SVC_BAD_ARGUMENT;
      ++p;
    }
  }
  if (*p) return SVC_BAD_ARGUMENT;
  std::memcpy(out, key, sizeof key);
  return SVC_OK;
}

void PrvSetScrambleKey(const uint8_t key[5]) {
  std::memcpy(SvcGetGlobalDataEx()->scrambleKey, key ? key : kDefaultKey, 5);
}

void PrvGetDefaultScrambleKey(uint8_t out[5]) { std::memcpy(out, kDefaultKey, 5); }
