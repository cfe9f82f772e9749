// A COM string (BSTR) of a UTF-8 text for the length of a call.
#pragma once

#include "platform/bstr.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YComText {
 public:
  explicit YComText(const YString& text) : m_text(platform::SysAllocStringUtf8(text)) {}
  ~YComText() { platform::SysFreeString(m_text); }
  YComText(const YComText&) = delete;
  YComText& operator=(const YComText&) = delete;
  platform::BSTR Get() const { return m_text; }

 private:
  platform::BSTR m_text;
};

}  // namespace TQ
