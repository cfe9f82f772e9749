// A sequence of streams in the backup layout, read out as one byte run:
// each stream is its header bytes, then a body of bytes held in memory
// followed by a range of a host file. Read moves across streams; Skip stays
// inside the current stream's body. A file range that comes up short of
// its announced length fails the sequence for good (the next header would
// otherwise be read from the wrong place). One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class StreamSequence {
 public:
  StreamSequence() = default;
  ~StreamSequence();
  StreamSequence(const StreamSequence&) = delete;
  StreamSequence& operator=(const StreamSequence&) = delete;

  // Appends a stream: header (with its name), then memory bytes, then
  // length bytes of descriptor fd from offset (fd -1: none). The
  // descriptor stays the caller's.
  void Add(std::string header, std::string memory, int fd = -1, uint64_t offset = 0,
           uint64_t length = 0);

  // Closes fd when the sequence ends.
  void Own(int fd) { owned_.push_back(fd); }

  // Copies up to length bytes; *done is the count (0 at the end). A Win32
  // error when a file range reads short or fails (also for every later
  // call).
  uint32_t Read(uint8_t* buffer, uint32_t length, uint32_t* done);
  // Skips up to count bytes of the current stream's body; *skipped is the
  // count. ERROR_HANDLE_EOF when fewer were left (or the header is not
  // read whole yet).
  uint32_t Skip(uint64_t count, uint64_t* skipped);

 private:
  struct Stream {
    std::string header;
    std::string memory;
    int fd;
    uint64_t offset;
    uint64_t length;
    uint64_t BodySize() const { return memory.size() + length; }
  };
  uint32_t ReadBody(const Stream& stream, uint64_t at, uint8_t* buffer, uint32_t length);

  std::vector<Stream> streams_;
  std::vector<int> owned_;
  size_t current_ = 0;
  uint64_t at_ = 0;  // bytes of the current stream given, header included
  uint32_t failure_ = 0;
};

}  // namespace platform
