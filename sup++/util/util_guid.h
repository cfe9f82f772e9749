// The text form of the system's GUIDs and its parser (TQ::YUtil).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sup++/text/y_string.h"
#include "sup/core/sup_types.h"

namespace TQ {
namespace YUtil {

// "{XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX}" through the formatter's %g.
YString GuidToString(const _tagGuid& value);
// Every trailing "}" and leading "{" removed, then four "-"-separated
// hexadecimal words. Throws TQ::YError (24, 176): empty text, or a field
// missing or not a number.
_tagGuid StringToGuid(const YString& text);

// The "-"-separated fields of a GUID text after every trailing "}" and
// leading "{" is removed: always count fields, empty where the text has
// fewer.
std::vector<std::string> PrvSplitGuidText(const YString& text, uint32_t count);

}  // namespace YUtil
}  // namespace TQ
