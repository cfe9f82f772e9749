/*
 * Wraps a GUID value and leaves conversion from and to text to GuidFromString and GuidToString.
 */
#include "sup++/win/y_win_guid.h"

#include <cstring>

#include "sup++/win/win_guid_util.h"

namespace TQ {
namespace YWinUtil {

YWinGuid::YWinGuid() : m_value{} {}

YWinGuid::YWinGuid(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t b0, uint8_t b1,
                   uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
    : m_value{data1, data2, data3, {b0, b1, b2, b3, b4, b5, b6, b7}} {}

YWinGuid::YWinGuid(const GUID* value) : m_value(*value) {}
YWinGuid::YWinGuid(const GUID& value) : m_value(value) {}
// A parse error leaves the constructor, so no half-made value exists.
YWinGuid::YWinGuid(const YString& text) : m_value(GuidFromString(text)) {}

YWinGuid& YWinGuid::operator=(const GUID& value) {
  m_value = value;
  return *this;
}

bool YWinGuid::IsNull() const {
  static const GUID kNull{};
  // Comparing raw bytes works because the GUID's fields fill its 16 bytes without padding.
  return std::memcmp(&m_value, &kNull, sizeof(m_value)) == 0;
}

// Afterwards IsNull is true, as after default construction.
void YWinGuid::Clear() { m_value = GUID{}; }

YString YWinGuid::GetString() const { return GuidToString(m_value); }

}  // namespace YWinUtil
}  // namespace TQ
