/*
 * Checks the conversions between UTF-8, UTF-16, UTF-32, single-byte text and the ANSI code page,
 * from single characters up to conversions that go through UTF-16. Buffers are mostly filled with
 * '#' first, so a test can tell a place that was written from one that was left alone. The
 * character and UTF-32 functions take malformed input as it comes, while those between UTF-8 and
 * UTF-16 strings return null for it. The machine settings and the trace state belong to the whole
 * process, so a test that changes them has to put them back for the next one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <utf8.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "sup/text/string_families.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/trace/trace_sink.h"

namespace {

// A machine root of this program's own, so the ANSI code page is the
// default (1252) unless a test writes machine.ini.
class MachineEnvironment : public ::testing::Environment {
 public:
  // mkdtemp writes the real name into the array, so it cannot be a literal. The variable has to be
  // set before the reload, which is what makes the new root take effect.
  void SetUp() override {
    char pattern[] = "/tmp/unicode_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
  }
  // The reload comes last, once the variable and the directory are gone, so that no settings from
  // this root stay in use.
  void TearDown() override {
    unsetenv("KT_MACHINE");
    std::filesystem::remove_all(root_);
    platform::ReloadMachine();
  }
  // Replaces the whole file, so an empty text brings back the defaults. The unnamed stream is
  // closed before the reload reads the file.
  static void WriteMachineIni(const std::string& text) {
    std::ofstream(root_ + "/machine.ini") << text;
    platform::ReloadMachine();
  }

 private:
  // Static so that tests can change machine.ini without having the environment object.
  static std::string root_;
};
std::string MachineEnvironment::root_;
// Registered while globals are initialised, which is before the tests run. The framework takes
// ownership of the object, so it must not be deleted here.
const auto* const g_machineEnvironment =
    ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

using Bytes = std::vector<unsigned char>;

// Stops at the first zero byte, so it cannot be used for expected bytes that contain one.
Bytes BytesOf(const char* s) {
  return Bytes(reinterpret_cast<const unsigned char*>(s),
               reinterpret_cast<const unsigned char*>(s) + std::strlen(s));
}

const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Reads up to the terminator, so a conversion that failed to write one would make this run past
// the buffer.
std::u16string Units(const char16_t* s) { return std::u16string(s); }

// ---------------------------------------------------------------------------
// Character conversions (no validation).

TEST(CharacterConversion, DecodesUtf8WithoutValidation) {
  struct Case {
    const char* bytes;
    char32_t value;
  };
  // Each lead byte gives its payload bits and each following byte gives its low six, whatever its
  // top bits are. In the last row 0xE2 gives 2, 0x41 gives 1 and 0x42 gives 2, which makes 0x2042.
  // A stray 0x80 is read as -128 and widened to 0xFFFFFF80.
  const Case cases[] = {
      {"A", 0x41},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xC3\x00", 3},       // cut at the terminator: the lead's payload
      {"\x80", 0xFFFFFF80},  // stray continuation byte, read signed
      {"\xBF", 0xFFFFFFBF},
      {"\xC0\x80", 0},                 // overlong zero taken as it is
      {"\xED\xA0\x80", 0xD800},        // encoded surrogate
      {"\xF4\x90\x80\x80", 0x110000},  // above the Unicode range
      {"\xF8\x88\x80\x80\x80", 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 0x4000000},
      {"\xFE\x82\x80\x80\x80\x80\x80", 0x80000000},
      {"\xE2\x41\x42", (2u << 12) | (1u << 6) | 2u},  // following bytes not checked
  };
  for (const Case& c : cases) {
    char32_t out = 0x12345;
    EXPECT_EQ(Utf8ToUtf32Char(&out, c.bytes, 1), &out) << c.bytes;
    EXPECT_EQ(uint32_t(out), uint32_t(c.value)) << std::hex << uint32_t(c.value);
  }
  char32_t out = 0x12345;
  // The last argument is the room in target units. Without room for one the result is null and the
  // target keeps its value.
  EXPECT_EQ(Utf8ToUtf32Char(&out, "A", 0), nullptr);
  EXPECT_EQ(uint32_t(out), 0x12345u);

  // 0xFF announces no length: whatever it decodes to, nothing past the
  // terminator is read (an exact-size heap copy lets the sanitizer see it).
  std::unique_ptr<char[]> ff(new char[2]{char(0xFF), 0});
  EXPECT_NE(Utf8ToUtf32Char(&out, ff.get(), 1), nullptr);
  EXPECT_EQ(Utf8len(ff.get()), 1u);
  EXPECT_EQ(Utf8dsplen(ff.get()), 1u);
}

// The room is counted in bytes and must hold the whole character; otherwise nothing is written.
// Surrogates and values above 0x10FFFF are encoded like any other. 0x3FFFFFF is the largest value
// for five bytes and 0x7FFFFFFF the largest for six, so 0x80000000 takes seven.
TEST(CharacterConversion, EncodesAnyValueInUpToSevenBytes) {
  struct Case {
    char32_t value;
    uint32_t room;
    const char* expected;  // null: does not fit
  };
  const Case cases[] = {
      {0x41, 1, "A"},
      {0x7FF, 2, "\xDF\xBF"},
      {0x20AC, 2, nullptr},
      {0x20AC, 3, "\xE2\x82\xAC"},
      {0xD800, 3, "\xED\xA0\x80"},
      {0x110000, 4, "\xF4\x90\x80\x80"},
      {0x110000, 3, nullptr},
      {0x3FFFFFF, 5, "\xFB\xBF\xBF\xBF\xBF"},
      {0x7FFFFFFF, 6, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000, 7, "\xFE\x82\x80\x80\x80\x80\x80"},
      {0xFFFFFFFF, 6, nullptr},
  };
  for (const Case& c : cases) {
    // One byte more than the longest form, so there is a '#' left to check even after seven bytes.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    char* r = Utf32ToUtf8Char(buf, &c.value, c.room);
    if (!c.expected) {
      EXPECT_EQ(r, nullptr) << std::hex << uint32_t(c.value);
      EXPECT_EQ(buf[0], '#') << "wrote although it did not fit";
      continue;
    }
    ASSERT_EQ(r, buf);
    size_t n = std::strlen(c.expected);
    EXPECT_EQ(std::string(buf, n), c.expected) << std::hex << uint32_t(c.value);
    EXPECT_EQ(buf[n], '#') << "wrote a terminator";
  }
}

TEST(CharacterConversion, Utf16PairsAndUnits) {
  char16_t buf[3] = {u'#', u'#', u'#'};
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, go on top of 0xD800 and its lower
  // ten, 0x200, on top of 0xDC00.
  char32_t smile = 0x1F600;
  EXPECT_EQ(Utf32ToUtf16Char(buf, &smile, 1), nullptr);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(Utf32ToUtf16Char(buf, &smile, 2), buf);
  EXPECT_EQ(buf[0], 0xD83D);
  EXPECT_EQ(buf[1], 0xDE00);

  struct Case {
    char16_t units[2];
    char32_t value;
  };
  // A high surrogate is joined with the next unit without a look at it, so there has to be a next
  // unit to read. 0xD800 with 0x41 gives 0x2441. The constant 0x35FDC00 takes out both surrogate
  // bases and adds the 0x10000 that pairs start from.
  const Case cases[] = {
      {{0xD83D, 0xDE00}, 0x1F600},
      {{0xDBFF, 0xDFFF}, 0x10FFFF},
      {{0xD800, 0x0041}, (0xD800u << 10) + 0x41 - 0x35FDC00},  // joined whatever follows
      {{0xDC00, 0x0041}, 0xDC00},                              // lone low surrogate
      {{0x00E9, 0x0041}, 0xE9},
  };
  for (const Case& c : cases) {
    char32_t out;
    // Here a room of 0 does not stop the call, unlike in Utf8ToUtf32Char, so the caller has to
    // make sure that the target can take one value.
    EXPECT_EQ(Utf16ToUtf32Char(&out, c.units, 0), &out);
    EXPECT_EQ(uint32_t(out), uint32_t(c.value)) << std::hex << c.units[0];
  }

  // The combined forms need room for the whole target form.
  EXPECT_EQ(Utf8ToUtf16Char(buf, "A", 0), nullptr);
  EXPECT_EQ(Utf8ToUtf16Char(buf, "\xF0\x9F\x98\x80", 1), nullptr);
  EXPECT_EQ(Utf8ToUtf16Char(buf, "\xF0\x9F\x98\x80", 2), buf);
  EXPECT_EQ(buf[0], 0xD83D);
  char u8[4];
  const char16_t euro[] = {0x20AC, 0};
  // The euro sign takes three bytes in UTF-8, so 2 is one too few although the source is a single
  // unit.
  EXPECT_EQ(Utf16ToUtf8Char(u8, euro, 0), nullptr);
  EXPECT_EQ(Utf16ToUtf8Char(u8, euro, 2), nullptr);
  EXPECT_EQ(Utf16ToUtf8Char(u8, euro, 3), u8);
  EXPECT_EQ(std::string(u8, 3), "\xE2\x82\xAC");
}

// ---------------------------------------------------------------------------
// String conversions without validation.

TEST(UnvalidatedStringConversion, CapacityBoundsTheOutput) {
  // The capacity counts target units and includes the terminator. With 0 nothing is written, with
  // 1 only the terminator, and with 3 two characters of the source.
  char32_t out[8];
  std::fill(std::begin(out), std::end(out), char32_t('#'));
  Utf8ToUtf32(out, "abc", 0);
  EXPECT_EQ(out[0], U'#');
  Utf8ToUtf32(out, "abc", 1);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], U'#');
  Utf8ToUtf32(out, "a\xC3\xA9\xE2\x82\xAC", 3);
  EXPECT_EQ(out[0], U'a');
  EXPECT_EQ(out[1], 0xE9u);
  EXPECT_EQ(out[2], 0u);
  // A lead cut short by the terminator stops there.
  Utf8ToUtf32(out, "a\xF0", 8);
  // The payload bits of 0xF0 are all zero here, so the cut lead becomes a value of 0 and a reader
  // that stops at the first zero sees just "a".
  EXPECT_EQ(out[1], 0xF0u & 0x07);
  EXPECT_EQ(out[2], 0u);

  char u8[8];
  std::memset(u8, '#', sizeof u8);
  // A character is written only if the terminator still fits after it. With 4 bytes the "a" and
  // the euro sign would fill the buffer, so the euro sign is left out whole.
  Utf32ToUtf8(u8, U"a\u20AC", 4);  // the euro sign needs 3 of the 3 bytes left
  EXPECT_STREQ(u8, "a");
  Utf32ToUtf8(u8, U"a\u20AC", 5);
  EXPECT_STREQ(u8, "a\xE2\x82\xAC");

  const char16_t pair[] = {0xD83D, 0xDE00, 0x41, 0};
  Utf16ToUtf32(out, pair, 8);
  EXPECT_EQ(out[0], 0x1F600u);
  EXPECT_EQ(out[1], U'A');
  EXPECT_EQ(out[2], 0u);

  char16_t u16[8];
  std::fill(std::begin(u16), std::end(u16), u'#');
  Utf32ToUtf16(u16, U"a\U0001F600", 3);  // the pair needs 2 of the 2 units left
  EXPECT_EQ(Units(u16), u"a");
  Utf32ToUtf16(u16, U"a\U0001F600", 4);
  EXPECT_EQ(Units(u16), u"a\U0001F600");
}

// The position has to move on by the number of units really written. If 0x80000000 were counted as
// fewer than seven bytes, or 0xD800 as two units, the "a" would land in the wrong place.
TEST(UnvalidatedStringConversion, EveryWrittenUnitIsKept) {
  // The seven-byte form and a lone high surrogate are written whole and the
  // next character follows them.
  const char32_t big[] = {0x80000000, U'a', 0};
  char u8[16];
  Utf32ToUtf8(u8, big, sizeof u8);
  EXPECT_EQ(std::string(u8),
            "\xFE\x82\x80\x80\x80\x80\x80"
            "a");

  const char32_t lone[] = {0xD800, U'a', 0};
  char16_t u16[4] = {u'#', u'#', u'#', u'#'};
  // A capacity of 3 is exact: the lone surrogate, the letter and the terminator. The fourth unit
  // must stay as it was.
  Utf32ToUtf16(u16, lone, 3);
  EXPECT_EQ(u16[0], 0xD800);
  EXPECT_EQ(u16[1], u'a');
  EXPECT_EQ(u16[2], 0);
  EXPECT_EQ(u16[3], u'#');
}

// ---------------------------------------------------------------------------
// Validating conversions.

TEST(Utf8Validity, FollowsRfc3629) {
  struct Case {
    const char* bytes;
    uint32_t valid;
  };
  // The result is 1 for valid text and 0 otherwise, which is not a status code. Overlong means
  // more bytes than the value needs: "\xE0\x80\xAF" decodes to 0x2F, which fits in one byte.
  const Case cases[] = {
      {"", 1},
      {"plain ASCII", 1},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1},
      {"\xF4\x8F\xBF\xBF", 1},      // U+10FFFF
      {"\xC0\x80", 0},              // overlong
      {"\xE0\x80\xAF", 0},          // overlong
      {"\xED\xA0\x80", 0},          // encoded surrogate
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},  // five-byte form
      {"\xE2\x82", 0},              // cut off by the terminator
      {"\x80", 0},                  // stray continuation
      {"\xC3"
       "A",
       0},  // continuation missing
      {"\xFF", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8ToUtf16Conversion, ConvertsAndKeepsPairsWhole) {
  char16_t out[8];
  ASSERT_EQ(Utf8ToUtf16(out, "\xF0\x9F\x98\x80", 8), out);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0);

  struct Case {
    uint32_t capacity;
    std::u16string expected;
  };
  // The full text needs five units: one for each letter, two for the pair and the terminator.
  // Capacity 3 has just one unit left before the terminator after the "a", so the pair is dropped
  // rather than split.
  for (const Case& c : {Case{1, u""}, Case{2, u"a"}, Case{3, u"a"}, Case{4, u"a\U0001F600"},
                        Case{5, u"a\U0001F600b"}}) {
    std::fill(std::begin(out), std::end(out), u'#');
    ASSERT_EQ(Utf8ToUtf16(out,
                          "a\xF0\x9F\x98\x80"
                          "b",
                          c.capacity),
              out);
    EXPECT_EQ(Units(out), c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(out[c.capacity], u'#') << "wrote past capacity " << c.capacity;
  }
  std::fill(std::begin(out), std::end(out), u'#');
  // Capacity 0 returns the buffer, not null, but writes no terminator, so a result that is not
  // null does not mean that the text can be read.
  EXPECT_EQ(Utf8ToUtf16(out, "a", 0), out);
  EXPECT_EQ(out[0], u'#');
}

TEST(Utf8ToUtf16Conversion, InvalidInputGivesNullAndATerminatedPrefix) {
  // The malformed part comes after "ab" in each text, so the valid start has to be converted
  // before the error is found.
  const char* invalid[] = {"ab\xC0\x80", "ab\xED\xA0\x80", "ab\xF4\x90\x80\x80",
                           "ab\xE2\x82", "ab\x80",         "ab\xF8\x88\x80\x80\x80"};
  for (const char* text : invalid) {
    char16_t out[16];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(Utf8ToUtf16(out, text, 16), nullptr) << text;
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'b');
    EXPECT_EQ(out[2], u'\0') << "the prefix before the error is terminated";
  }
}

// Texts for the library's buffer-size rules.
const char* const kSizingTexts[] = {
    "",
    "ascii only",
    "a\xC3\xA9\xE2\x82\xAC",
    "\xF0\x9F\x98\x80\xF0\x9F\x98\x81",
    "\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82",
    "\xF4\x8F\xBF\xBF",
};

TEST(Utf8ToUtf16Conversion, SizingRuleHoldsTheWholeText) {
  for (const char* text : kSizingTexts) {
    // Two units for each character, which is the most that UTF-16 needs, and two more for the end.
    // For a single character this is (4 + 4) / 2 = 4 units. The expected text comes from the utf8
    // library, so the function is not checked against itself.
    uint32_t units = (Utf8len(text) * 4 + 4) / 2;
    std::vector<char16_t> out(units);
    ASSERT_EQ(Utf8ToUtf16(out.data(), text, units), out.data()) << text;
    std::u16string expected;
    utf8::utf8to16(text, text + std::strlen(text), std::back_inserter(expected));
    EXPECT_EQ(Units(out.data()), expected) << text;
  }
}

TEST(Utf16ToUtf8Conversion, ConvertsAndStopsAtCharacterBoundaries) {
  const char16_t text[] = {u'a', 0x20AC, 0xD83D, 0xDE00, 0};
  struct Case {
    uint32_t capacity;
    const char* expected;
  };
  // The characters take 1, 3 and 4 bytes. With the terminator the first two need 5 and all three
  // need 9, so the capacities 4 and 8 are each one byte short and leave a character out.
  for (const Case& c : {Case{1, ""}, Case{2, "a"}, Case{4, "a"}, Case{5, "a\xE2\x82\xAC"},
                        Case{8, "a\xE2\x82\xAC"}, Case{9, "a\xE2\x82\xAC\xF0\x9F\x98\x80"}}) {
    char out[12];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(Utf16ToUtf8(out, text, c.capacity), out);
    EXPECT_STREQ(out, c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(out[c.capacity], '#') << "wrote past capacity " << c.capacity;
  }

  for (const char* utf8 : kSizingTexts) {
    std::u16string wide;
    utf8::utf8to16(utf8, utf8 + std::strlen(utf8), std::back_inserter(wide));
    // Valid text takes at most four bytes a character, so seven for each and seven more always
    // hold the result. Texts that went to UTF-16 by way of the utf8 library must come back byte
    // for byte.
    uint32_t bytes = Utf16len(wide.c_str()) * 7 + 7;
    std::vector<char> out(bytes);
    ASSERT_EQ(Utf16ToUtf8(out.data(), wide.c_str(), bytes), out.data());
    EXPECT_STREQ(out.data(), utf8);
  }
}

// Collects trace lines for as long as it lives and then puts the earlier sink back. The sink keeps
// the address of this object, so it must not be copied or moved while it is in use.
class TraceCapture {
 public:
  TraceCapture() { old_ = TraceSetSink(&TraceCapture::Sink, this); }
  ~TraceCapture() { TraceSetSink(old_.fn, old_.ctx); }
  std::vector<std::string> lines;

 private:
  // Static because the sink is a plain function with a context pointer; the object comes back
  // through ctx. Prefix and line are joined with a bar so that one comparison checks both.
  static void Sink(void* ctx, const char* prefix, const char* line) {
    static_cast<TraceCapture*>(ctx)->lines.push_back(std::string(prefix) + "|" + line);
  }
  TraceSink old_;
};

TEST(Utf16ToUtf8Conversion, UnpairedSurrogateGivesNullAndOneCriticalLine) {
  const std::u16string bad[] = {
      std::u16string(1, char16_t(0xDC00)),                      // low surrogate first
      std::u16string{u'a', char16_t(0xD800)},                   // high before the terminator
      std::u16string{u'a', char16_t(0xD800), u'b'},             // high before a non-surrogate
      std::u16string{char16_t(0xD800), char16_t(0xD801), u'b'}  // high before a high
  };
  // Enabled here so that the test does not depend on the level that an earlier test left. The
  // level and the sink are separate: with the level off, the sink gets no line.
  SvcEnableMessage(CRITICAL);
  for (const std::u16string& text : bad) {
    // A new capture for each text, so the count of one line belongs to that text alone.
    TraceCapture trace;
    char out[16];
    EXPECT_EQ(Utf16ToUtf8(out, text.c_str(), sizeof out), nullptr);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "CRITICAL|Unable to convert UTF-16 to UTF-8: Invalid UTF-16");
  }

  SvcDisableMessage(CRITICAL);
  TraceCapture quiet;
  char out[16];
  // Turning the message off changes only the trace; the conversion still returns null.
  EXPECT_EQ(Utf16ToUtf8(out, bad[0].c_str(), sizeof out), nullptr);
  EXPECT_TRUE(quiet.lines.empty());
  SvcEnableMessage(CRITICAL);
}

// ---------------------------------------------------------------------------
// Single-byte and ANSI code page text.

TEST(SingleByteConversion, BytesAreTheFirst256CodePoints) {
  const char16_t text[] = {0x41, 0xE9, 0x42, 0xD83D, 0xDE00, 0x7F, 0};
  unsigned char sb[8];
  Utf16ToSbcs(sb, text, sizeof sb);
  // In this expected text '#' is the replacement character and not the fill. Units from 0x80 up
  // are replaced, even 0xE9, which would fit in a byte, and a pair gives two of them because each
  // unit is taken by itself.
  EXPECT_EQ(Bytes(sb, sb + std::strlen(reinterpret_cast<char*>(sb))), BytesOf("A#B##\x7F"));
  Utf16ToSbcs(sb, text, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(sb), "A#");

  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  // This direction widens each byte to the code point of the same number, so 0xE9 survives here
  // but would not survive the way back.
  SbcsToUtf16(wide,
              U8("\xE9\xFF"
                 "a"),
              4);
  EXPECT_EQ(Units(wide), u"\u00E9\u00FFa");
  std::fill(std::begin(wide), std::end(wide), u'#');
  SbcsToUtf16(wide, U8("abc"), 2);
  EXPECT_EQ(Units(wide), u"a");
  EXPECT_EQ(wide[2], u'#');
}

TEST(CodePageConversion, Maps1252AndNeverTruncates) {
  char16_t wide[8];
  // 0x80 and 0x9F have code points of their own in 1252. 0x81 has no character there and passes as
  // U+0081.
  MbcsToUtf16(wide,
              U8("\x80\x81\x9F\xE9"
                 "a"),
              8);
  EXPECT_EQ(Units(wide), u"\u20AC\u0081\u0178\u00E9a");

  unsigned char mb[8];
  const char16_t text[] = {0x20AC, 0x0178, 0x00E9, 0x4E00, 0xD83D, 0xDE00, 0xDC00, 0};
  Utf16ToMbcs(mb, text, sizeof mb);
  // The three question marks stand for 0x4E00, the surrogate pair and the lone low surrogate. The
  // pair counts as one character here, unlike in Utf16ToSbcs, which gives two replacements for it.
  EXPECT_EQ(Bytes(mb, mb + std::strlen(reinterpret_cast<char*>(mb))), BytesOf("\x80\x9F\xE9???"));

  // Too small for text and terminator: the empty string, not a cut text.
  std::memset(mb, '#', sizeof mb);
  // The text needs 4 bytes with its terminator. One byte less gives an empty text, so a caller
  // cannot expect a shortened one as from the UTF-8 and UTF-16 functions.
  Utf16ToMbcs(mb, u"abc", 3);
  EXPECT_EQ(mb[0], 0);
  Utf16ToMbcs(mb, u"abc", 4);
  EXPECT_STREQ(reinterpret_cast<char*>(mb), "abc");
  std::fill(std::begin(wide), std::end(wide), u'#');
  MbcsToUtf16(wide, U8("abc"), 3);
  EXPECT_EQ(wide[0], 0);
  std::memset(mb, '#', sizeof mb);
  Utf16ToMbcs(mb, u"abc", 0);
  EXPECT_EQ(mb[0], '#');
}

// With no table for the code page set in machine.ini, both directions give an empty text, even for
// plain ASCII.
TEST(CodePageConversion, CodePageWithoutTableFails) {
  MachineEnvironment::WriteMachineIni("[windows]\ncodePage=1250\n");
  // Starts with '#', so that the zero checked below must have been written by the call.
  char16_t wide[8] = {u'#'};
  MbcsToUtf16(wide, U8("abc"), 8);
  unsigned char mb[8] = {'#'};
  Utf16ToMbcs(mb, u"abc", 8);
  // Put back before the checks, so that the last conversion, and the tests after this one, use
  // 1252 again.
  MachineEnvironment::WriteMachineIni("");
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(mb[0], 0);
  MbcsToUtf16(wide, U8("abc"), 8);
  EXPECT_EQ(Units(wide), u"abc");
}

TEST(TwoStepConversion, PassesThroughUtf16) {
  unsigned char mb[16];
  Utf8ToMbcs(mb,
             "\xE2\x82\xAC\xC3\xA9"
             "a",
             sizeof mb);
  EXPECT_EQ(Bytes(mb, mb + std::strlen(reinterpret_cast<char*>(mb))), BytesOf("\x80\xE9"
                                                                              "a"));
  char u8[16];
  MbcsToUtf8(u8, U8("\x80\xE9"), sizeof u8);
  EXPECT_STREQ(u8, "\xE2\x82\xAC\xC3\xA9");
  // The byte 0x80 shows the difference between the two kinds of text: as single-byte text it is
  // U+0080 and becomes "\xC2\x80", while in the code page it is the euro sign.
  SbcsToUtf8(u8, U8("\xE9\x80"), sizeof u8);
  EXPECT_STREQ(u8, "\xC3\xA9\xC2\x80");
  unsigned char sb[16];
  Utf8ToSbcs(sb, "\xC3\xA9x", sizeof sb);
  EXPECT_STREQ(reinterpret_cast<char*>(sb), "#x");
  // The code page byte first becomes U+20AC, which the single-byte step then replaces with '#'.
  MbcsToSbcs(sb, U8("\x80z"), sizeof sb);
  EXPECT_STREQ(reinterpret_cast<char*>(sb), "#z");
  SbcsToMbcs(mb, U8("\x80\xE9"), sizeof mb);  // U+0080 has no 1252 byte
  EXPECT_EQ(Bytes(mb, mb + std::strlen(reinterpret_cast<char*>(mb))), BytesOf("?\xE9"));

  // Output too small for the code page step: empty; capacity 0: untouched.
  Utf8ToMbcs(mb, "abc", 3);
  EXPECT_EQ(mb[0], 0);
  std::memset(mb, '#', sizeof mb);
  Utf8ToMbcs(mb, "abc", 0);
  EXPECT_EQ(mb[0], '#');
}

// These functions go on with the valid start that the UTF-8 step leaves behind. "ab" comes
// through, while "zz" after the bad bytes is lost; an error in the first character gives an empty
// text.
TEST(TwoStepConversion, InvalidUtf8LeavesATerminatedPrefix) {
  unsigned char out[16];
  std::memset(out, '#', sizeof out);
  Utf8ToMbcs(out, "ab\xC0\x80zz", sizeof out);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ab");
  std::memset(out, '#', sizeof out);
  Utf8ToSbcs(out, "\xE2\x82", sizeof out);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "");
}

// Each character is two bytes in UTF-8 and one in the code page: 6000 bytes become 3000 and then
// 6000 again. Both buffers have room to spare, so a shorter result would mean that the step
// through UTF-16 had cut the text.
TEST(TwoStepConversion, LargeCapacitiesConvertWholeTexts) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\xC3\xA9";
  std::vector<unsigned char> mb(4000);
  Utf8ToMbcs(mb.data(), text.c_str(), uint32_t(mb.size()));
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(mb.data())), 3000u);
  std::vector<char> back(7000);
  MbcsToUtf8(back.data(), mb.data(), uint32_t(back.size()));
  EXPECT_EQ(std::string(back.data()), text);
}

}  // namespace
