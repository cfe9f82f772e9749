// Name patterns as the shell matches them, and the tick count since the
// emulated machine's last boot.
#include "platform/path_match.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/power.h"
#include "platform/test/support/temp_machine.h"

namespace {

TEST(PathMatchSpec, PatternListsMatchWithoutCase) {
  const struct {
    const char16_t* name;
    const char16_t* spec;
    bool match;
  } cases[] = {
      {u"OnlyHere", u"*", true},
      {u"OnlyHere", u"onlyhere", true},
      {u"OnlyHere", u"Only*", true},
      {u"OnlyHere", u"*Here", true},
      {u"OnlyHere", u"Only????", true},
      {u"OnlyHere", u"Only???", false},
      {u"OnlyHere", u"*.txt", false},
      {u"OnlyHere", u"*.txt;only*", true},   // any pattern of the list
      {u"OnlyHere", u"*.txt; Only*", true},  // blanks before a pattern
      {u"OnlyHere", u"*.txt;", false},
      {u"a.b", u"*.b", true},
      {u"\u20AC\u20AC", u"??", true},  // "?" takes a whole character
      {u"\u20AC\u20AC", u"?", false},
      {u"x", u"", false},
      {u"", u"*", true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(platform::PathMatchSpecW(cases[i].name, cases[i].spec), cases[i].match)
        << "row " << i;
  EXPECT_FALSE(platform::PathMatchSpecW(nullptr, u"*"));
  EXPECT_FALSE(platform::PathMatchSpecW(u"x", nullptr));
}

TEST(TickCount64, CountsFromTheLastBootOnTheTestClock) {
  TempMachine machine;
  platform::StartTestClock();
  platform::BootMachine();
  const uint64_t atBoot = platform::GetTickCount64();
  EXPECT_LT(atBoot, 1000u);
  const uint64_t days60 = 60ull * 24 * 3600 * 1000;  // past the 32-bit tick's reach
  platform::AdvanceTestClock(days60);
  EXPECT_EQ(platform::GetTickCount64(), atBoot + days60);
  platform::BootMachine();
  EXPECT_LT(platform::GetTickCount64(), 1000u);
  platform::StopTestClock();
}

}  // namespace
