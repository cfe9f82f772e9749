// A Windows GUID as a plain value (Data1, Data2, Data3, Data4[8]; no base
// class, freely copied). Its text is the Windows form without braces,
// upper case: "00112233-4455-6677-8899-AABBCCDDEEFF".
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace YWinUtil {

class YWinGuid {
 public:
  // All zero.
  YWinGuid();
  YWinGuid(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t b0, uint8_t b1, uint8_t b2,
           uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7);
  // The pointer must be valid.
  explicit YWinGuid(const GUID* value);
  YWinGuid(const GUID& value);
  // Parses the Windows text (braces optional). Throws the parser's
  // TQ::YError (176).
  explicit YWinGuid(const YString& text);

  YWinGuid& operator=(const GUID& value);
  operator GUID() const { return m_value; }

  bool IsNull() const;
  void Clear();
  YString GetString() const;

 private:
  GUID m_value;
};
static_assert(sizeof(YWinGuid) == 16, "a Windows GUID value is 16 bytes");

}  // namespace YWinUtil
}  // namespace TQ
