/*
 * Joins the listed byte ranges of a stream into one run of bytes; the reader's progress is kept in
 * the list itself, which shrinks from the front.
 */
#include "sup++/win/y_differential_data_reader.h"

#include "sup++/win/y_stream_info.h"

namespace TQ {

YDifferentialDataReader::YDifferentialDataReader(YStreamInfo& stream, Ranges ranges)
    : m_stream(stream) {
  m_ranges.splice(m_ranges.end(), ranges);
}

uint32_t YDifferentialDataReader::GetId() const { return m_stream.GetId(); }

const std::type_info& YDifferentialDataReader::GetType() const { return m_stream.GetType(); }

uint64_t YDifferentialDataReader::Read(unsigned char* buffer, uint32_t length) const {
  uint64_t total = 0;
  while (!m_ranges.empty() && length > 0) {
    // With ranges (0, 10) and (50, 5), length 12 and a stream that delivers in full, the first
    // pass takes 10 bytes and drops its range; the second takes 2 and leaves (52, 3).
    std::pair<uint64_t, uint64_t>& range = m_ranges.front();
    m_stream.Seek(range.first);
    const uint32_t n = range.second < length ? uint32_t(range.second) : length;
    const uint64_t got = m_stream.Read(buffer, n);
    if (got >= range.second) {
      m_ranges.pop_front();
    } else {
      range.first += got;
      range.second -= got;
    }
    total += got;
    length -= uint32_t(got);
    buffer += got;
  }
  return total;
}

}  // namespace TQ
