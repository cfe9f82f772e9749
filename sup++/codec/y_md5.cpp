/*
 * Keeps an MD5 state and a byte count in step: an update feeds the state first and counts the
 * bytes only once that succeeded. Both result forms go through Final, which takes the digest and
 * restarts the object. The static helpers run one message through a temporary object.
 */
#include "sup++/codec/y_md5.h"

#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

// One error code serves every failed step, so the line and function passed in are what tell the
// steps apart; __LINE__ used here would name this helper.
[[noreturn]] void DigestFailed(uint32_t line, const char* function) {
  YThrowSilent(CRITICAL, SVC_OUT_OF_MEMORY, 0, line, __FILE__, function);
}

}  // namespace

YMd5::YMd5() : YBase("YMd5", true), m_state(sup::DigestKind::Md5), m_offset(0) {
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YMd5::YMd5");
}

YMd5::YMd5(const YMd5& other) : YBase(other), m_state(other.m_state), m_offset(other.m_offset) {
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YMd5::YMd5");
}

YMd5& YMd5::operator=(const YMd5& other) {
  YBase::operator=(other);
  m_state = other.m_state;
  m_offset = other.m_offset;
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YMd5::operator=");
  return *this;
}

YMd5::~YMd5() {}

void YMd5::Reset() {
  if (!m_state.Reset()) DigestFailed(__LINE__, "TQ::YMd5::Reset");
  m_offset = 0;
}

void YMd5::Update(const void* data, uint32_t length) {
  if (!m_state.Update(data, length)) DigestFailed(__LINE__, "TQ::YMd5::Update");
  m_offset += length;
}

void YMd5::Update(const YString& text) {
  // c_str() holds the NUL right after the bytes.
  const uint64_t length = uint64_t(text.size()) + 1;
  if (!m_state.Update(text.c_str(), length)) DigestFailed(__LINE__, "TQ::YMd5::Update");
  m_offset += length;
}

void YMd5::Final(uint8_t* digest) {
  if (!m_state.Final(digest)) DigestFailed(__LINE__, "TQ::YMd5::Finalize");
  // Clears the count as well, so GetOffset returns 0 after either finalize.
  Reset();
}

YString YMd5::Finalize() {
  uint8_t digest[sup::MD5_DIGEST_BYTES];
  Final(digest);
  char text[2 * sup::MD5_DIGEST_BYTES + 1];
  sup::DigestToHex(digest, sup::MD5_DIGEST_BYTES, text);
  return YString(text);
}

uint64_t YMd5::Finalize64bit() {
  uint8_t digest[sup::MD5_DIGEST_BYTES];
  Final(digest);
  uint64_t low = 0, high = 0;
  // Going down from index 7 puts digest[0] in the lowest byte. For the empty message, low is
  // 0x04b2008fd98c1dd4, high is 0x7e42f8ec980980e9 and the result 0x7af0f86341859d3d.
  for (int i = 7; i >= 0; --i) {
    low = (low << 8) | digest[i];
    high = (high << 8) | digest[8 + i];
  }
  return low ^ high;
}

YString YMd5::Md5(const YString& text) {
  // Passing pointer and length picks the raw byte overload, so the result differs from feeding the
  // same text through Update(text), which adds the NUL.
  return Md5(text.data(), static_cast<uint32_t>(text.size()));
}

YString YMd5::Md5(const YHeapPtrBase& block) { return Md5(block.GetBlock(), block.Size()); }

YString YMd5::Md5(const void* data, uint32_t length) {
  YMd5 md5;
  md5.Update(data, length);
  return md5.Finalize();
}

}  // namespace TQ
