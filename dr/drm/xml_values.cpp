/*
 * Converts single attributes of a TinyXML element to and from typed values, so that the code
 * building or reading the document never handles number or GUID text itself. The readers all fetch
 * their text through GetText, and the numeric ones pass it on to one template that parses it. The
 * setters format with the matching utilities and replace an attribute that is already there.
 */
#include "dr/drm/xml_values.h"

#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/win_guid_util.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {
namespace XmlValues {

namespace {

// The conversions refuse an empty text, which a missing attribute reads as.
template <typename T>
T GetNumber(const TiXmlElement& element, const char* name) {
  return YUtil::StringToNumber<T>(GetText(element, name));
}

}  // namespace

YString GetText(const TiXmlElement& element, const char* name) {
  // TinyXML returns null for an absent attribute, so a missing and an empty one look the same to
  // callers.
  const char* value = element.Attribute(name);
  return YString(value ? value : "");
}

// For example "-1" parses to a 64-bit -1, and the cast gives 4294967295.
uint32_t GetUnsigned32(const TiXmlElement& element, const char* name) {
  // Read wide so that a negative text (the pack flags) keeps its 32 bits.
  return static_cast<uint32_t>(GetNumber<int64_t>(element, name));
}

uint64_t GetUnsigned64(const TiXmlElement& element, const char* name) {
  return GetNumber<uint64_t>(element, name);
}

int64_t GetSigned64(const TiXmlElement& element, const char* name) {
  return GetNumber<int64_t>(element, name);
}

bool GetFlag(const TiXmlElement& element, const char* name) {
  return GetNumber<bool>(element, name);
}

GUID GetGuid(const TiXmlElement& element, const char* name) {
  const YString text = GetText(element, name);
  // Checked before the conversion so that the error carries the attribute's name.
  if (text.empty())
    YRaiseInfo(CRITICAL, SVC_NOT_A_NUMBER, YERROR_KIND_STATUS, __LINE__, "dr\\drm\\XmlValues",
               "TQ::DR::XmlValues::GetGuid", name);
  return YWinUtil::GuidFromString(text);
}

void SetText(TiXmlElement& element, const char* name, const YString& value) {
  element.SetAttribute(name, value.c_str());
}

void SetNumber(TiXmlElement& element, const char* name, uint64_t value) {
  element.SetAttribute(name, YUtil::NumberToString(value).c_str());
}

void SetSigned(TiXmlElement& element, const char* name, int64_t value) {
  element.SetAttribute(name, YUtil::NumberToString(value).c_str());
}

void SetFlag(TiXmlElement& element, const char* name, bool value) {
  element.SetAttribute(name, value ? "1" : "0");
}

void SetGuid(TiXmlElement& element, const char* name, GUID value) {
  element.SetAttribute(name, YWinUtil::GuidToString(value).c_str());
}

}  // namespace XmlValues
}  // namespace DR
}  // namespace TQ
