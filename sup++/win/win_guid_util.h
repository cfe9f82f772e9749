// The GUID texts of TQ::YWinUtil.
#pragma once

#include "platform/types.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace YWinUtil {

// "%8.8lx-%4.4lx-%4.4lx-%2.2lx%2.2lx-%2.2lx..." upper-cased: 36 characters.
YString GuidToString(const GUID& value);
// Trailing "}" and leading "{" removed, five "-"-separated hexadecimal
// fields: Data1, Data2, Data3, Data4[0..1] (16 bits), Data4[2..7] (the low
// 48 bits of field 4, most significant byte first). Throws TQ::YError:
// empty text (400, 176); a missing or bad field (the number parser's
// error, 24, 176).
GUID GuidFromString(const YString& text);
// A new GUID (CoCreateGuid) as text; its failure throws (CRITICAL, the
// HRESULT, COM).
YString GetGuidString();

}  // namespace YWinUtil
}  // namespace TQ
