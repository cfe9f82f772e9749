/*
 * Checks the text formatter's conversions, padding, argument numbering, truncation and returned
 * size. Most tests build a table of rows; each row is formatted while the table is being
 * initialised, and the finished results are then compared in one loop. The truncation tests call
 * the bounded form directly on a buffer with guard bytes, because there the returned size must
 * differ from the length of the stored text. The tests share no state, so they can run in any
 * order.
 */
#include "sup/text/formatter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "sup/net/address_text.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"

namespace {

struct Result {
  std::string text;
  // Size of the complete text with its terminator, as the formatter reports it, even when the
  // buffer cut the text.
  uint32_t needed;
};

// Arguments must have the width the formatter's own syntax asks for: a w conversion reads 64 bits,
// hence the casts in the rows. Output beyond 1023 bytes is cut here, so table rows have to stay
// shorter than that.
Result Fmt(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  uint32_t needed = Txtvsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return {buf, needed};
}

struct Row {
  const char* format;
  Result got;
  std::string expected;
};

// Uses EXPECT rather than ASSERT so that one failing row does not hide the rows after it; the
// format in the message tells which row failed.
void CheckRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(r.got.text, r.expected) << "format \"" << r.format << "\"";
    // Holds only for text that was not cut: "42" must report 3.
    EXPECT_EQ(r.got.needed, r.got.text.size() + 1) << "format \"" << r.format << "\"";
  }
}

// The format serves both as the input and as the row's label. The ## drops the comma when a row
// passes no arguments.
#define ROW(expected, format, ...) \
  Row { format, Fmt(format, ##__VA_ARGS__), expected }

// The %nd row keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029. The last row checks
// that the argument after a 64-bit one is read from the right place.
TEST(Formatter, IntegersAreUnsignedExceptI) {
  const Row rows[] = {
      ROW("4294967295", "%d", -1),
      ROW("42", "%u", 42u),
      ROW("-1", "%i", -1),
      ROW("-2147483648", "%i", INT32_MIN),
      ROW("7", "%ld", 7u),
      ROW("7", "%Lu", 7u),
      ROW("65535", "%ni", 0xFFFF),
      ROW("9029", "%nd", 0x12345),  // 16 bits of the slot
      ROW("-1", "%wi", static_cast<int64_t>(-1)),
      ROW("2147483648", "%wi", static_cast<int64_t>(2147483648LL)),
      ROW("-9223372036854775808", "%wi", INT64_MIN),
      ROW("18446744073709551615", "%Wu", UINT64_MAX),
      ROW("18446744073709551615", "%wd", UINT64_MAX),
      ROW("5 6", "%wu %u", static_cast<uint64_t>(5), 6u),
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// A 32-bit value gives eight digits and a 64-bit one sixteen. A smaller width cuts the high
// digits, so %4x of 0x12345 is "2345", and a plus sign is not counted in that width. The n prefix
// narrows the value but not the digits: "00002345".
TEST(Formatter, HexadecimalPrintsEveryDigit) {
  const Row rows[] = {
      ROW("0000002a", "%x", 42u),
      ROW("0000002A", "%X", 42u),
      ROW("deadbeef", "%lx", 0xDEADBEEFu),
      ROW("000000AB", "%8.8lX", 0xABu),
      ROW("  0000002a", "%10x", 42u),
      ROW("000000002a", "%010x", 42u),
      ROW("0000002a  |", "%-10x|", 42u),
      ROW("0000000000000001", "%wx", static_cast<uint64_t>(1)),
      ROW("FFFFFFFF00000000", "%wX", 0xFFFFFFFF00000000ull),
      ROW("+00000001", "%+x", 1u),
      ROW("2345", "%4x", 0x12345u),
      ROW("+0001", "%+4x", 1u),
      ROW("00002345", "%nx", 0x12345u),
      ROW("0000000000001234", "%p", reinterpret_cast<void*>(0x1234)),
      ROW("00007fffabcd0123", "%p", reinterpret_cast<void*>(0x7fffabcd0123ull)),
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// The sign takes one place of the width and the padding goes between it and the digits: -42 in
// width 5 is "-  42". Unlike hexadecimal, a width that is too small cuts nothing.
TEST(Formatter, SignStaysInFrontOfPadding) {
  const Row rows[] = {
      ROW("00042", "%05d", 42u), ROW("42   |", "%-5d|", 42u), ROW("00042", "%5.1d", 42u),
      ROW("-  42", "%5i", -42),  ROW("-0042", "%05i", -42),   ROW("-42  |", "%-5i|", -42),
      ROW("+5", "%+d", 5u),      ROW("+   5", "%+5d", 5u),    ROW("   42", "% 5u", 42u),
      ROW("42", "%1u", 42u),     ROW("-0042", "%5.0i", -42),  // a precision pads with zeros
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// The 0.1 rows tell the two precisions apart: narrowed to float, 0.1 shows as 0.1000000015 at ten
// digits. The 1.005 texts come from snprintf, so the rounding is not written out by hand.
TEST(Formatter, FloatIsSinglePrecisionUnlessW) {
  char single[64];
  char dbl[64];
  snprintf(single, sizeof single, "%.2f", static_cast<double>(1.005f));
  snprintf(dbl, sizeof dbl, "%.2f", 1.005);
  const Row rows[] = {
      ROW(single, "%.2f", 1.005),
      ROW(dbl, "%.2wf", 1.005),
      ROW("0.1000000015", "%.10f", 0.1),
      ROW("0.1000000000", "%.10wf", 0.1),
      ROW("1.500000", "%f", 1.5),
      ROW("2.500000", "%.0f", 2.5),  // precision 0 means the default
      ROW("3.14", "%10.2f", 3.14159),
      ROW("3.14", "%-+010.2f", 3.14159),  // width and flags do not apply
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Formatter, HugePrecisionStaysInItsBuffer) {
  Result r = Fmt("%.60000wf", 1.0);
  // Must stop the test on failure: on a shorter text the search for non-zero digits below would
  // find nothing and pass.
  ASSERT_GT(r.text.size(), 3u);
  EXPECT_EQ(r.text.substr(0, 2), "1.");
  EXPECT_EQ(r.text.find_first_not_of('0', 2), std::string::npos);
}

// Width and precision count characters, not bytes: the three-byte euro sign in width 3 gets two
// blanks. With t the width is a fixed column that cuts as well as pads, and a smaller precision
// cuts first, so %4.2t of "abcdef" is "ab" and two blanks. A null string prints nothing, not even
// its padding.
TEST(Formatter, StringsCountCharacters) {
  const Row rows[] = {
      ROW("   ab", "%5s", "ab"),
      ROW("ab   |", "%-5s|", "ab"),
      ROW("ab", "%.2s", "abcd"),
      ROW("000ab", "%05s", "ab"),
      ROW("abcd|", "%4t|", "abcdef"),
      ROW("ab  |", "%4t|", "ab"),
      ROW("ab  |", "%4.2t|", "abcdef"),
      ROW("abcdef|", "%t|", "abcdef"),
      ROW("  \xE2\x82\xAC", "%3s", "\xE2\x82\xAC"),
      ROW("\xE2\x82\xAC", "%.1s",
          "\xE2\x82\xAC"
          "x"),
      ROW("[]", "[%s]", static_cast<const char*>(nullptr)),
      ROW("[]", "[%5s]", static_cast<const char*>(nullptr)),
      ROW("", "%.0s", "abc"),
      ROW("A", "%c", 'A'),
      ROW("AB", "%c%C", 'A', 'B'),
      ROW("aé€", "a\xC3\xA9\xE2\x82\xAC"),
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// An argument used twice is passed once, as in "%s %0:s". The '!' reads its argument without
// printing it, so the next conversion gets the following one, also after a 64-bit value.
TEST(Formatter, ArgumentNumbersAndCounter) {
  const Row rows[] = {
      ROW("y x", "%1:s %0:s", "x", "y"), ROW("x x", "%s %0:s", "x"),
      ROW("x y x", "%s %s %0:s", "x", "y"),
      // Only argument 2 is used, so it is the first one passed.
      ROW("    z|", "%2:5s|", "z"),
      // Arguments are read in number order, each with its own size.
      ROW("7 1122334455667788", "%1:u %0:wx", 0x1122334455667788ull, 7u),
      ROW("y", "%!s%s", "x", "y"), ROW("3", "%!wu%u", static_cast<uint64_t>(1) << 40, 3u),
      ROW("   42", "%0:05u", 42u),  // digits after the colon are the width
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// An unknown conversion must not use up an argument: in "%q%s" the string still reaches %s. A
// format that ends inside a conversion keeps the text before it.
TEST(Formatter, UnknownAndCutConversionsPrintNothing) {
  const Row rows[] = {
      ROW("100%", "100%%"),     ROW("a%b%", "a%%b%%"),   ROW("x", "%q%s", "x"),
      ROW("ab", "a%qb"),        ROW("x", "%E%s", "x"),  // e is lower case only
      ROW("abc", "abc%"),       ROW("abc", "abc%-05.3"), ROW("abc", "abc%w"),
      ROW("x", "%32:s%s", "x"),  // argument numbers stop at 31
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Formatter, OwnConversions) {
  _tagGuid g{{0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}};
  _tagSYSADR adr{};
  adr.address[0] = 127;
  adr.address[3] = 1;
  adr.kind = 1;
  adr.port = 5120;
  const uint64_t instance = 0x0001000100802001ull;
  // Built from the same catalogue the formatter reads, so rewording a message does not break the
  // row.
  std::string status = std::string(SvcGetMessagePtr(0x28004A)) + "36" + SvcGetMessagePtr(0x28004B) +
                       SvcGetErrorMessage(36);
  const Row rows[] = {
      ROW("{01234567-89ABCDEF-01234567-89ABCDEF}", "%g", &g),
      ROW("[]", "[%g]", static_cast<_tagGuid*>(nullptr)),
      ROW("INSTANCE:0x0001000100802001", "%h", instance),
      ROW("  INSTANCE:0x0001000100802001", "%10h", instance),
      ROW("UNKNOWN:0x0000000700000001", "%h", 0x0000000700000001ull),
      ROW("127.0.0.1:5120", "%a", &adr),
      ROW("[]", "[%a]", static_cast<_tagSYSADR*>(nullptr)),
      ROW(status, "%e", 36u),
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// All 40 arguments are passed, but only the first 32 conversions may print.
TEST(Formatter, MoreThan32SegmentsAreCut) {
  std::string format;
  for (int i = 0; i < 40; ++i) format += "%s";
  const char* a = "a";
  Result r = Fmt(format.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                 a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);
  EXPECT_EQ(r.text, std::string(32, 'a'));
}

// A buffer with guard bytes around the part the formatter may use.
struct Guarded {
  char bytes[64];
  Guarded() { memset(bytes, '#', sizeof bytes); }
  char* buffer() { return bytes + 8; }
  // size is what the formatter was told, so the bytes from 8 + size on must be untouched; with
  // size 0 that covers the whole array. size may be at most 56, the space behind the front guard.
  bool GuardsIntact(uint32_t size) const {
    for (uint32_t i = 0; i < 8; ++i)
      if (bytes[i] != '#') return false;
    for (uint32_t i = 8 + size; i < sizeof bytes; ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
};

// needed does not depend on the cut. "a" and a euro sign take four bytes plus the terminator, so 5
// is returned although size 4 leaves room for "a" alone; no part of a character is stored.
TEST(Formatter, CutsAtTheBufferSizeBetweenCharacters) {
  struct Case {
    uint32_t size;
    const char* format;
    const char* arg;
    const char* expected;
    uint32_t needed;
  } cases[] = {
      {8, "abcdefghij", nullptr, "abcdefg", 11},
      {4, "a\xE2\x82\xAC", nullptr, "a", 5},
      {5,
       "ab\xE2\x82\xAC"
       "c",
       nullptr, "ab", 7},  // nothing after the first miss
      {1, "abc", nullptr, "", 4},
      {6, "%s!", "abcdefgh", "abcde", 10},
      {4, "%5s|", "ab", "   ", 7},
      {3, "%s", "\xC3\xA9\xC3\xA9", "\xC3\xA9", 5},
      {11, "abcdefghij", nullptr, "abcdefghij", 11},
      {10, "abcdefghij", nullptr, "abcdefghi", 11},
  };
  for (const Case& c : cases) {
    Guarded g;
    // Cases without a conversion pass a null arg, which the formatter does not read.
    uint32_t needed = Txtsnprintf(g.buffer(), c.size, c.format, c.arg);
    EXPECT_EQ(needed, c.needed) << c.format << " into " << c.size;
    EXPECT_STREQ(g.buffer(), c.expected) << c.format << " into " << c.size;
    EXPECT_TRUE(g.GuardsIntact(c.size)) << c.format << " into " << c.size;
  }
}

TEST(Formatter, SizeZeroWritesNothingAndCounts) {
  Guarded g;
  // "abc12345" has eight characters, and the terminator makes 9.
  EXPECT_EQ(Txtsnprintf(g.buffer(), 0, "abc%u", 12345u), 9u);
  EXPECT_TRUE(g.GuardsIntact(0));
  EXPECT_EQ(Txtsnprintf(nullptr, 0, "%s", "xyz"), 4u);
}

TEST(Formatter, UnboundedAndStdoutForms) {
  char buf[64];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(Txtsprintf(buf, "%s=%x", "k", 255u), 11u);
  EXPECT_STREQ(buf, "k=000000ff");
  // Ten characters and the terminator fill bytes 0 to 10, so byte 11 is the first that must be
  // untouched.
  EXPECT_EQ(buf[11], '#');

  testing::internal::CaptureStdout();
  uint32_t needed = Txtprintf("%i|%5t|", -3, "ab");
  // Pushes buffered output into the capture before it is read back.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-3|ab   |");
  EXPECT_EQ(needed, 10u);
}

}  // namespace
