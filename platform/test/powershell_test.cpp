// The PowerShell engine stand-in's own renderings and collections.
#include "platform/powershell.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PowerShellEngine, DateTimesRenderAsTheUsCultureDoes) {
  struct Row {
    uint64_t ticks;
    const char* text;
  };
  // Ticks are steps of 100 ns counted from 1/1/0001. 432000000000 is 43200 seconds, so noon of the
  // first day, and the second row lies one second (10000000 ticks) before the first, across the
  // year's end.
  const Row rows[] = {
      {630822816000000000, "1/1/2000 12:00:00 AM"},
      {630822815990000000, "12/31/1999 11:59:59 PM"},
      {638448087090000000, "2/29/2024 1:05:09 PM"},
      {432000000000, "1/1/0001 12:00:00 PM"},
  };
  for (const Row& row : rows) {
    platform::PsValue value;
    value.kind = platform::PsValue::DATETIME;
    value.ticks = row.ticks;
    EXPECT_EQ(value.ToString(), row.text) << row.ticks;
  }
}

TEST(PowerShellEngine, CollectionsFailOutOfRangeAsDotNet) {
  std::vector<int> items = {7};
  EXPECT_EQ(platform::PsAt(items, 0), 7);
  // One before the start, one past the end, and 1 << 40, whose low 32 bits are zero: an index cut
  // to 32 bits would find item 0.
  for (int64_t index : {int64_t(-1), int64_t(1), int64_t(1) << 40}) {
    try {
      platform::PsAt(items, index);
      ADD_FAILURE() << index;
    } catch (const platform::PsException& failure) {
      EXPECT_EQ(failure.HResult(), platform::PS_E_ARGUMENT_OUT_OF_RANGE);
      EXPECT_NE(failure.ToString().find("ArgumentOutOfRangeException"), std::string::npos);
    }
  }
}

}  // namespace
