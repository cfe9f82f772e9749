// Time conversions of TQ::YUtil. Thread-safe.
#pragma once

#include <cstdint>

namespace TQ {
namespace YUtil {

// 100-ns units since 1601-01-01 to seconds since 1970-01-01:
// (fileTime - 116444736000000000) / 10000000, unsigned (a file time before
// 1970 wraps).
uint64_t ConvertWindowsFileTimeToUnixTime(const uint64_t& fileTime);
// The calendar fields of t read as UTC, taken back as local time (daylight
// saving not in effect): seconds since 1970 UTC. A time without a calendar
// breakdown is returned unchanged.
int64_t LocalTimeToUtc(int64_t t);

}  // namespace YUtil
}  // namespace TQ
