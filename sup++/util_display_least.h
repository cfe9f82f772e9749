// Least forms of the utility functions the trace log needs until the
// utility functions exist: display counts and sizes, the local date and
// time text and a macro-expanded copy of a text.
#pragma once

#include <cstdint>

#include "sup++/y_string.h"

namespace TQ {
namespace YUtil {

// Decimal digits with "," between groups of three from the right.
YString ConvertToDisplayCount(const uint64_t& value);
// At most decimals digits behind the point (DoubleToString); the integer
// part grouped as above.
YString ConvertToDisplayCount(double value, uint32_t decimals);
// Below 1024 " B", below 1 MiB " KB", below 2^32 " MB", else " GB"; the
// divisions truncate and the number is a display count.
YString ConvertToDisplaySize(const uint64_t& bytes);
// The same units on the truncated value; the quotient with at most two
// decimals.
YString ConvertToDisplaySize(double bytes);
// The local date and time of a calendar time as "%x %X".
YString GetDateTimeString(uint64_t time);
// A copy with its $name$ macros expanded.
YString ExpandMacros(const YString& text);

}  // namespace YUtil
}  // namespace TQ
