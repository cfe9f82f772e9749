/*
 * Converts file times and local calendar times to Unix seconds; the second conversion depends on
 * the process's current time zone.
 */
#include "sup++/util/util_time.h"

#include <ctime>

namespace TQ {
namespace YUtil {

namespace {

constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

}  // namespace

uint64_t ConvertWindowsFileTimeToUnixTime(const uint64_t& fileTime) {
  return (fileTime - kFileTimeOf1970) / kFileTimeUnitsPerSecond;
}

int64_t LocalTimeToUtc(int64_t t) {
  const time_t time = static_cast<time_t>(t);
  struct tm fields {};
  if (!gmtime_r(&time, &fields)) return t;
  fields.tm_isdst = 0;  // as the UTC breakdown sets it
  // Reads the same calendar fields as local time, so five hours behind UTC an input of 0 gives
  // 18000.
  const time_t local = mktime(&fields);
  return local == static_cast<time_t>(-1) ? t : static_cast<int64_t>(local);
}

}  // namespace YUtil
}  // namespace TQ
