// UTF-8 text as UTF-16 for a Windows call: on the stack up to a path's
// usual length, on the heap beyond (a long multi-string or path would
// overflow a thread's stack).
#pragma once

#include <cstring>
#include <memory>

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
