// TQ::YStreamManager: turns a file's backup stream into stream objects. On
// the backup side GetNextStream parses each header and hands out its
// stream; on the restore side AddStream writes the caller's header and
// Write the stream's data behind it. Read, Write and Seek act on the
// current stream, the one made last. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"

namespace TQ {

class YStreamInfo;

class YStreamManager : public YBase {
 public:
  YStreamManager() : YBase("YStreamParser", true) {}
  YStreamManager(const YStreamManager&) = delete;
  YStreamManager& operator=(const YStreamManager&) = delete;
  ~YStreamManager() override {}

  // The next stream, or an empty pointer at the end.
  virtual std::shared_ptr<YStreamInfo> GetNextStream() = 0;
  // header: the 20-byte header, the name and a NUL unit after it.
  virtual std::shared_ptr<YStreamInfo> AddStream(const YHeapPtr<unsigned char>& header) = 0;
  virtual uint64_t Read(unsigned char* buffer, uint32_t length) = 0;
  virtual void Write(const unsigned char* data, uint32_t length) = 0;
  // offset counts from the start of the current stream's data.
  virtual void Seek(uint64_t offset) = 0;

 protected:
  std::shared_ptr<YStreamInfo> m_current;
};

}  // namespace TQ
