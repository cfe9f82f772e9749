#include "sup/codec/lzrw_compress.h"

#include <cstring>

#include "sup/core/status.h"

namespace {

constexpr uint32_t kPhrases = 4096;
constexpr uint32_t kPhraseMask = kPhrases - 1;
constexpr uint32_t kMaxMatch = 18;
constexpr uint32_t kGroupItems = 16;
constexpr uint32_t kGroupSource = kGroupItems * kMaxMatch;  // 288 bytes read at most
constexpr uint32_t kGroupOutput = kGroupItems * 2;          // 32 bytes written at most
constexpr uint32_t kGroupInput = kGroupItems * 2;           // 32 bytes decoded at most
constexpr uint32_t kGroupStart = 0xFFFF0000u;               // upper ones count the group's items

// Phrase 0 at the start of every block.
const uint8_t kStartString[kMaxMatch] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                         '0', '1', '2', '3', '4', '5', '6', '7', '8'};
// A phrase entry that names the start string rather than a block position.
constexpr uint32_t kStartEntry = 0xFFFFFFFFu;

struct Encoder {
  const uint8_t* src;
  uint8_t* dst;
  uint32_t* hash;
  uint32_t* phrase;
  size_t p = 0;
  size_t out = 6;  // past the flag bytes and the first control word
  size_t control = 4;
  uint32_t accumulator = kGroupStart;
  uint32_t item = 0;

  void Record() {
    accumulator >>= 1;
    if ((accumulator & 0xFFFF0000u) != 0) return;
    dst[control] = static_cast<uint8_t>(accumulator);
    dst[control + 1] = static_cast<uint8_t>(accumulator >> 8);
    control = out;
    out += 2;
    accumulator = kGroupStart;
    item &= kPhraseMask;
  }

  // One item at p, with at least kMaxMatch source bytes left.
  void Item() {
    const uint8_t* s = src + p;
    const uint32_t key = (uint32_t(s[0]) << 8) ^ (uint32_t(s[1]) << 4) ^ s[2];
    const uint32_t h = ((40543u * key) >> 4) & kPhraseMask;
    const uint32_t j = hash[h];
    const uint32_t candidate = phrase[j];
    hash[h] = item;
    phrase[item] = static_cast<uint32_t>(p);
    ++item;
    const uint8_t* c = candidate == kStartEntry ? kStartString : src + candidate;
    if (c[0] == s[0] && c[1] == s[1] && c[2] == s[2]) {
      uint32_t length = 3;
      while (length < kMaxMatch && c[length] == s[length]) ++length;
      dst[out++] = static_cast<uint8_t>(((j >> 4) & 0xF0) | (length - 3));
      dst[out++] = static_cast<uint8_t>(j);
      p += length;
    } else {
      dst[out++] = s[0];
      ++p;
      accumulator &= ~0x10000u;
    }
    Record();
  }

  // Near the end: no hashing, and the item number stays.
  void EndLiteral() {
    dst[out++] = src[p++];
    accumulator &= ~0x10000u;
    Record();
  }

  size_t Finish() {
    if (accumulator == kGroupStart) return out - 2;  // no item after the last control word
    while ((accumulator & 0xFFFF0000u) != 0) accumulator >>= 1;
    dst[control] = static_cast<uint8_t>(accumulator);
    dst[control + 1] = static_cast<uint8_t>(accumulator >> 8);
    return out;
  }
};

struct Decoder {
  const uint8_t* src;
  size_t m;
  uint8_t* dst;
  size_t room;
  uint32_t* phrase;
  size_t in = 4;
  size_t out = 0;
  uint32_t control = 1;
  uint32_t item = 0;
  uint32_t seen = 0;  // items of this block so far, up to kPhrases

  // One item. kChecked: the input and the room may end inside it.
  template <bool kChecked>
  uint32_t Item() {
    if ((control & 1) == 0) {
      if (kChecked && out >= room) return SVC_LENGTH_DIFFERS;
      phrase[item & kPhraseMask] = static_cast<uint32_t>(out);
      dst[out++] = src[in++];
    } else {
      if (kChecked && m - in < 2) return SVC_BAD_ARGUMENT;
      const uint32_t b0 = src[in], b1 = src[in + 1];
      const uint32_t j = ((b0 & 0xF0) << 4) | b1;
      const uint32_t length = (b0 & 0x0F) + 3;
      // Only phrase 0 (the start string) is known before an item sets one.
      if (j != 0 && j >= seen) return SVC_BAD_ARGUMENT;
      if (kChecked && room - out < length) return SVC_LENGTH_DIFFERS;
      in += 2;
      const uint32_t from = phrase[j];
      phrase[item & kPhraseMask] = static_cast<uint32_t>(out);
      if (from == kStartEntry) {
        std::memcpy(dst + out, kStartString, length);
      } else {
        // Byte by byte in order: an overlapping copy repeats data.
        for (uint32_t k = 0; k < length; ++k) dst[out + k] = dst[from + k];
      }
      out += length;
    }
    ++item;
    if (seen < kPhrases) ++seen;
    control >>= 1;
    return SVC_OK;
  }
};

uint32_t Store(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* outLength) {
  dst[0] = SVC_COMPRESS_FLAG_STORED;
  dst[1] = dst[2] = dst[3] = 0;
  if (n) std::memcpy(dst + 4, src, n);
  *outLength = n + 4;
  return SVC_OK;
}

}  // namespace

uint32_t PrvCompressBlock(_tagSYSCOMPRESS* context, const void* source, uint32_t n,
                          void* destination, uint32_t* outLength) {
  if (!context || !context->workMemory || (!source && n) || !destination || !outLength ||
      n > 0xFFFFFFFFu - SVC_COMPRESS_EXPAND_SIZE)
    return SVC_BAD_ARGUMENT;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = static_cast<uint8_t*>(destination);
  // Below 6 bytes the first control word alone would not fit.
  if (n < 6) return Store(src, n, dst, outLength);

  Encoder e;
  e.src = src;
  e.dst = dst;
  e.hash = static_cast<uint32_t*>(context->workMemory);
  e.phrase = e.hash + kPhrases;
  std::memset(e.hash, 0, kPhrases * sizeof(uint32_t));
  e.phrase[0] = kStartEntry;
  dst[0] = dst[1] = dst[2] = dst[3] = 0;

  // The output only grows, so giving up as soon as it passes n stores
  // exactly the blocks that would not fit at the end. Within n the next
  // item writes at most 2 bytes, which the destination's n + 4 holds.
  for (;;) {
    if (e.out > n) return Store(src, n, dst, outLength);
    if (e.p + kGroupSource <= n && e.out + kGroupOutput <= n) {
      for (uint32_t k = 0; k < kGroupItems; ++k) e.Item();
      continue;
    }
    if (e.p == n) break;
    if (e.p + kMaxMatch > n)
      e.EndLiteral();
    else
      e.Item();
  }
  *outLength = static_cast<uint32_t>(e.Finish());
  return SVC_OK;
}

uint32_t PrvDecompressBlock(_tagSYSCOMPRESS* context, const void* source, uint32_t m,
                            void* destination, uint32_t* outLength) {
  if (!outLength) return SVC_BAD_ARGUMENT;
  const uint32_t room = *outLength;
  *outLength = 0;
  if (!context || !context->workMemory || !source || (!destination && room))
    return SVC_BAD_ARGUMENT;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = static_cast<uint8_t*>(destination);
  if (m < 4) return SVC_BAD_ARGUMENT;
  if (src[0] == SVC_COMPRESS_FLAG_STORED) {
    if (m - 4 > room) return SVC_LENGTH_DIFFERS;
    if (m > 4) std::memcpy(dst, src + 4, m - 4);
    *outLength = m - 4;
    return SVC_OK;
  }

  Decoder d;
  d.src = src;
  d.m = m;
  d.dst = dst;
  d.room = room;
  d.phrase = static_cast<uint32_t*>(context->workMemory);
  d.phrase[0] = kStartEntry;
  uint32_t status = SVC_OK;
  for (;;) {
    if (d.control == 1) {
      if (d.in == m) break;
      if (m - d.in < 2) return SVC_BAD_ARGUMENT;
      d.control = 0x10000u | src[d.in] | (uint32_t(src[d.in + 1]) << 8);
      d.in += 2;
      d.item &= kPhraseMask;
      // A whole group fits both the input and the room: no end tests.
      if (m - d.in >= kGroupInput && room - d.out >= kGroupSource) {
        for (uint32_t k = 0; k < kGroupItems; ++k)
          if ((status = d.Item<false>()) != SVC_OK) return status;
        continue;
      }
    }
    if (d.in == m) break;
    if ((status = d.Item<true>()) != SVC_OK) return status;
  }
  *outLength = static_cast<uint32_t>(d.out);
  return SVC_OK;
}
