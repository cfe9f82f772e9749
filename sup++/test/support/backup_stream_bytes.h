// Crafted bytes of the Windows backup layout for the stream tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/little_endian.h"

// One stream in the backup layout.
inline std::vector<uint8_t> StreamBytes(uint32_t id, const std::u16string& name,
                                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(20 + name.size() * 2);
  platform::Put32(&out[0], id);
  platform::Put32(&out[4], 0);
  platform::Put64(&out[8], data.size());
  platform::Put32(&out[16], uint32_t(name.size() * 2));
  for (size_t i = 0; i < name.size(); ++i) platform::Put16(&out[20 + 2 * i], name[i]);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline std::vector<uint8_t> Counting(size_t size, uint8_t first = 0) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(first + i);
  return out;
}
