// Parses bytes in the backup layout as they come, in pieces of any size
// (a header may arrive split across calls, byte by byte), and hands each
// stream to a sink: Begin with the header, Data for each part of the
// body, End once the body is complete. An error of the sink or of the
// layout stops the parser for good. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backup_layout.h"

namespace platform {

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Win32 errors; ERROR_NOT_SUPPORTED for a stream the sink cannot apply.
  virtual uint32_t Begin(const StreamHeader& header, const std::u16string& name) = 0;
  virtual uint32_t Data(const uint8_t* data, uint32_t length) = 0;
  virtual uint32_t End() = 0;
};

class StreamParser {
 public:
  explicit StreamParser(StreamSink* sink) : sink_(sink) {}

  // Takes up to length bytes; *consumed is the count taken before an
  // error (all of them on success).
  uint32_t Feed(const uint8_t* data, uint32_t length, uint32_t* consumed);
  // True between streams (nothing of a stream begun and not ended).
  bool BetweenStreams() const { return fixed_.empty() && !inBody_; }

 private:
  uint32_t HeaderComplete();

  StreamSink* sink_;
  std::string fixed_;  // header bytes gathered so far, name included
  StreamHeader header_;
  bool inBody_ = false;
  uint64_t left_ = 0;
  uint32_t failure_ = 0;
};

}  // namespace platform
