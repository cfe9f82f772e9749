// One-block DES in the arrangement of the classic public-domain key
// schedule: the bits of each key byte are taken lowest first, so the object
// with key K behaves as standard DES with every byte of K bit-reversed. Used
// for the library's own obfuscated texts; no chaining, no padding. The
// object belongs to one caller.
#pragma once

#include <cstdint>

namespace TQ {

class YD3Des {
 public:
  enum : uint32_t { ENCRYPT = 0, DECRYPT = 1 };

  YD3Des() { m_schedule[0] = 0; }
  ~YD3Des() {}

  // direction DECRYPT builds the decryption schedule; any other value the
  // encryption schedule.
  void SetKey(const uint8_t* key, uint32_t direction);
  // One 8-byte block through the schedule; input and output may be the same.
  void Transform(const uint8_t* input, uint8_t* output) const;

 private:
  uint32_t m_schedule[32];  // 16 rounds of two words
};

}  // namespace TQ
