// Small text transformations of TQ::YUtil. Thread-safe; never throw beyond
// allocation failures.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// Empty stays empty; otherwise a double quote in front unless the text
// begins with one, and one at the end unless its last byte is one.
YString Quotify(const YString& text);
// Usable as an XML element name: ":", "{", "}", ".", "-" and " " become
// "_", then every digit its English name ("0" "Zero" ... "9" "Nine").
YString SanitizeXmlString(const YString& text);

}  // namespace YUtil
}  // namespace TQ
