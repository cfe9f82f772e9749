/*
 * Checks SvcParseDword and SvcParseGuid against tables of accepted and rejected text, and feeds
 * the GUID parser with Txtsnprintf output so that printer and parser must agree on a braced form
 * of four 8-digit words.
 */
#include <gtest/gtest.h>

#include <string>

#include "sup/text/formatter.h"
#include "sup/text/runtime_number.h"

namespace {

TEST(NumberParse, DecimalAndHexadecimal) {
  // An x switches to hexadecimal here only after nothing or zeros: 00x10 gives 16, but 12x4 stops
  // at 12.
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"  42abc", 42},
      {"0x", 0},
      {"12x4", 12},
      {"x1F", 31},
      {"0X1f", 31},
      {"\t 7", 7},
      {"", 0},
      {"   ", 0},
      {"-5", 0},
      {"4294967296", 0},  // wraps modulo 2^32
      {"4294967295", 0xFFFFFFFF},
      {"0xFFFFFFFFF", 0xFFFFFFFF},
      {"00x10", 16},
      {"0x1g", 1},
      {"abc", 0},
  };
  for (const Case& c : cases) {
    // Starting from a value no case expects shows that 0 is really stored for empty or digitless
    // text.
    uint32_t v = 12345;
    EXPECT_EQ(SvcParseDword(c.text, &v), 0u) << c.text;
    EXPECT_EQ(v, c.value) << "\"" << c.text << "\"";
  }
}

TEST(NumberParse, GuidRoundTripsThroughTheFormatter) {
  _tagGuid g{{0x00001001, 0xDEADBEEF, 0x0123ABCD, 0x00000007}};
  char text[64];
  Txtsnprintf(text, sizeof text, "{%8.8lX-%8.8lX-%8.8lX-%8.8lX}", g.word[0], g.word[1], g.word[2],
              g.word[3]);
  _tagGuid back{};
  ASSERT_EQ(SvcParseGuid(text, &back), 0u) << text;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.word[i], g.word[i]);

  Txtsnprintf(text, sizeof text, " \t%g ", &g);
  ASSERT_EQ(SvcParseGuid(text, &back), 0u) << text;
  EXPECT_EQ(back.word[1], 0xDEADBEEFu);
  ASSERT_EQ(SvcParseGuid("{deadbeef-00000000-00000000-0000000a}", &back), 0u);
  EXPECT_EQ(back.word[0], 0xDEADBEEFu);
  EXPECT_EQ(back.word[3], 10u);
}

TEST(NumberParse, GuidRejectsOtherForms) {
  const char* bad[] = {
      "{01234567-89AB-CDEF-0123-456789ABCDEF}",  // the 8-4-4-4-12 form
      "01234567-89ABCDEF-01234567-89ABCDEF",
      "{01234567-89ABCDEF-01234567-89ABCDEF",
      "{01234567-89ABCDEF-01234567-89ABCDEF}x",
      "{01234567:89ABCDEF-01234567-89ABCDEF}",
      "",
  };
  for (const char* text : bad) {
    // Non-zero words beforehand show that a rejected form clears the output as well as returning
    // 36.
    _tagGuid g{{1, 2, 3, 4}};
    EXPECT_EQ(SvcParseGuid(text, &g), 36u) << text;
    EXPECT_EQ(g.word[0] | g.word[1] | g.word[2] | g.word[3], 0u) << text;
  }
  // The GUID itself is well formed; 30 blanks plus its 37 characters make 67, so length alone
  // causes the rejection.
  std::string longText = std::string(30, ' ') + "{01234567-89ABCDEF-01234567-89ABCDEF}";
  _tagGuid g{};
  EXPECT_EQ(SvcParseGuid(longText.c_str(), &g), 36u);  // 64 characters or more

  // A bad digit stops the parse; the words before it stay.
  EXPECT_EQ(SvcParseGuid("{00000001-00000002-0000000G-00000004}", &g), 36u);
  // Status 36 alone does not tell a caller whether words were stored.
  EXPECT_EQ(g.word[0], 1u);
  EXPECT_EQ(g.word[1], 2u);
  EXPECT_EQ(g.word[2], 0u);
  EXPECT_EQ(g.word[3], 0u);
}

}  // namespace
