/*
 * Converts GUIDs to upper-case text and back and creates new ones as text. The two conversions
 * mirror each other: the first three fields are written and read as whole numbers, Data4 byte by
 * byte from its first byte. Failures leave through YRaise, so a returned value is a complete one.
 */
#include "sup++/win/win_guid_util.h"

#include <string>

#include "platform/com.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_guid.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"

namespace TQ {
namespace YWinUtil {

YString GuidToString(const GUID& value) {
  char text[40];
  const uint8_t* b = value.Data4;
  // The precisions pad with zeros, so a Data1 of 0x1A prints as 0000001A. The 36 characters and
  // the terminator fit the 40 bytes.
  Txtsnprintf(text, sizeof(text),
              "%8.8lx-%4.4lx-%4.4lx-%2.2lx%2.2lx-%2.2lx%2.2lx%2.2lx%2.2lx%2.2lx%2.2lx", value.Data1,
              uint32_t{value.Data2}, uint32_t{value.Data3}, uint32_t{b[0]}, uint32_t{b[1]},
              uint32_t{b[2]}, uint32_t{b[3]}, uint32_t{b[4]}, uint32_t{b[5]}, uint32_t{b[6]},
              uint32_t{b[7]});
  Utf8upr(text);
  return YString(text);
}

GUID GuidFromString(const YString& text) {
  if (text.empty()) {
    YRaise(CRITICAL, SVC_NOT_A_NUMBER, 0, __LINE__, "sup++\\win\\YWinUtil",
           "TQ::YWinUtil::GuidFromString");
  }
  // A missing field is empty text, which the number parser refuses.
  std::vector<std::string> fields = YUtil::PrvSplitGuidText(text, 5);
  GUID value{};
  value.Data1 = YUtil::StringToNumber<uint32_t>(YString(fields[0].c_str()), true);
  value.Data2 = YUtil::StringToNumber<uint16_t>(YString(fields[1].c_str()), true);
  value.Data3 = YUtil::StringToNumber<uint16_t>(YString(fields[2].c_str()), true);
  uint16_t head = YUtil::StringToNumber<uint16_t>(YString(fields[3].c_str()), true);
  // A field of 8C1F gives the bytes 8C and 1F.
  value.Data4[0] = static_cast<uint8_t>(head >> 8);
  value.Data4[1] = static_cast<uint8_t>(head);
  uint64_t node = YUtil::StringToNumber<uint64_t>(YString(fields[4].c_str()), true);
  // The shift runs from 40 down to 0, so bits above the low 48 are dropped.
  for (int i = 0; i < 6; ++i) value.Data4[2 + i] = static_cast<uint8_t>(node >> (8 * (5 - i)));
  return value;
}

YString GetGuidString() {
  GUID value{};
  platform::HRESULT result = platform::CoCreateGuid(&value);
  // Failed HRESULTs are the negative ones.
  if (result < 0) {
    YRaise(CRITICAL, uint32_t(result), YERROR_KIND_COM, __LINE__, "sup++\\win\\YWinUtil",
           "TQ::YWinUtil::GetGuidString");
  }
  return GuidToString(value);
}

}  // namespace YWinUtil
}  // namespace TQ
