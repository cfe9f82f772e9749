// The block coder behind every compressed packet, pack record and copy
// file: a Lempel-Ziv coder with a 4096-entry phrase table. A block is four
// flag bytes (byte 0: 1 = stored, anything else = compressed; bytes 1-3
// zero) followed by the stored bytes or by groups of a 16-bit control word
// (low byte first, bit k set = item k is a copy) and up to 16 items: a
// literal byte, or a copy of 2 bytes (high nibble of byte 0 = phrase number
// bits 8-11, low nibble = length - 3, byte 1 = phrase number bits 0-7).
// Every block starts afresh, so blocks decode in any order and with any
// context. No locks: one context is used by one thread at a time.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_COMPRESS_WORK_SIZE = 32868,  // hash and phrase tables, with slack
  SVC_COMPRESS_EXPAND_SIZE = 4,    // a stored block is the source + 4
  SVC_COMPRESS_FLAG_STORED = 1,
  SVC_LENGTH_DIFFERS = 194,  // decoded length is not the one expected
};

// A compression context: the coder's work memory (SVC_COMPRESS_WORK_SIZE
// bytes) and the in-place functions' destination work buffer (null until
// first needed; only grows).
struct _tagSYSCOMPRESS {
  void* workMemory;
  void* destination;
};

// Encodes n source bytes into destination, which must hold n + 4 bytes, and
// stores the block's length in *outLength: never more than n, or exactly
// n + 4 for a stored block (sources below 6 bytes are always stored).
// Nothing is written beyond n + 4 bytes of the destination. 0, or 36 for
// a null pointer or n above 0xFFFFFFFB (its stored length would not fit).
SVCAPI uint32_t PrvCompressBlock(_tagSYSCOMPRESS* context, const void* source, uint32_t n,
                                 void* destination, uint32_t* outLength);

// Decodes the m-byte block at source. *outLength is in and out: on entry
// the number of bytes the destination holds, on success the decoded length.
// The decoder never reads beyond the block nor writes beyond the
// destination's room. 36: the block is shorter than 4 bytes, ends inside
// an item, or a copy names a phrase not yet seen in the block; 194: the
// decoded data does not fit the room given. On failure *outLength is 0.
SVCAPI uint32_t PrvDecompressBlock(_tagSYSCOMPRESS* context, const void* source, uint32_t m,
                                   void* destination, uint32_t* outLength);
