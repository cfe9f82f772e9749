// Display texts of counts, sizes and durations, as one table.
#include "sup++/util/util_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace U = TQ::YUtil;

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

TEST(DisplayText, Table) {
  const struct {
    const char* what;
    std::function<TQ::YString()> text;
    const char* expected;
  } cases[] = {
      {"count 0", [] { return U::ConvertToDisplayCount(uint64_t{0}); }, "0"},
      {"count 999", [] { return U::ConvertToDisplayCount(uint64_t{999}); }, "999"},
      {"count 1000", [] { return U::ConvertToDisplayCount(uint64_t{1000}); }, "1,000"},
      {"count 123456", [] { return U::ConvertToDisplayCount(uint64_t{123456}); }, "123,456"},
      {"count 1234567", [] { return U::ConvertToDisplayCount(uint64_t{1234567}); }, "1,234,567"},
      {"count max", [] { return U::ConvertToDisplayCount(~uint64_t{0}); },
       "18,446,744,073,709,551,615"},
      {"double count", [] { return U::ConvertToDisplayCount(1234567.891, 2); }, "1,234,567.89"},
      {"double count, no fraction", [] { return U::ConvertToDisplayCount(1000.0, 2); }, "1,000"},
      {"negative double count", [] { return U::ConvertToDisplayCount(-1234.5, 1); }, "-1,234.5"},
      {"size 1023", [] { return U::ConvertToDisplaySize(uint64_t{1023}); }, "1,023 B"},
      {"size 1024", [] { return U::ConvertToDisplaySize(kKiB); }, "1 KB"},
      {"size 1536", [] { return U::ConvertToDisplaySize(uint64_t{1536}); }, "1 KB"},
      {"size 1 MiB - 1", [] { return U::ConvertToDisplaySize(kMiB - 1); }, "1,023 KB"},
      {"size 1 MiB", [] { return U::ConvertToDisplaySize(kMiB); }, "1 MB"},
      {"size 3 GiB", [] { return U::ConvertToDisplaySize(3 * kGiB); }, "3,072 MB"},
      {"size 4 GiB - 1", [] { return U::ConvertToDisplaySize(4 * kGiB - 1); }, "4,095 MB"},
      {"size 4 GiB", [] { return U::ConvertToDisplaySize(4 * kGiB); }, "4 GB"},
      {"size 5 GiB", [] { return U::ConvertToDisplaySize(5 * kGiB); }, "5 GB"},
      {"size 2048 GiB", [] { return U::ConvertToDisplaySize(2048 * kGiB); }, "2,048 GB"},
      {"double size 1536", [] { return U::ConvertToDisplaySize(1536.0); }, "1.5 KB"},
      {"double size 1023.9", [] { return U::ConvertToDisplaySize(1023.9); }, "1,023.9 B"},
      {"double size 0", [] { return U::ConvertToDisplaySize(0.0); }, "0 B"},
      {"double size 3 GiB", [] { return U::ConvertToDisplaySize(3.0 * kGiB); }, "3,072 MB"},
      {"double size 1e30", [] { return U::ConvertToDisplaySize(1e30); }, nullptr},
      {"elapsed 0", [] { return U::GetElapsedTimeDisplayString(0); }, "0 second(s)"},
      {"elapsed 59", [] { return U::GetElapsedTimeDisplayString(59); }, "59 second(s)"},
      {"elapsed 60", [] { return U::GetElapsedTimeDisplayString(60); }, "1 minute(s)"},
      {"elapsed 61", [] { return U::GetElapsedTimeDisplayString(61); }, "1 minute(s), 1 second(s)"},
      {"elapsed 3600", [] { return U::GetElapsedTimeDisplayString(3600); }, "1 hour(s)"},
      {"elapsed 3601", [] { return U::GetElapsedTimeDisplayString(3601); },
       "1 hour(s), 1 second(s)"},
      {"elapsed 3660", [] { return U::GetElapsedTimeDisplayString(3660); },
       "1 hour(s), 1 minute(s)"},
      {"elapsed 3661", [] { return U::GetElapsedTimeDisplayString(3661); },
       "1 hour(s), 1 minute(s), 1 second(s)"},
      {"elapsed 7,200,000", [] { return U::GetElapsedTimeDisplayString(7200000); },
       "2,000 hour(s)"},
      {"difference", [] { return U::GetTimeDifferenceDisplayString(1000, 939); },
       "1 minute(s), 1 second(s)"},
      {"difference of equal times", [] { return U::GetTimeDifferenceDisplayString(5, 5); },
       "0 second(s)"},
  };
  for (const auto& c : cases) {
    const TQ::YString text = c.text();
    if (c.expected)
      EXPECT_EQ(std::string(text), c.expected) << c.what;
    else
      EXPECT_NE(text.find(" GB"), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
