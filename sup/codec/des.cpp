/*
 * Implements the DES block cipher on 8-byte blocks, with single-block calls and a padded
 * whole-buffer encryption. A key is first expanded into 32 schedule words, two for each of the 16
 * rounds, and PrvDesTransform then runs a block through those rounds. Encryption and decryption
 * share the transform and differ only in the order of the subkeys. The S-boxes and the permutation
 * after them are merged into lookup tables, built once on first use and only read afterwards.
 */
#include "sup/codec/des.h"

#include <cstring>

#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// The standard's tables, bit numbers from 1 = most significant.
const uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits: the lowest bit of each key byte (8, 16, up to 64) does not occur,
// so it has no effect on the result. The first 28 entries form the half c, the last 28 the half d.
const uint8_t kChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so both halves are back at their starting position after the last
// round.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16 values, stored row after row.
const uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks count bits of an inWidth-bit value in table order.
uint64_t Permute(uint64_t in, const uint8_t* table, int count, int inWidth) {
  // Table entries count from 1 at the most significant bit, so entry 58 of a 64-bit value is found
  // by shifting right 6.
  uint64_t out = 0;
  for (int i = 0; i < count; ++i) out = (out << 1) | ((in >> (inWidth - table[i])) & 1);
  return out;
}

// A zero shift is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t RotateLeft(uint32_t v, uint32_t s) { return s ? (v << s) | (v >> (32 - s)) : v; }

// Each S-box combined with the permutation that follows it, and the final
// permutation as the inverse of the initial one.
struct Tables {
  uint32_t sp[8][64];
  uint8_t finalPermutation[64];

  Tables() {
    for (int box = 0; box < 8; ++box) {
      for (uint32_t v = 0; v < 64; ++v) {
        // The outer two bits choose the row and the middle four the column. For v = 38 (binary
        // 100110) that is row 2, column 3, so entry 35, which is 8 in the first box.
        const uint32_t row = ((v >> 4) & 2) | (v & 1);
        const uint32_t column = (v >> 1) & 0xF;
        const uint32_t s = kSBoxes[box][row * 16 + column];
        // The box's four bits go to their place in the word, box 0 at the top, and are permuted
        // here once, so that a round needs only a lookup per box.
        sp[box][v] =
            static_cast<uint32_t>(Permute(uint64_t(s) << (28 - 4 * box), kPermutation, 32, 32));
      }
    }
    for (int i = 0; i < 64; ++i)
      finalPermutation[kInitialPermutation[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};

// A function-local static is initialised once even when several threads arrive together.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

uint32_t Round(const Tables& t, uint32_t right, const uint32_t* key) {
  uint32_t out = 0;
  for (uint32_t piece = 0; piece < 8; ++piece) {
    // Expansion: the piece's four bits and one neighbour on each side.
    const uint32_t expanded = RotateLeft(right, (4 * piece + 31) % 32) >> 26;
    // Even pieces lie in key[0] and odd ones in key[1], each in the low six bits of a byte. Piece
    // 5 is in key[1] at shift 8. PrvDesKeySchedule writes the same layout, so the two must change
    // together.
    const uint32_t subkey = (key[piece & 1] >> (24 - 8 * (piece >> 1))) & 0x3F;
    // The boxes fill separate output bits, so OR joins them without loss.
    out |= t.sp[piece][expanded ^ subkey];
  }
  return out;
}

// The first byte becomes the most significant, whatever the machine's byte order; Store mirrors
// this.
uint64_t Load(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

void Store(uint64_t v, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<uint8_t>(v);
}

}  // namespace

void PrvDesKeySchedule(const uint8_t* key, uint32_t decrypt, uint32_t* schedule) {
  const uint64_t selected = Permute(Load(key), kChoice1, 56, 64);
  uint32_t c = static_cast<uint32_t>(selected >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(selected) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // A rotation within 28 bits: the top bit re-enters at the bottom and the mask clears what
      // moved above bit 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    // c and d carry on from round to round, while each subkey is a fresh selection of 48 of their
    // 56 bits.
    const uint64_t subkey = Permute((uint64_t(c) << 28) | d, kChoice2, 48, 56);
    uint32_t words[2] = {0, 0};
    for (int piece = 0; piece < 8; ++piece) {
      const uint32_t bits = static_cast<uint32_t>(subkey >> (42 - 6 * piece)) & 0x3F;
      // The 48 bits are split into eight groups of six, dealt alternately to the two words in the
      // form Round reads.
      words[piece & 1] |= bits << (24 - 8 * (piece >> 1));
    }
    // For decryption the subkeys are stored in reverse: round 0 goes to slot 15, words 30 and 31.
    // The transform then undoes the encryption without knowing the direction.
    const int slot = decrypt ? 15 - round : round;
    schedule[2 * slot] = words[0];
    schedule[2 * slot + 1] = words[1];
  }
}

// The input is loaded whole before the output is written, so both may be the same block;
// SvcEncryptDesEx relies on this.
void PrvDesTransform(const uint32_t* schedule, const uint8_t* input, uint8_t* output) {
  const Tables& t = GetTables();
  const uint64_t block = Permute(Load(input), kInitialPermutation, 64, 64);
  uint32_t left = static_cast<uint32_t>(block >> 32);
  uint32_t right = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    // Only one half is altered per round, by an XOR with a value made from the other, which is
    // what lets the same steps run backwards.
    const uint32_t next = left ^ Round(t, right, schedule + 2 * round);
    left = right;
    right = next;
  }
  // The halves leave the last round exchanged.
  Store(Permute((uint64_t(right) << 32) | left, t.finalPermutation, 64, 64), output);
}

void SvcEncryptDes(const uint8_t* key, const uint8_t* input, uint8_t* output) {
  uint32_t schedule[32];
  PrvDesKeySchedule(key, 0, schedule);
  PrvDesTransform(schedule, input, output);
}

void SvcDecryptDes(const uint8_t* key, const uint8_t* input, uint8_t* output) {
  uint32_t schedule[32];
  PrvDesKeySchedule(key, 1, schedule);
  PrvDesTransform(schedule, input, output);
}

uint32_t SvcEncryptDesEx(const uint8_t* key, uint32_t length, const void* source, uint8_t pad,
                         uint32_t* paddedLength, void** buffer) {
  // A null source is accepted only with length 0. The length limit keeps the padded length, at
  // most 8 more, from wrapping.
  if (!key || (!source && length) || !paddedLength || !buffer || length > 0xFFFFFFFFu - 8)
    return SVC_BAD_ARGUMENT;
  // Padding is always added, 1 to 8 bytes: 13 becomes 16, 16 becomes 24 and 0 becomes 8.
  const uint32_t padded = length - length % 8 + 8;
  void* block = nullptr;
  const uint32_t status =
      SvcAllocateMemory(padded, SVC_MEMORY_NO_ZERO, "Sup: Encrypted DES buffer", &block);
  // The outputs are set only on success. From then on the block is the caller's to release, as no
  // pointer to it is kept here.
  if (status != SVC_OK) return status;
  uint8_t* out = static_cast<uint8_t*>(block);
  // Skipped for length 0, where source may be null and must not be passed to memcpy.
  if (length) std::memcpy(out, source, length);
  // Every added byte has the value pad and none records how many there are, so the caller must
  // keep the original length to strip them.
  std::memset(out + length, pad, padded - length);
  uint32_t schedule[32];
  PrvDesKeySchedule(key, 0, schedule);
  // Each block is transformed in place and on its own, with one schedule computed for the whole
  // buffer.
  for (uint32_t at = 0; at < padded; at += 8) PrvDesTransform(schedule, out + at, out + at);
  *paddedLength = padded;
  *buffer = block;
  return SVC_OK;
}
