// TQ::YDifferentialDataReader: reads only some byte ranges of a stream, so
// that an incremental backup sends a file's changed ranges and skips the
// rest. The ranges (offset, length from the start of the stream's data)
// must ascend without overlapping: the stream's forward-only Seek refuses
// anything else (36). The stream must outlive the reader.
#pragma once

#include <cstdint>
#include <list>
#include <typeinfo>
#include <utility>

#include "sup++/win/y_data_reader.h"

namespace TQ {

class YStreamInfo;

class YDifferentialDataReader : public IDataReader {
 public:
  typedef std::list<std::pair<uint64_t, uint64_t>> Ranges;

  YDifferentialDataReader(YStreamInfo& stream, Ranges ranges);

  uint32_t GetId() const override;
  const std::type_info& GetType() const override;
  // Consumes the ranges: a range read in part resumes at the next call.
  // The stream's failures pass through; the ranges not read are kept.
  uint64_t Read(unsigned char* buffer, uint32_t length) const override;

 private:
  YStreamInfo& m_stream;
  mutable Ranges m_ranges;
};

}  // namespace TQ
