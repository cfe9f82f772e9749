// Applies the streams of a backup layout to one host entry, as BackupWrite
// does: data (plain or as sparse blocks), security (when asked; skipped
// otherwise, as Windows skips it), named streams, reparse data and, on an
// NTFS image, the object id. Any other stream gives ERROR_NOT_SUPPORTED
// before a byte of it is applied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/named_streams.h"
#include "platform/stream_parser.h"

namespace platform {

class EntryStreamSink : public StreamSink {
 public:
  // fd stays the caller's and must outlive the sink.
  EntryStreamSink(int fd, std::string hostPath, bool processSecurity)
      : fd_(fd), hostPath_(std::move(hostPath)), processSecurity_(processSecurity) {}

  uint32_t Begin(const StreamHeader& header, const std::u16string& name) override;
  uint32_t Data(const uint8_t* data, uint32_t length) override;
  uint32_t End() override;

 private:
  enum class Target { Skip, Data, SparseBlock, Security, Named, Reparse, ObjectId };
  uint32_t WriteAt(const uint8_t* data, uint32_t length);
  uint32_t Gather(const uint8_t* data, uint32_t length, uint64_t limit);

  int fd_;
  std::string hostPath_;
  bool processSecurity_;
  Target target_ = Target::Skip;
  uint64_t at_ = 0;       // file offset of the next data byte
  std::string gathered_;  // a small stream's bytes, or a block's offset
  std::unique_ptr<NamedStreamWriter> named_;
};

}  // namespace platform
