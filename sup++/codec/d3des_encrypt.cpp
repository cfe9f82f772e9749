/*
 * Enciphers or deciphers one eight-byte block under a key taken from the system profile. The
 * setting is read and parsed again on each call, so a changed key takes effect with the next one.
 * A malformed setting raises before a key schedule is built.
 */
#include "sup++/codec/d3des_encrypt.h"

#include <cstdint>
#include <cstring>

#include "sup++/codec/y_d3des.h"
#include "sup++/core/y_raise.h"
#include "sup/config/profile_api.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YUtil {

namespace {

// Default of configuration.d3desKey.
const char kDefaultKey[] = "6B1F3A9C52E0D874";

bool HexDigit(char c, uint8_t* value) {
  if (c >= '0' && c <= '9') {
    *value = static_cast<uint8_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *value = static_cast<uint8_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *value = static_cast<uint8_t>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// The first digit of a pair is the high half: "1F" gives 1 << 4 | 15 = 31. On false, key may be
// partly written and must not be used.
bool ParseKey(const char* text, uint8_t key[8]) {
  if (std::strlen(text) != 16) return false;
  for (int i = 0; i < 8; ++i) {
    uint8_t high = 0, low = 0;
    if (!HexDigit(text[2 * i], &high) || !HexDigit(text[2 * i + 1], &low)) return false;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

void ReadKey(uint8_t key[8]) {
  char text[64] = "";
  uint64_t profile = 0;
  // A profile that cannot be opened is no error: the lookup goes on with handle 0.
  if (SvcOpenSystemProfile(&profile) != SVC_OK) profile = 0;
  SvcGetProfileString(profile, "configuration", "d3desKey", kDefaultKey, sizeof text, text);
  if (profile != 0) SvcCloseSystemProfile(profile);
  // An empty value stands for no value.
  const bool parsed = ParseKey(text[0] ? text : kDefaultKey, key);
  // The text is wiped before the raise, so the failing path clears it too.
  std::memset(text, 0, sizeof text);
  if (!parsed) {
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, __FILE__, "TQ::YUtil::D3DesEncrypt",
               "configuration key d3desKey is not 16 hexadecimal digits");
  }
}

}  // namespace

YString D3DesEncrypt(const YString& text, bool decrypt) {
  uint8_t key[8];
  ReadKey(key);
  uint8_t block[9] = {};
  // The zeroed block pads a shorter text: "abc" is followed by five zero bytes.
  std::memcpy(block, text.data(), text.size() < 8 ? text.size() : 8);
  YD3Des des;
  des.SetKey(key, decrypt ? YD3Des::DECRYPT : YD3Des::ENCRYPT);
  std::memset(key, 0, sizeof key);
  des.Transform(block, block);
  // block[8] stays 0: the result ends at the first zero byte or after 8.
  return YString(reinterpret_cast<const char*>(block));
}

}  // namespace YUtil
}  // namespace TQ
