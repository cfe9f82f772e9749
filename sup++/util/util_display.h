// Display texts of TQ::YUtil: counts with thousands separators, sizes with
// their unit, and durations in hours, minutes and seconds. Never throw
// (beyond allocation failures); thread-safe.
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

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
// "h hour(s), m minute(s), s second(s)", leaving out zero hours and
// minutes, and zero seconds unless nothing else is shown.
YString GetElapsedTimeDisplayString(const uint64_t& seconds);
// The elapsed text of later - earlier (unsigned, so it wraps when earlier
// is the later time).
YString GetTimeDifferenceDisplayString(const uint64_t& later, const uint64_t& earlier);

}  // namespace YUtil
}  // namespace TQ
