// TQ::YMemoryDataReader: reads a block of memory the caller holds (and
// keeps alive while the reader is used).
#pragma once

#include <cstdint>

#include "sup++/win/y_data_reader.h"

namespace TQ {

class YMemoryDataReader : public IDataReader {
 public:
  YMemoryDataReader(const unsigned char* data, uint32_t length)
      : m_cursor(data), m_remaining(length) {}

  // Both throw (CRITICAL, 105, "Not Implemented"): memory has no stream.
  uint32_t GetId() const override;
  const std::type_info& GetType() const override;
  uint64_t Read(unsigned char* buffer, uint32_t length) const override;

 private:
  mutable const unsigned char* m_cursor;
  mutable uint32_t m_remaining;
};

}  // namespace TQ
