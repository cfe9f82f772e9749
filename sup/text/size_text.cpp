// Display texts of byte counts and transfer rates, worded by the
// catalogue messages of group 40.
#include "sup/text/formatter.h"
#include "sup/text/string_format_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"

namespace {

// The values index the message tables below, so enum and tables must keep the same order.
enum Unit : uint32_t { BYTES, KIB, MIB, GIB };

// Message ids per unit.
const uint32_t kSizeMessages[4] = {0x28003F, 0x28003E, 0x28003D, 0x28003C};
const uint32_t kSizeMessagesAlt[4] = {0x28003F, 0x28003B, 0x28003A, 0x280039};
const uint32_t kPerSecMessages[4] = {0x280043, 0x280042, 0x280041, 0x280040};
const uint32_t kPerMinMessages[4] = {0x280047, 0x280046, 0x280045, 0x280044};
constexpr uint32_t kGibNumberMessage = 0x280038;

constexpr uint32_t kTextSize = 256;

// The unit and the number text of a byte count.
Unit NumberText(const _tagQword* bytes, char (&number)[kTextSize]) {
  // A null count is treated as 0 bytes.
  const uint64_t count = bytes ? (uint64_t(bytes->high) << 32 | bytes->low) : 0;
  if (count <= 1000000000u) {
    uint32_t value = static_cast<uint32_t>(count);
    Unit unit = BYTES;
    if (value > 10000) {
      value = static_cast<uint32_t>((count + 1023) >> 10);
      unit = KIB;
      // The step to MiB rounds down, unlike the one to KiB: 1048577 bytes first become 1025 KiB,
      // then 1 MiB. Exactly 1024 KiB stays in KiB.
      if (value >= 1025) {
        value >>= 10;
        unit = MIB;
      }
    }
    Txtsnprintf(number, sizeof number, "%ld", value);
    return unit;
  }
  // Whole MiB are split into GiB and hundredths, both rounded down: 1500000000 bytes are 1430 MiB,
  // which gives 1 and (406 * 100) >> 10 = 39. Just above the limit, 953 MiB give 0 and 93.
  const uint32_t mib = static_cast<uint32_t>(count >> 20);
  Txtsnprintf(number, sizeof number, SvcGetMessagePtr(kGibNumberMessage), mib >> 10,
              ((mib & 1023) * 100) >> 10);
  return GIB;
}

// The table is taken as an array of exactly four, so one of another length does not compile and
// each Unit value is a valid index.
void Rate(const _tagQword* bytes, const uint32_t (&messages)[4], uint32_t size, char* output) {
  char number[kTextSize];
  Unit unit = NumberText(bytes, number);
  char text[kTextSize];
  Txtsnprintf(text, sizeof text, SvcGetMessagePtr(messages[unit]), number);
  if (output) Utf8ncpy(output, text, size);
}

}  // namespace

uint32_t SvcGetSizeStringFromQwordEx(const _tagQword* bytes, uint32_t size, char* output,
                                     uint32_t flag) {
  char number[kTextSize];
  Unit unit = NumberText(bytes, number);
  // Both tables hold the same id for plain bytes, so flag makes a difference only from KiB
  // upwards.
  const uint32_t id = (flag ? kSizeMessagesAlt : kSizeMessages)[unit];
  char text[kTextSize];
  Txtsnprintf(text, sizeof text, SvcGetMessagePtr(id), number, bytes ? bytes->low : 0u,
              bytes ? bytes->high : 0u);
  // A null output is accepted: the text is composed and dropped, and the caller still gets 0.
  if (output) Utf8ncpy(output, text, size);
  return 0;
}

uint32_t SvcGetSizeStringFromQword(const _tagQword* bytes, uint32_t size, char* output) {
  return SvcGetSizeStringFromQwordEx(bytes, size, output, 0);
}

uint32_t SvcGetPerSecRateStringFromQword(const _tagQword* bytes, uint32_t size, char* output) {
  Rate(bytes, kPerSecMessages, size, output);
  return 0;
}

uint32_t SvcGetPerMinRateStringFromQword(const _tagQword* bytes, uint32_t size, char* output) {
  Rate(bytes, kPerMinMessages, size, output);
  return 0;
}
