/*
 * Feed is a two-state machine: outside a body it gathers header bytes in fixed_, inside one it
 * hands the caller's bytes to the sink without copying them. HeaderComplete makes the switch once
 * header and name are whole. All progress lives in members, so a call may stop at any byte and the
 * next one resumes there.
 */
#include "platform/stream_parser.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "platform/types.h"

namespace platform {

uint32_t StreamParser::HeaderComplete() {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(fixed_.data()) + kStreamHeaderSize;
  std::u16string name(header_.nameSize / 2, u'\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = Get16(p + 2 * i);
  fixed_.clear();
  uint32_t error = sink_->Begin(header_, name);
  if (error) return error;
  left_ = header_.size;
  inBody_ = true;
  // An empty body never reaches the Data branch of Feed, so its End has to come from here.
  if (left_ == 0) {
    inBody_ = false;
    error = sink_->End();
  }
  return error;
}

uint32_t StreamParser::Feed(const uint8_t* data, uint32_t length, uint32_t* consumed) {
  *consumed = 0;
  if (failure_) return failure_;
  uint32_t taken = 0;
  uint32_t error = ERROR_SUCCESS;
  while (taken < length && !error) {
    if (inBody_) {
      const uint32_t n = uint32_t(std::min<uint64_t>(left_, length - taken));
      error = sink_->Data(data + taken, n);
      // The refused piece stays out of *consumed.
      if (error) break;
      taken += n;
      left_ -= n;
      if (left_ == 0) {
        inBody_ = false;
        error = sink_->End();
      }
      continue;
    }
    // The name's size is known only once the fixed header is parsed, hence two targets.
    const size_t want = fixed_.size() < kStreamHeaderSize
                            ? kStreamHeaderSize
                            : kStreamHeaderSize + size_t(header_.nameSize);
    const uint32_t n = uint32_t(std::min<size_t>(want - fixed_.size(), length - taken));
    fixed_.append(reinterpret_cast<const char*>(data + taken), n);
    taken += n;
    if (fixed_.size() == kStreamHeaderSize && want == kStreamHeaderSize) {
      header_ = ParseStreamHeader(reinterpret_cast<const uint8_t*>(fixed_.data()));
      if (header_.nameSize % 2 != 0 || header_.nameSize > kMaxStreamNameBytes) {
        error = ERROR_INVALID_DATA;
        break;
      }
    }
    if (fixed_.size() == kStreamHeaderSize + size_t(header_.nameSize) &&
        fixed_.size() >= kStreamHeaderSize)
      error = HeaderComplete();
  }
  *consumed = taken;
  if (error) failure_ = error;
  return error;
}

}  // namespace platform
