/*
 * Runs SHA-1 over a byte stream, with a state and a byte count that advance together and restart
 * together. Update may be called repeatedly before Finalize, which yields the text and leaves the
 * object ready for the next message.
 */
#include "sup++/codec/y_sha1.h"

#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

[[noreturn]] void DigestFailed(uint32_t line, const char* function) {
  YThrowSilent(CRITICAL, SVC_OUT_OF_MEMORY, 0, line, __FILE__, function);
}

}  // namespace

YSha1::YSha1() : YBase("YSha1", true), m_state(sup::DigestKind::Sha1), m_offset(0) {
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YSha1::YSha1");
}

YSha1::YSha1(const YSha1& other) : YBase(other), m_state(other.m_state), m_offset(other.m_offset) {
  // A failed copy of the state shows only as an invalid state, so it is tested here before the
  // object can be used.
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YSha1::YSha1");
}

YSha1& YSha1::operator=(const YSha1& other) {
  YBase::operator=(other);
  m_state = other.m_state;
  m_offset = other.m_offset;
  if (!m_state.IsValid()) DigestFailed(__LINE__, "TQ::YSha1::operator=");
  return *this;
}

YSha1::~YSha1() {}

void YSha1::Reset() {
  if (!m_state.Reset()) DigestFailed(__LINE__, "TQ::YSha1::Reset");
  m_offset = 0;
}

void YSha1::Update(const void* data, uint32_t length) {
  if (!m_state.Update(data, length)) DigestFailed(__LINE__, "TQ::YSha1::Update");
  m_offset += length;
}

YString YSha1::Finalize() {
  uint8_t digest[sup::SHA1_DIGEST_BYTES];
  if (!m_state.Final(digest)) DigestFailed(__LINE__, "TQ::YSha1::Finalize");
  // Must follow Final, which still needs the running state. It also zeroes the count, so a caller
  // that wants the total afterwards, as YKtsHash does, keeps its own.
  Reset();
  // Two hex digits for each of the 20 bytes plus the NUL: 41 characters.
  char text[2 * sup::SHA1_DIGEST_BYTES + 1];
  sup::DigestToHex(digest, sup::SHA1_DIGEST_BYTES, text);
  return YString(text);
}

YString YSha1::Sha1(const YString& text) {
  return Sha1(text.data(), static_cast<uint32_t>(text.size()));
}

YString YSha1::Sha1(const YHeapPtrBase& block) { return Sha1(block.GetBlock(), block.Size()); }

YString YSha1::Sha1(const void* data, uint32_t length) {
  YSha1 sha1;
  sha1.Update(data, length);
  return sha1.Finalize();
}

}  // namespace TQ
