// An I/O buffer of the session layer (sup/net/io_buffer.h) owned or borrowed by
// a class-layer object, with typed access to the object data stream header
// inside it: the logical stream id (buffer bytes 108-111), the compressed
// size, which is the number of data bytes held (120-123), the uncompressed
// size (124-127), and the data from byte 136. A filled buffer is handed to a
// connection, or a connection's buffer taken over, without copying: the
// object gives the function layer the address of its buffer pointer. Each
// object measures the throughput of the data reported through AddToOffset.
//
// Throws TQ::YError (CRITICAL): 36 for an operation on the header or the
// data without a buffer, for appending data of another logical stream, and
// for sizes beyond 32 bits; the session layer's status (14) when a buffer
// cannot be allocated or grown. A failed operation leaves the header and
// the data as they were. One thread at a time.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/thread/y_throughput_timer.h"
#include "sup/net/io_buffer.h"

namespace TQ {

class YIoBuffer : public YBase {
 public:
  enum : uint32_t {
    HEAD_SIZE = 136,                              // prefix, packet head, data header
    DEFAULT_DATA_SIZE = 1048576,                  // 1 MiB of data
    DEFAULT_SIZE = DEFAULT_DATA_SIZE + HEAD_SIZE  // 1048712
  };

  // An owned buffer of 1048712 bytes; offset 0.
  YIoBuffer();
  // An owned buffer of capacity bytes (at least the session layer's
  // default length); offset 0.
  explicit YIoBuffer(uint32_t capacity);
  YIoBuffer(const YIoBuffer&) = delete;
  YIoBuffer& operator=(const YIoBuffer&) = delete;
  // Stops the throughput timer; releases the buffer when owned.
  ~YIoBuffer() override;

  // A new owned buffer of capacity bytes; a buffer this object owned
  // before is released once the new one exists.
  void Allocate(uint32_t capacity);

  uint32_t GetLogicalStreamId() const;
  void SetLogicalStreamId(uint32_t id);
  uint32_t GetCmpSize() const;
  uint32_t GetUncSize() const;

  // Room for cmpSize data bytes (a buffer is allocated, and then owned, when
  // there is none), then the compressed size cmpSize and the uncompressed
  // size uncSize, or cmpSize when uncSize is 0.
  void SetSize(uint32_t cmpSize, uint32_t uncSize);
  // The logical stream id, SetSize(length, uncSize), then length bytes of
  // data at the start of the data area.
  void SetData(const void* data, uint32_t length, uint32_t uncSize, uint32_t logicalStreamId);
  void SetData(const void* data, uint32_t length, uint32_t logicalStreamId) {
    SetData(data, length, length, logicalStreamId);
  }
  // length bytes after the data held; the compressed size grows by length,
  // the uncompressed size by uncSize (length when 0). The logical stream id
  // must be the buffer's. data may lie inside this buffer.
  void AppendData(const void* data, uint32_t length, uint32_t uncSize, uint32_t logicalStreamId);
  void AppendData(const void* data, uint32_t length, uint32_t logicalStreamId) {
    AppendData(data, length, length, logicalStreamId);
  }
  // The other buffer's data, with its compressed size as the uncompressed
  // amount and its logical stream id.
  void AppendData(const YIoBuffer& other);
  // AppendData(other) unless other is this object.
  YIoBuffer& operator+=(const YIoBuffer& other);

  // The data area (buffer + 136).
  unsigned char* GetDataPtr() const;

  // The position of the data in its stream, kept by the user.
  void SetOffset(uint64_t offset) { m_offset = offset; }
  uint64_t GetOffset() const { return m_offset; }
  // Adds n to the offset and reports n bytes to the throughput timer,
  // which starts at the first report.
  void AddToOffset(uint32_t n);

  // Bytes per second.
  double GetThroughput() const;
  // The short size throughput text ("S/sec").
  YString GetThroughputString() const;

  // Exchanges the buffers and the owned flags; offsets and timers stay.
  void Swap(YIoBuffer& other);

  // The buffer; null when there is none.
  operator _tagSYSIO*() const { return m_buffer; }
  // The address of the buffer field, through which a function-layer call
  // may replace the buffer; the owned flag does not change.
  operator _tagSYSIO**() { return &m_buffer; }
  // The buffer; throws (CRITICAL, 36) when there is none.
  _tagSYSIO* operator->() const;

  bool IsOwned() const { return m_owned; }

 private:
  // Throws (CRITICAL, 36) naming function when there is no buffer.
  void CheckBuffer(uint32_t line, const char* function) const;
  // Grows the buffer to hold the head and dataSize bytes; a buffer the
  // resize allocated is owned.
  void Resize(uint32_t dataSize, uint32_t line, const char* function);

  YThroughputTimer m_timer;
  _tagSYSIO* m_buffer;
  uint64_t m_offset;
  bool m_owned;
};

}  // namespace TQ
