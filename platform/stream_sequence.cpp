/*
 * Plays back a list of streams through one cursor: current_ picks the stream and at_ counts the
 * bytes already given from its header and body. Read copies header bytes itself and leaves the
 * body to ReadBody, which takes the memory part first and then the file range. Skip moves the same
 * cursor without touching the file, so the next Read continues after the skipped bytes.
 */
#include "platform/stream_sequence.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {

StreamSequence::~StreamSequence() {
  for (int fd : owned_) close(fd);
}

void StreamSequence::Add(std::string header, std::string memory, int fd, uint64_t offset,
                         uint64_t length) {
  // Without a descriptor the length is forced to 0, so that BodySize counts the memory bytes
  // alone.
  streams_.push_back(Stream{std::move(header), std::move(memory), fd, offset, fd < 0 ? 0 : length});
}

uint32_t StreamSequence::ReadBody(const Stream& stream, uint64_t at, uint8_t* buffer,
                                  uint32_t length) {
  uint32_t copied = 0;
  if (at < stream.memory.size()) {
    copied = uint32_t(std::min<uint64_t>(length, stream.memory.size() - at));
    std::memcpy(buffer, stream.memory.data() + at, copied);
    at += copied;
  }
  while (copied < length) {
    // The memory part is used up by now. With 10 memory bytes, at = 14 reads the file at offset +
    // 4.
    const uint64_t within = at - stream.memory.size();
    const ssize_t n =
        pread(stream.fd, buffer + copied, length - copied, off_t(stream.offset + within));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    // The file shrank since its header was given.
    if (n == 0) return ERROR_HANDLE_EOF;
    copied += uint32_t(n);
    at += uint64_t(n);
  }
  return ERROR_SUCCESS;
}

uint32_t StreamSequence::Read(uint8_t* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  if (failure_) return failure_;
  uint32_t copied = 0;
  while (copied < length && current_ < streams_.size()) {
    const Stream& stream = streams_[current_];
    const uint64_t total = stream.header.size() + stream.BodySize();
    // The cursor moves on only when more is wanted, not with a stream's last byte. A Skip right
    // after a finished body therefore still sees that stream and reports ERROR_HANDLE_EOF instead
    // of entering the next one.
    if (at_ >= total) {
      ++current_;
      at_ = 0;
      continue;
    }
    const uint32_t want = uint32_t(std::min<uint64_t>(length - copied, total - at_));
    if (at_ < stream.header.size()) {
      const uint32_t n = uint32_t(std::min<uint64_t>(want, stream.header.size() - at_));
      std::memcpy(buffer + copied, stream.header.data() + at_, n);
      copied += n;
      at_ += n;
      continue;
    }
    const uint32_t error = ReadBody(stream, at_ - stream.header.size(), buffer + copied, want);
    if (error) {
      failure_ = error;
      *done = copied;
      return error;
    }
    copied += want;
    at_ += want;
  }
  *done = copied;
  return ERROR_SUCCESS;
}

uint32_t StreamSequence::Skip(uint64_t count, uint64_t* skipped) {
  *skipped = 0;
  if (failure_) return failure_;
  if (count == 0) return ERROR_SUCCESS;
  if (current_ >= streams_.size()) return ERROR_HANDLE_EOF;
  const Stream& stream = streams_[current_];
  if (at_ < stream.header.size()) return ERROR_HANDLE_EOF;
  const uint64_t left = stream.header.size() + stream.BodySize() - at_;
  const uint64_t n = std::min(count, left);
  at_ += n;
  *skipped = n;
  // With 30 bytes left, a Skip of 100 moves 30 and reports the end.
  return n == count ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

}  // namespace platform
