/*
 * Copies a memory block out in successive pieces, advancing a cursor that is mutable because the
 * interface's Read is const.
 */
#include "sup++/win/y_memory_data_reader.h"

#include <algorithm>
#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\win\\YMemoryDataReader";

}  // namespace

uint32_t YMemoryDataReader::GetId() const {
  YRaiseInfo(CRITICAL, 105, YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YMemoryDataReader::GetId",
             "Not Implemented");
}

const std::type_info& YMemoryDataReader::GetType() const {
  YRaiseInfo(CRITICAL, 105, YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YMemoryDataReader::GetType",
             "Not Implemented");
}

// Returns the bytes copied, which may be fewer than asked: a 10-byte block read with length 4
// gives 4, 4, 2 and then 0.
uint64_t YMemoryDataReader::Read(unsigned char* buffer, uint32_t length) const {
  if (m_remaining == 0) return 0;
  const uint32_t n = std::min(length, m_remaining);
  std::memcpy(buffer, m_cursor, n);
  m_cursor += n;
  m_remaining -= n;
  return n;
}

}  // namespace TQ
