// Attribute values of the server-info document: numbers in decimal, flags
// as 1 or 0, GUIDs in upper case without braces. Readers throw the
// conversion's TQ::YError (176) for a missing or unreadable value.
#pragma once

#include <tinyxml.h>

#include <cstdint>

#include "platform/types.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace DR {
namespace XmlValues {

// Missing: empty text.
YString GetText(const TiXmlElement& element, const char* name);
uint32_t GetUnsigned32(const TiXmlElement& element, const char* name);
uint64_t GetUnsigned64(const TiXmlElement& element, const char* name);
int64_t GetSigned64(const TiXmlElement& element, const char* name);
bool GetFlag(const TiXmlElement& element, const char* name);
// Empty or missing: (CRITICAL, 176).
GUID GetGuid(const TiXmlElement& element, const char* name);

void SetText(TiXmlElement& element, const char* name, const YString& value);
void SetNumber(TiXmlElement& element, const char* name, uint64_t value);
void SetSigned(TiXmlElement& element, const char* name, int64_t value);
void SetFlag(TiXmlElement& element, const char* name, bool value);
// By value: the records' GUIDs sit in packed fields.
void SetGuid(TiXmlElement& element, const char* name, GUID value);

}  // namespace XmlValues
}  // namespace DR
}  // namespace TQ
