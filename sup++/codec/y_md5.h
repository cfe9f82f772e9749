// MD5 digest as a value object: the running digest and the count of bytes
// hashed since construction or the last Reset. Every finalize resets the
// object, so one object hashes several messages in turn. Copies carry the
// running state. Not locked: one thread at a time. Throws TQ::YError
// (level 400, code 14, no trace line) only when libcrypto cannot make or
// run its context.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/codec/digest_engine.h"

namespace TQ {

class YHeapPtrBase;

class YMd5 : public YBase {
 public:
  YMd5();
  YMd5(const YMd5& other);
  YMd5& operator=(const YMd5& other);
  ~YMd5() override;

  void Reset();
  void Update(const void* data, uint32_t length);
  // The text's UTF-8 bytes and its terminating NUL: the count grows by the
  // byte length + 1.
  void Update(const YString& text);
  // The 32-digit lower-case hex text, then Reset.
  YString Finalize();
  // The first 8 digest bytes as a little-endian number XOR the last 8, then
  // Reset.
  uint64_t Finalize64bit();
  uint64_t GetOffset() const { return m_offset; }

  // Hex digest of the text's UTF-8 bytes (without the NUL), of a heap
  // block's Size() bytes, of length bytes.
  static YString Md5(const YString& text);
  static YString Md5(const YHeapPtrBase& block);
  static YString Md5(const void* data, uint32_t length);

 private:
  void Final(uint8_t* digest);

  sup::DigestState m_state;
  uint64_t m_offset;
};

}  // namespace TQ
