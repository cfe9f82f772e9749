/*
 * Turns counts, byte sizes and durations into text for people. Group sets the commas; the count
 * functions feed it digits, and the size and duration functions scale their value first and then
 * go through the count functions. No state is kept between calls.
 */
#include "sup++/util/util_display.h"

#include <string>

#include "sup++/util/number_string.h"

namespace TQ {
namespace YUtil {

namespace {

// Groups the digits of an integer text (an optional leading "-") by three.
std::string Group(const std::string& digits) {
  // The sign is set aside so that it does not count as a digit; otherwise -123 would become
  // "-,123".
  size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
  std::string grouped = digits.substr(0, first);
  size_t count = digits.size() - first;
  grouped.reserve(digits.size() + count / 3);
  for (size_t i = 0; i < count; ++i) {
    // A comma precedes a digit when the digits left, this one included, are a multiple of three:
    // 1234567 has seven, so commas fall at i = 1 and i = 4, giving 1,234,567.
    if (i != 0 && (count - i) % 3 == 0) grouped += ',';
    grouped += digits[first + i];
  }
  return grouped;
}

struct Unit {
  uint64_t divisor;
  const char* name;
};

// Comparing the value itself gives the thresholds of its truncation
// (and no overflow for doubles beyond 64 bits).
template <typename N>
Unit UnitOf(N bytes) {
  if (bytes < N(1024)) return {1, " B"};
  if (bytes < N(0x100000)) return {1024, " KB"};
  // Megabytes run up to 4 GiB, not 1 GiB, so 3 GiB is shown as "3,072 MB".
  if (bytes < N(uint64_t{1} << 32)) return {0x100000, " MB"};
  return {uint64_t{1} << 30, " GB"};
}

}  // namespace

YString ConvertToDisplayCount(const uint64_t& value) {
  return YString(Group(std::to_string(value)));
}

YString ConvertToDisplayCount(double value, uint32_t decimals) {
  std::string text(DoubleToString(value, decimals));
  // Only the part before the point is grouped; the fraction is appended as it is, so 1234.5 gives
  // 1,234.5.
  size_t point = text.find('.');
  if (point == std::string::npos) return YString(Group(text));
  return YString(Group(text.substr(0, point)) + text.substr(point));
}

YString ConvertToDisplaySize(const uint64_t& bytes) {
  Unit unit = UnitOf(bytes);
  // Integer division drops the remainder: 1536 bytes show as "1 KB" here, but as 1.5 in the double
  // version.
  return ConvertToDisplayCount(bytes / unit.divisor) + unit.name;
}

YString ConvertToDisplaySize(double bytes) {
  Unit unit = UnitOf(bytes);
  return ConvertToDisplayCount(bytes / static_cast<double>(unit.divisor), 2) + unit.name;
}

YString GetElapsedTimeDisplayString(const uint64_t& seconds) {
  const uint64_t h = seconds / 3600;
  // 3725 seconds give h = 1, m = 62 % 60 = 2 and s = 5.
  const uint64_t m = (seconds / 60) % 60;
  const uint64_t s = seconds % 60;
  YString text;
  if (h != 0) {
    text += ConvertToDisplayCount(h);
    // The comma is written only if a smaller part follows: 3600 gives "1 hour(s)", 3605 gives "1
    // hour(s), 5 second(s)".
    text += m != 0 || s != 0 ? " hour(s), " : " hour(s)";
  }
  if (m != 0) {
    text += ConvertToDisplayCount(m);
    text += s != 0 ? " minute(s), " : " minute(s)";
  }
  // The second condition keeps a zero duration from giving an empty text.
  if (s != 0 || (h == 0 && m == 0)) {
    text += ConvertToDisplayCount(s);
    text += " second(s)";
  }
  return text;
}

YString GetTimeDifferenceDisplayString(const uint64_t& later, const uint64_t& earlier) {
  return GetElapsedTimeDisplayString(later - earlier);
}

}  // namespace YUtil
}  // namespace TQ
