// Base64 and hexadecimal texts of byte strings.
#include "sup/core/memory.h"
#include "sup/text/string_format_util.h"

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789abcdef";
// Cannot be mistaken for a length, because a successful result is below size.
constexpr uint32_t kTooSmall = 0xFFFFFFFF;

}  // namespace

uint32_t SvcConvertTextToBase64(const void* source, uint32_t length, char* output, uint32_t size) {
  // Each started group of three bytes gives four characters: 1 byte needs 4, 4 bytes need 8. The
  // sum is 64-bit because a large length would overflow 32 bits.
  const uint64_t needed = (uint64_t(length) + 2) / 3 * 4;
  // Equality fails too, since the terminator needs one more byte: 4 characters need a size of 5.
  if (!output || needed >= size) {
    if (output && size) output[0] = 0;
    return kTooSmall;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  char* out = output;
  for (uint32_t i = 0; i < length; i += 3) {
    const uint32_t left = length - i;
    // Missing bytes count as zero. A lone 'M' (0x4D) packs to 0x4D0000, whose first two sextets 19
    // and 16 give "TQ", then "==".
    const uint32_t group = uint32_t(in[i]) << 16 | (left > 1 ? uint32_t(in[i + 1]) << 8 : 0) |
                           (left > 2 ? in[i + 2] : 0);
    *out++ = kBase64[group >> 18 & 63];
    *out++ = kBase64[group >> 12 & 63];
    *out++ = left > 1 ? kBase64[group >> 6 & 63] : '=';
    *out++ = left > 2 ? kBase64[group & 63] : '=';
  }
  *out = 0;
  return static_cast<uint32_t>(out - output);
}

uint32_t SvcConvertToHexString(uint32_t length, const void* bytes, char** result) {
  if (!result) return 36;
  *result = nullptr;
  // 3n covers the 2n digits and the terminator from n = 1 on; an empty input needs the terminator
  // alone.
  const uint64_t blockSize = length ? uint64_t(length) * 3 : 1;
  if (blockSize > 0xFFFFFFFFu) return 14;
  char* text = nullptr;
  uint32_t status =
      SvcAllocateMemory(static_cast<uint32_t>(blockSize), 0, "Active: Hex string conversion buffer",
                        reinterpret_cast<void**>(&text));
  if (status != 0) return status;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < length; ++i) {
    text[2 * i] = kHex[in[i] >> 4];
    text[2 * i + 1] = kHex[in[i] & 15];
  }
  text[2 * uint64_t(length)] = 0;
  *result = text;
  return 0;
}
