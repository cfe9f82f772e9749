// SHA-1 digest as a value object: the running digest and the count of
// bytes hashed since construction or the last Reset. Every finalize resets
// the object. Copies carry the running state. Not locked: one thread at a
// time. Throws TQ::YError (level 400, code 14, no trace line) only when
// libcrypto cannot make or run its context.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/codec/digest_engine.h"

namespace TQ {

class YHeapPtrBase;

class YSha1 : public YBase {
 public:
  YSha1();
  YSha1(const YSha1& other);
  YSha1& operator=(const YSha1& other);
  ~YSha1() override;

  void Reset();
  void Update(const void* data, uint32_t length);
  // The 40-digit lower-case hex text, then Reset.
  YString Finalize();
  uint64_t GetOffset() const { return m_offset; }

  // Hex digest of the text's UTF-8 bytes (without the NUL), of a heap
  // block's Size() bytes, of length bytes.
  static YString Sha1(const YString& text);
  static YString Sha1(const YHeapPtrBase& block);
  static YString Sha1(const void* data, uint32_t length);

 private:
  sup::DigestState m_state;
  uint64_t m_offset;
};

}  // namespace TQ
