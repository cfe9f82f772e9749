// Least form of the utility function the memory report needs until the
// utility functions exist.
#pragma once

#include "sup++/y_string.h"

namespace TQ {
namespace YUtil {

// Empty stays empty; otherwise a double quote in front unless the text
// begins with one, and one at the end unless its last byte is one.
YString Quotify(const YString& text);

}  // namespace YUtil
}  // namespace TQ
