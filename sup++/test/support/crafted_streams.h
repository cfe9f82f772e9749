// Crafted bytes of the Windows backup layout for the stream tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backup_layout.h"

// One stream: its header, then its data.
inline std::vector<uint8_t> StreamBytes(uint32_t id, const std::u16string& name,
                                        const std::vector<uint8_t>& data) {
  const std::string header = platform::StreamHeaderBytes(id, 0, data.size(), name);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The header as the restore side takes it: a NUL unit after the name, and
// at least the 24 bytes of a stream-id record.
inline std::vector<uint8_t> RestoreHeader(uint32_t id, uint32_t attributes, uint64_t size,
                                          const std::u16string& name) {
  const std::string header = platform::StreamHeaderBytes(id, attributes, size, name);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.resize(std::max<size_t>(out.size() + 2, 24), 0);
  return out;
}

inline std::vector<uint8_t> Counting(size_t size, uint8_t first = 0) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(first + i);
  return out;
}
