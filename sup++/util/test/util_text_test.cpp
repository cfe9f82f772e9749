// Quoting, XML-name sanitising, case copies and time conversions.
#include "sup++/util/util_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "sup++/util/util_time.h"
#include "sup++/util/util_wrappers.h"

namespace {

namespace U = TQ::YUtil;

TEST(UtilText, Quotify) {
  // A lone quote is both the first and the last byte of its text, so it counts as opened and
  // closed and comes back unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"abc", "\"abc\""},
      {"\"abc\"", "\"abc\""},
      {"\"abc", "\"abc\""},
      {"abc\"", "\"abc\""},
      {"\"", "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(U::Quotify(c.in)), c.out) << c.in;
}

TEST(UtilText, SanitizeXmlString) {
  // Letters pass through untouched between replaced digits, so "0A2B" turns into "ZeroATwoB".
  EXPECT_EQ(std::string(U::SanitizeXmlString("{00001001-0A2B-3C4D-5E6F}")),
            "_ZeroZeroZeroZeroOneZeroZeroOne_ZeroATwoB_ThreeCFourD_FiveESixF_");
  EXPECT_EQ(std::string(U::SanitizeXmlString("a:b.c d-e")), "a_b_c_d_e");
  // Digit names hold no digits, so nothing is replaced twice.
  EXPECT_EQ(std::string(U::SanitizeXmlString("9876543210")),
            "NineEightSevenSixFiveFourThreeTwoOneZero");
}

TEST(UtilText, CaseCopiesFoldAsciiOnly) {
  // The bytes C3 A9 are one UTF-8 character outside ASCII; both have to survive either case
  // change.
  const TQ::YString text("Mixed Caf\xC3\xA9 1");
  EXPECT_EQ(std::string(U::Upperify(text)), "MIXED CAF\xC3\xA9 1");
  EXPECT_EQ(std::string(U::Lowerify(text)), "mixed caf\xC3\xA9 1");
  // The functions work on copies, so the source text keeps its mixed case.
  EXPECT_EQ(std::string(text), "Mixed Caf\xC3\xA9 1");
  EXPECT_EQ(std::string(U::Upperify("")), "");
}

TEST(UtilTime, FileTimeToUnixTime) {
  // This file time is exactly 1970-01-01, the zero point of Unix time.
  EXPECT_EQ(U::ConvertWindowsFileTimeToUnixTime(116444736000000000ull), 0u);
  // One day is 86400 seconds of 10000000 units each, which makes 864000000000 units.
  EXPECT_EQ(U::ConvertWindowsFileTimeToUnixTime(116444736000000000ull + 864000000000ull), 86400u);
  EXPECT_EQ(U::ConvertWindowsFileTimeToUnixTime(116444736009999999ull), 0u) << "truncates";
}

TEST(UtilTime, LocalTimeToUtcShiftsByTheZone) {
  // The value is copied at once because setenv may invalidate the pointer from getenv; afterwards
  // the pointer serves only to tell whether TZ was set.
  const char* saved = getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "EST5", 1);  // five hours behind UTC, no daylight saving
  tzset();
  // Midnight on a clock five hours behind UTC is 05:00 UTC, hence 18000 seconds.
  EXPECT_EQ(U::LocalTimeToUtc(0), 5 * 3600);
  EXPECT_EQ(U::LocalTimeToUtc(1700000000), 1700000000 + 5 * 3600);
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(U::LocalTimeToUtc(1700000000), 1700000000);
  // Puts the zone back for later tests in this process, and keeps an unset variable apart from an
  // empty one.
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
