// TQ::IDataReader: where the backup data road pulls the bytes it cuts into
// pieces from, whatever their source (a stream of a file's backup stream,
// some ranges of one, a block of memory).
#pragma once

#include <cstdint>
#include <typeinfo>

namespace TQ {

class IDataReader {
 public:
  virtual ~IDataReader() {}
  // The stream id of the data.
  virtual uint32_t GetId() const = 0;
  // The type identity of the data's source.
  virtual const std::type_info& GetType() const = 0;
  // Copies up to length bytes into buffer; the count, 0 when nothing is
  // left.
  virtual uint64_t Read(unsigned char* buffer, uint32_t length) const = 0;
};

}  // namespace TQ
