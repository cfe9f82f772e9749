/*
 * Runs the string helpers on tables of input and expected text: shortening for display, trimming,
 * truncation, length-prefixed conversion and URL escaping. The helpers that rewrite their argument
 * get a copy in a local buffer, because the inputs are literals. The URL functions write to a
 * separate output buffer instead, which is prefilled with # so that a missing terminator shows.
 */
#include "sup/text/runtime_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Shortens a writable copy and returns it by value. strcpy checks no length, so text must stay
// below 256 bytes.
std::string DotDotDot(uint32_t width, const char* text) {
  char buf[256];
  strcpy(buf, text);
  EXPECT_EQ(SvcDotDotDot(width, buf), 0u);
  return buf;
}

TEST(DotDotDot, ShortensPathsForDisplay) {
  const char* path = "C:\\Program Files\\Vendor\\Suite\\bin\\tool.exe";
  ASSERT_EQ(strlen(path), 42u);
  // Text longer than the dots stays whole only when its columns are fewer than the width, but a
  // shortened result may fill it: ab...jkl uses all 8.
  struct Case {
    uint32_t width;
    const char* text;
    const char* expected;
  } cases[] = {
      {20, path, "C:\\...\\bin\\tool.exe"},
      {43, path, path},  // already below the width
      {42, path, "C:\\Program Files\\...\\Suite\\bin\\tool.exe"},
      {2, "abcdef", "ab"},  // below the width of the dots
      {0, "abcdef", ""},
      {2, "\xE4\xB8\x80x", "\xE4\xB8\x80"},  // a wide character is two columns
      {1, "\xE4\xB8\x80x", ""},
      {8, "abcdefghijkl", "ab...jkl"},  // no separator: cut where the walks end
      {10, "/a/b/c/d/e/f/g", "/a/.../f/g"},
      {4, "abcdefg", "...g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DotDotDot(c.width, c.text), c.expected) << c.width << " " << c.text;
  }
}

TEST(DotDotDot, WideCharactersCountTwoColumns) {
  // Four ideographs are eight columns.
  const char* text = "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80";
  EXPECT_EQ(DotDotDot(9, text), text);
  EXPECT_EQ(DotDotDot(8, text), "\xE4\xB8\x80...\xE4\xB8\x80");
  // Six columns less three for the dots leave one for the head and two for the tail, so only the
  // tail holds an ideograph.
  EXPECT_EQ(DotDotDot(6, text), "...\xE4\xB8\x80");  // the head walk fits no ideograph
  EXPECT_EQ(DotDotDot(4, text), "...");
}

TEST(Trim, RemovesBlanksAndTabsAtBothEnds) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  a b \t", "a b"}, {"\t\t", ""}, {"", ""}, {"x", "x"}, {"\nx\n", "\nx\n"},
  };
  for (const Case& c : cases) {
    char buf[32];
    strcpy(buf, c.text);
    EXPECT_EQ(SvcTrim(buf), 0u);
    EXPECT_STREQ(buf, c.expected) << "\"" << c.text << "\"";
  }
}

TEST(Truncate, CutsBetweenCharacters) {
  struct Case {
    // Counts bytes including the terminator: size 4 leaves three for text, so the two-byte
    // character after ab is dropped whole. Size 0 leaves the text alone.
    uint32_t size;
    const char* text;
    const char* expected;
  } cases[] = {
      {4, "abc\xC3\xA9", "abc"},
      {4, "ab\xC3\xA9", "ab"},
      {5, "ab\xC3\xA9", "ab\xC3\xA9"},
      {1, "abc", ""},
      {0, "abc", "abc"},
      {10, "abc", "abc"},
      {3, "\xE2\x82\xAC", ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    strcpy(buf, c.text);
    EXPECT_EQ(SvcTruncate(c.size, buf), 0u);
    EXPECT_STREQ(buf, c.expected) << c.size << " \"" << c.text << "\"";
  }
}

TEST(LengthPrefixed, ConvertsBothWaysAndCompares) {
  char buf[300] = "hello";
  EXPECT_EQ(Strztol(buf), 0u);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(memcmp(buf + 1, "hello", 5), 0);
  EXPECT_EQ(Strltoz(buf), 0u);
  EXPECT_STREQ(buf, "hello");

  std::string longText(260, 'x');
  strcpy(buf, longText.c_str());
  Strztol(buf);
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 4u);  // 260 modulo 256

  // The literals are split because a hex escape takes every hex digit that follows; joined, the
  // letters abc would become part of the escape.
  EXPECT_EQ(Strlcmp("\x03"
                    "abc",
                    "\x03"
                    "abc"),
            0);
  EXPECT_EQ(Strlcmp("\x03"
                    "abd",
                    "\x03"
                    "abc"),
            1);
  EXPECT_EQ(Strlcmp("\x02"
                    "ab",
                    "\x03"
                    "abc"),
            -1);
  // The result is a byte difference, 0xFF minus 0x01, so callers can use its sign but cannot
  // expect just 1 or -1.
  EXPECT_EQ(Strlcmp("\x01\xFF", "\x01\x01"), 0xFE);  // unsigned bytes
  EXPECT_EQ(Strlcmp("\x00", "\x00"), 0);
}

TEST(UrlEncode, EscapesThePathCharacters) {
  struct Case {
    const char* text;
    // Excludes the terminator, so the output buffer needs one byte more. For a/b the slash lands
    // at position 1, and 1 + 4 must be below the maximum: 5 fails, 6 passes.
    uint32_t maximum;
    uint32_t status;
    const char* expected;  // null: not terminated
  } cases[] = {
      {"a/b\\c%d", 64, 0, "a%2Fb%5Cc%25d"},
      {"\xC3\xA9 x", 64, 0, "\xC3\xA9 x"},
      {"abcdef", 3, 0, "abc"},  // stops silently at the maximum
      {"a/b", 3, 0xFFFFFFFF, nullptr},
      {"a/b", 5, 0xFFFFFFFF, nullptr},  // an escape needs the position + 4 below it
      {"a/b", 6, 0, "a%2Fb"},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    char buf[80];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(SvcUrlEncode(buf, c.text, c.maximum), c.status) << c.text << " " << c.maximum;
    if (c.expected) {
      EXPECT_STREQ(buf, c.expected) << c.text << " " << c.maximum;
    } else {
      EXPECT_EQ(memchr(buf, '\0', c.maximum + 1), nullptr);
    }
  }
}

TEST(UrlUnencode, UndoesEscapes) {
  struct Case {
    const char* text;
    uint32_t maximum;
    const char* expected;
  } cases[] = {
      {"a%2Fb%5cc%25d", 64, "a/b\\c%d"},
      {"%G1", 64, "\x01"},  // a non-digit counts as 0
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"x%4", 64, "x%4"},  // cut escapes stay as written
      {"x%", 64, "x%"},
  };
  for (const Case& c : cases) {
    char buf[80];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(SvcUrlUnencode(buf, c.text, c.maximum), 0u);
    EXPECT_STREQ(buf, c.expected) << c.text;
  }
  char round[64];
  char back[64];
  // Three escapes turn 11 characters into 17; a maximum of 63 leaves room for the terminator in 64
  // bytes.
  ASSERT_EQ(SvcUrlEncode(round, "C:\\dir/100%", 63), 0u);
  SvcUrlUnencode(back, round, 63);
  EXPECT_STREQ(back, "C:\\dir/100%");
}

}  // namespace
