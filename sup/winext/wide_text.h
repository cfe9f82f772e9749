// UTF-8 text as UTF-16 for a Windows call: on the stack up to a path's
// usual length, on the heap beyond (a long multi-string or path would
// overflow a thread's stack).
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "sup/core/status.h"
#include "sup/text/unicode.h"

class WideText {
 public:
  // A null text stays null; invalid UTF-8 gives valid() false.
  explicit WideText(const char* text) {
    if (!text) return;
    const size_t units = std::strlen(text) + 1;  // never more units than bytes
    char16_t* buffer = stack_;
    if (units > kStackUnits) {
      heap_.reset(new (std::nothrow) char16_t[units]);
      buffer = heap_.get();
      if (!buffer) return;
    }
    if (Utf8ToUtf16(buffer, text, uint32_t(units))) data_ = buffer;
  }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  const char16_t* get() const { return data_; }
  bool valid() const { return data_ != nullptr; }

 private:
  static const size_t kStackUnits = 264;
  char16_t stack_[kStackUnits];
  std::unique_ptr<char16_t[]> heap_;
  const char16_t* data_ = nullptr;
};

// UTF-16 text into a UTF-8 output of size bytes: 123 (output empty) when
// it does not fit, 122 for text that is not valid UTF-16.
inline uint32_t PutUtf8Text(const char16_t* wide, uint32_t size, char* out) {
  if (!out || !size) return 123;
  out[0] = 0;
  if (!wide) return SVC_OK;
  // A unit gives at most three bytes (a pair four).
  const uint32_t capacity = uint32_t(std::char_traits<char16_t>::length(wide) * 3 + 1);
  std::unique_ptr<char[]> text(new (std::nothrow) char[capacity]);
  if (!text) return SVC_OUT_OF_MEMORY;
  if (!Utf16ToUtf8(text.get(), wide, capacity)) return SVC_OS_FAILURE;
  const size_t length = std::strlen(text.get());
  if (length + 1 > size) return 123;
  std::memcpy(out, text.get(), length + 1);
  return SVC_OK;
}
