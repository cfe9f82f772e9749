/*
 * Pins down what YString does with text whose characters take one to four bytes, mostly through
 * tables of input and expected result. Positions and lengths count characters while size() counts
 * bytes, so many rows use multi-byte text, where the two differ. Plain tests run without any
 * runtime service. The fixtures bring up tracked memory and handle tables for the UTF-16 view,
 * macro expansion and URL encoding, and add a cast manager or the macro layer where needed; what
 * is brought up last goes first.
 */
#include "sup++/text/y_string.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/text/y_string_cast_manager.h"
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/global_objects.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "support/thrown.h"

namespace TQ {
// Failure messages show the text, not a list of bytes.
void PrintTo(const YString& s, std::ostream* os) { *os << '"' << s.c_str() << '"'; }
}  // namespace TQ

namespace {

using TQ::YString;
// Has two uses below: as a result it means no such position, and as the max argument of Replace it
// means no limit.
constexpr uint32_t NONE = YString::NONE;

// a, e acute, euro sign: 1 + 2 + 3 bytes.
const char kAE[] = "a\xC3\xA9\xE2\x82\xAC";
// One character in two bytes, the shortest text whose length and size differ.
const char kEAcute[] = "\xC3\xA9";

// Runs f and returns the error it throws; fails the test when it throws none.

std::string Show(const std::vector<YString>& tokens) {
  // The brackets keep an empty token visible: "a" and "" would show as [a][].
  std::string all;
  for (const YString& t : tokens) all += "[" + std::string(t) + "]";
  return all;
}

TEST(YStringTest, LengthCountsCharactersNotBytes) {
  YString s(kAE);
  EXPECT_EQ(s.GetLength(), 3u);
  EXPECT_EQ(s.size(), 6u);
  // The length was asked for before, so a count kept from then would still say 3.
  s += "x";
  EXPECT_EQ(s.GetLength(), 4u);
  EXPECT_EQ(YString().GetLength(), 0u);
  // A null pointer makes an empty string. The cast picks the byte-text constructor over the UTF-16
  // one.
  EXPECT_EQ(YString(static_cast<const char*>(nullptr)).GetLength(), 0u);
}

TEST(YStringTest, OffsetsAndIndices) {
  YString s(kAE);
  EXPECT_EQ(s.GetByteOffset(0), 0u);
  EXPECT_EQ(s.GetByteOffset(1), 1u);
  EXPECT_EQ(s.GetByteOffset(2), 3u);
  // The position just past the last character has no offset, although the terminator stands there
  // at byte 6.
  EXPECT_EQ(s.GetByteOffset(3), NONE);
  EXPECT_EQ(YString("abc").GetByteOffset(3), NONE);
  EXPECT_EQ(YString().GetByteOffset(0), NONE);

  EXPECT_EQ(s.At(2), s.c_str() + 3);
  EXPECT_EQ(s.GetCharIndex(s.c_str() + 3), 2u);
  // Inside a character, and the terminator, are not characters.
  EXPECT_EQ(s.GetCharIndex(s.c_str() + 2), NONE);
  EXPECT_EQ(s.GetCharIndex(s.c_str() + 6), NONE);
  // Operator [] counts bytes, unlike At: s[3] is the start of the euro sign, which At reaches with
  // 2.
  EXPECT_EQ(s[3], s.c_str() + 3);
}

TEST(YStringTest, AtPastTheTextThrowsBadArgument) {
  for (const char* text : {"abc", kAE, ""}) {
    SCOPED_TRACE(text);
    YString s(text);
    // The length is the first index outside the text. For the multi-byte row that is 3, which
    // would be a good byte offset but is no character; for the empty text even 0 throws.
    TQ::YError error = Thrown([&] { s.At(s.GetLength()); });
    EXPECT_EQ(error.GetCcode(), SVC_BAD_ARGUMENT);
    EXPECT_EQ(error.GetMessageMask(), CRITICAL);
    EXPECT_STREQ(error.GetFunction(), "TQ::YString::At");
    EXPECT_STREQ(error.GetFile(), "sup++\\YString");
  }
}

// The UTF-16 view goes through the process's string cast manager, which
// lives on tracked memory and a resource lock.
class YStringUtf16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
    // Made once the handle tables stand, since its lock needs them, and then installed for the
    // whole process, because the UTF-16 conversion finds its manager there.
    manager_ = new TQ::YStringCastManager();
    PrvSetStringCastManager(manager_);
  }
  void TearDown() override {
    // Uninstalled before it is deleted, so the process never points at a freed manager, and
    // deleted while the memory and handles it uses still exist.
    PrvSetStringCastManager(nullptr);
    delete manager_;
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

 private:
  // Owned by the fixture; the process-wide pointer just borrows it.
  TQ::YStringCastManager* manager_ = nullptr;
};

// Every change must drop the cached count and UTF-16 copy.
TEST_F(YStringUtf16Test, EveryChangeResetsTheCaches) {
  struct Row {
    const char* name;
    std::function<void(YString&)> change;
  } rows[] = {
      {"+= text", [](YString& s) { s += "\xE2\x82\xAC"; }},
      {"+= string", [](YString& s) { s += YString("zz"); }},
      {"Append", [](YString& s) { s.Append("yy"); }},
      {"Append count", [](YString& s) { s.Append("wxyz", 2); }},
      {"= text", [](YString& s) { s = "q"; }},
      {"= string",
       [](YString& s) {
         // A named string takes the copy assignment; a temporary, as in the next row, takes the
         // move.
         const YString other("qq");
         s = other;
       }},
      {"= moved", [](YString& s) { s = YString("qqq"); }},
      {"= utf16", [](YString& s) { s = u"\u00e9t\u00e9"; }},
      {"Clear", [](YString& s) { s.Clear(); }},
      {"Truncate", [](YString& s) { s.Truncate(1); }},
      {"TrimRight", [](YString& s) { s.TrimRight('c'); }},
      {"TrimLeft", [](YString& s) { s.TrimLeft('a'); }},
      {"Replace text", [](YString& s) { s.Replace("b", "\xC3\xA9\xC3\xA9"); }},
      {"Replace byte", [](YString& s) { s.Replace('b', 'B'); }},
      {"MakeUpper", [](YString& s) { s.MakeUpper(); }},
      {"Format", [](YString& s) { s.Format("%s-%s", "x", kEAcute); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    YString s("abc");
    ASSERT_EQ(s.GetLength(), 3u);
    // Together with the length above, this fills both caches. Without it nothing stale could
    // survive the change and the row would prove nothing. The pointer is not used after the
    // change, which may free the copy.
    const char16_t* before = s;
    ASSERT_EQ(std::u16string(before), u"abc");
    row.change(s);
    EXPECT_EQ(s.GetLength(), Utf8len(s.c_str())) << s.c_str();
    // One unit for each character and one for the terminator is enough because no row makes a
    // character beyond U+FFFF, which would take two units.
    std::u16string expected(Utf8len(s.c_str()) + 1, u'\0');
    Utf8ToUtf16(&expected[0], s.c_str(), uint32_t(expected.size()));
    // Some changes keep the length: replacing b by B turns abc into aBc, still 3 characters, so a
    // stale copy would show here and not in the length check.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(s)), expected.c_str());
  }
}

TEST_F(YStringUtf16Test, CopiesShareTheUtf16CopyAndMovesDropIt) {
  YString s(kAE);
  const char16_t* view = s;
  EXPECT_EQ(std::u16string(view), u"a\u00e9\u20ac");
  YString copy(s);
  // A copied string hands out the same UTF-16 buffer, not an equal one.
  EXPECT_EQ(static_cast<const char16_t*>(copy), view);
  copy += "x";
  // The original still holds the shared buffer, so its address cannot be reused and a new copy
  // must lie elsewhere. The original's own view is untouched by the change.
  EXPECT_NE(static_cast<const char16_t*>(copy), view);
  EXPECT_EQ(static_cast<const char16_t*>(s), view);

  YString moved(std::move(s));
  EXPECT_EQ(moved, kAE);
  EXPECT_EQ(moved.GetLength(), 3u);
  // Just the text is compared here, not the address, so the check holds whether the buffer was
  // taken over or made anew.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(moved)), u"a\u00e9\u20ac");
}

TEST_F(YStringUtf16Test, Utf16ViewOfAFourByteCharacterIsASurrogatePair) {
  YString s("\xF0\x9F\x98\x80");
  EXPECT_EQ(s.GetLength(), 1u);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(s)), u"\U0001F600");
  // An empty string still gives a terminated text, not a null pointer. The temporary lives to the
  // end of the statement, so reading its first unit is valid.
  EXPECT_EQ(static_cast<const char16_t*>(YString())[0], u'\0');
}

TEST_F(YStringUtf16Test, Utf16ViewOfInvalidUtf8Throws) {
  // Construction accepts the invalid bytes; the error comes when the UTF-16 view is asked for, and
  // it names Cast as its source.
  YString s("a\xC0\x80");
  TQ::YError error = Thrown([&] { (void)static_cast<const char16_t*>(s); });
  EXPECT_EQ(error.GetCcode(), SVC_BAD_UTF8);
  EXPECT_STREQ(error.GetFunction(), "TQ::YStringCastManager::Cast");
  EXPECT_NE(std::string(error.what()).find("Unable to convert UTF-8 to UTF-16"), std::string::npos);
}

TEST(YStringTest, FromUtf16) {
  EXPECT_EQ(YString(static_cast<const char16_t*>(nullptr)), "");
  // A high surrogate with no low one after it is not valid UTF-16. The constructor answers with an
  // empty string and does not throw.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(YString(loneSurrogate), "");
  EXPECT_EQ(YString(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  YString kept("kept");
  kept = static_cast<const char16_t*>(nullptr);
  // Assignment differs from construction: a null or invalid source leaves the old text in place,
  // where a new string would be empty.
  EXPECT_EQ(kept, "kept");
  kept = loneSurrogate;
  EXPECT_EQ(kept, "kept");
  kept = static_cast<const char*>(nullptr);
  EXPECT_EQ(kept, "kept");
}

// A text far longer than any thread stack could hold at 7 bytes a unit.
TEST_F(YStringUtf16Test, LongUtf16TextConvertsWhole) {
  std::u16string wide;
  // Each round adds 4 characters, 5 UTF-16 units and 1 + 2 + 3 + 4 = 10 UTF-8 bytes, so 200000
  // rounds give 800000 characters in 2000000 bytes.
  for (int i = 0; i < 200000; ++i) wide += u"a\u00e9\u20ac\U0001F600";
  YString s(wide.c_str());
  EXPECT_EQ(s.GetLength(), 800000u);
  EXPECT_EQ(s.size(), 200000u * 10);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(s)), wide);
}

TEST(YStringTest, Pieces) {
  struct Row {
    const char* text;
    // An operation and its arguments, all counted in characters: "Mid 1 1" of the multi-byte text
    // is the two-byte e acute. A count past the end is cut to what is there, and a start at the
    // end gives an empty piece.
    const char* piece;
    std::string expected;
  } rows[] = {
      {"abc", "Left 10", "abc"}, {"abc", "Left 0", ""},     {kAE, "Left 2", "a\xC3\xA9"},
      {"abc", "Right 0", ""},    {"abc", "Right 9", "abc"}, {kAE, "Right 1", "\xE2\x82\xAC"},
      {"abc", "Mid 1 -1", "bc"}, {"abc", "Mid 1 99", "bc"}, {"abc", "Mid 3 1", ""},
      {kAE, "Mid 1 1", kEAcute}, {kAE, "Mid 3 -1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " " + row.piece);
    YString s(row.text);
    char op[8];
    int a = 0, b = 0;
    // Left and Right fill two fields and Mid three. The width 7 leaves room in op for the
    // terminator.
    ASSERT_GE(sscanf(row.piece, "%7s %d %d", op, &a, &b), 2);
    // A count of -1 turns into the largest uint32_t here, so Mid takes the rest of the text.
    YString got = std::string(op) == "Left"    ? s.Left(uint32_t(a))
                  : std::string(op) == "Right" ? s.Right(uint32_t(a))
                                               : s.Mid(uint32_t(a), uint32_t(b));
    EXPECT_EQ(std::string(got), row.expected);
  }
}

TEST(YStringTest, TruncateAndTrim) {
  YString e3 = YString(kEAcute) + kEAcute + kEAcute;
  e3.Truncate(2);
  // Two characters of two bytes each are left. Truncating to more characters than there are
  // changes nothing.
  EXPECT_EQ(e3.size(), 4u);
  e3.Truncate(5);
  EXPECT_EQ(e3.size(), 4u);

  // The whole run of the byte goes, but from one side only: trimming two backslashes, a and a
  // backslash on the left keeps the last one. A text made of nothing else becomes empty.
  struct Row {
    const char* text;
    bool right;
    const char* expected;
  } rows[] = {
      {"C:\\dir\\\\\\", true, "C:\\dir"},
      {"\\\\\\", true, ""},
      {"\\\\a\\", false, "a\\"},
      {"\\\\", false, ""},
      {"", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    YString s(row.text);
    if (row.right) {
      s.TrimRight('\\');
    } else {
      s.TrimLeft('\\');
    }
    EXPECT_EQ(s, row.expected);
  }
}

TEST(YStringTest, ReplaceText) {
  struct Row {
    const char* text;
    const char* pattern;
    const char* with;
    // The start counts characters: in e acute, x, e acute, x, position 2 is the second e acute, so
    // one x is replaced. Taken as a byte offset it would be the first x, and both would go. A max
    // of 0 replaces nothing.
    uint32_t start, max;
    bool caseSensitive;
    const char* expected;
    uint32_t count;
  } rows[] = {
      {"aaaa", "aa", "a", 0, NONE, true, "aa", 2},
      {"aaaa", "aa", "a", 0, 1, true, "aaa", 1},
      {"aaaa", "aa", "a", 0, 0, true, "aaaa", 0},
      {"bAnana", "A", "o", 0, NONE, false, "bonono", 3},
      {"bAnana", "A", "o", 0, NONE, true, "bonana", 1},
      // An inserted replacement is never searched again.
      {"aaa", "a", "aa", 0, NONE, true, "aaaaaa", 3},
      {"x-x-x", "x", "", 1, NONE, true, "x--", 2},
      {"\xC3\xA9x\xC3\xA9x", "x", "y", 2, NONE, true, "\xC3\xA9x\xC3\xA9y", 1},
      {"abc", "", "z", 0, NONE, true, "abc", 0},
      {"", "a", "b", 7, NONE, true, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " / " + row.pattern);
    YString s(row.text);
    // The result is the number of replacements. Matches do not overlap: in aaaa, aa is found at 0
    // and at 2, giving aa and a count of 2. An empty pattern matches nothing.
    EXPECT_EQ(s.Replace(row.pattern, row.with, row.start, row.max, row.caseSensitive), row.count);
    EXPECT_EQ(s, row.expected);
  }
}

TEST(YStringTest, ReplaceTextFromOutsideTheTextThrows) {
  YString s("aaaa");
  // Position 4 is the first one outside aaaa, and the text is left as it was. An empty text is the
  // exception: the table above starts at 7 in one and gets 0 replacements.
  TQ::YError error = Thrown([&] { s.Replace("aa", "a", 4, NONE, true); });
  EXPECT_EQ(error.GetCcode(), SVC_BAD_ARGUMENT);
  EXPECT_STREQ(error.GetFunction(), "TQ::YString::Replace");
  EXPECT_EQ(s, "aaaa");
}

TEST(YStringTest, ReplaceByte) {
  struct Row {
    const char* text;
    char from, to;
    // Unlike the text form, a start at the end of the text gives 0 and does not throw, as the abc
    // row shows.
    uint32_t start, max;
    bool caseSensitive;
    const char* expected;
    uint32_t count;
  } rows[] = {
      {"a/b/c", '/', '\\', 0, NONE, true, "a\\b\\c", 2},
      {"a/b/c", '/', '\\', 2, NONE, true, "a/b\\c", 1},
      {"a/b/c", '/', '\\', 0, 1, true, "a\\b/c", 1},
      {"aAa", 'a', 'x', 0, NONE, false, "xxx", 3},
      {"aAa", 'a', 'x', 0, NONE, true, "xAx", 2},
      // Bytes inside a multi-byte character are never touched.
      {"\xC3\xA9", '\xA9', 'x', 0, NONE, true, "\xC3\xA9", 0},
      {"abc", 'a', 'x', 3, NONE, true, "abc", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    YString s(row.text);
    EXPECT_EQ(s.Replace(row.from, row.to, row.start, row.max, row.caseSensitive), row.count);
    EXPECT_EQ(s, row.expected);
  }
}

TEST(YStringTest, CompareAndSearch) {
  // Folding covers ASCII letters alone, so capital and small e acute stay different. The literals
  // are split because the C that follows would be read as part of the hex escape.
  EXPECT_FALSE(YString("\xC3\x89"
                       "COLE")
                   .StartsWith(YString("\xC3\xA9"
                                       "cole"),
                               false));
  EXPECT_TRUE(YString("Path").StartsWith(YString("PA"), false));
  EXPECT_FALSE(YString("Path").StartsWith(YString("PA"), true));
  EXPECT_TRUE(YString("Path").StartsWith(YString(""), true));
  // A prefix longer than the text does not match, even though the text agrees with its beginning.
  EXPECT_FALSE(YString("Pa").StartsWith(YString("Path"), false));
  EXPECT_FALSE(YString("Pa").StartsWith(YString("Path"), true));

  YString s(
      "\xC3\xA9"
      "abcABC");
  // The text has 7 characters: e acute at 0, abc at 1 to 3, ABC at 4 to 6. Results and starts are
  // these character positions.
  EXPECT_EQ(s.Find("bc"), 2u);
  EXPECT_EQ(s.Find("BC", 3, true), 5u);
  EXPECT_EQ(s.Find("BC", 3, false), 5u);
  EXPECT_EQ(s.Find("bc", 3, true), NONE);
  // A start at the end finds nothing and does not throw, unlike the text form of Replace.
  EXPECT_EQ(s.Find("a", 7), NONE);
  EXPECT_EQ(s.Find('A'), 4u);
  EXPECT_EQ(s.Find('A', 0, false), 1u);
  // This byte occurs as the second half of e acute, and a search does not look inside a character.
  EXPECT_EQ(s.Find('\xA9'), NONE);
  EXPECT_EQ(s.Find('c', 7), NONE);

  EXPECT_TRUE(YString("a") != "b");
  EXPECT_FALSE(YString("a") != "a");
  // A null right side counts as different from a text.
  EXPECT_TRUE(YString("a") != nullptr);
}

TEST(YStringTest, SplitAtSeparatorBytes) {
  struct Row {
    const char* text;
    bool escape;
    const char* before;
    const char* after;
  } rows[] = {
      {"key=value", false, "key", "value"},
      {"key;value", false, "key", "value"},
      {"key", false, "key", ""},
      {"key=", false, "key", ""},
      {"", false, "", ""},
      {"a\\=b=c", true, "a\\=b", "c"},
      {"a\\=b=c", false, "a\\", "b=c"},
      // The second separator is never escaped.
      {"a\\;b=c", true, "a\\", "b=c"},
      {"\xC3\xA9=\xE2\x82\xAC", false, kEAcute, "\xE2\x82\xAC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The text is cut at the first separator of either kind. With escape on, a backslash guards
    // the first kind and stays in the piece: a\=b=c gives a\=b and c. With no separator the whole
    // text comes first, so "key" and "key=" give the same pair.
    auto parts = YString(row.text).Split('=', ';', true, row.escape);
    EXPECT_EQ(parts.first, row.before);
    EXPECT_EQ(parts.second, row.after);
  }
  // Without case sensitivity the separator x also matches X.
  auto folded = YString("aXb").Split('x', ';', false, false);
  EXPECT_EQ(folded.first, "a");
  EXPECT_EQ(folded.second, "b");
}

TEST(YStringTest, SplitAtSeparatorText) {
  struct Row {
    const char* text;
    const char* separator;
    bool caseSensitive;
    const char* before;
    const char* after;
  } rows[] = {
      {"one::two::three", "::", true, "one", "two::three"},
      {"one::", "::", true, "one", ""},
      {"\xC3\xA9<->\xE2\x82\xAC", "<->", true, kEAcute, "\xE2\x82\xAC"},
      {"keyANDvalue", "and", false, "key", "value"},
      {"keyANDvalue", "and", true, "keyANDvalue", ""},
      {"abc", "", true, "", "abc"},
      {"", "x", true, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The cut is at the first match, and the rest keeps later separators. An empty separator
    // matches at the very start, so the whole text lands in the second part, whereas an empty
    // pattern matches nothing in Replace.
    auto parts = YString(row.text).Split(YString(row.separator), row.caseSensitive);
    EXPECT_EQ(parts.first, row.before);
    EXPECT_EQ(parts.second, row.after);
  }
}

TEST(YStringTest, Tokens) {
  YString s("a,b,,c");
  const char* expected[] = {"a", "b", "", "c", ""};
  // GetToken counts empty tokens, so c has index 3. Index 4 lies past the end and also gives an
  // empty string, so the result alone does not tell the two apart.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(s.GetToken(',', i), expected[i]) << i;

  struct Row {
    const char* text;
    char delimiter;
    bool caseSensitive;
    const char* tokens;
  } rows[] = {
      {"a,b,,c", ',', true, "[a][b][c]"},
      {"a,b,", ',', true, "[a][b]"},
      {",,a", ',', true, "[a]"},
      {"", ',', true, ""},
      {"\\dir\\\xC3\xA9\\", '\\', true, "[dir][\xC3\xA9]"},
      {"aXbxc", 'x', false, "[a][b][c]"},
      {"aXbxc", 'x', true, "[aXb][c]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Tokenize leaves out empty tokens: the a,b,,c that has four places for GetToken gives three
    // here.
    EXPECT_EQ(Show(YString(row.text).Tokenize(row.delimiter, row.caseSensitive)), row.tokens);
  }

  uint32_t position = 0;
  YString t("ab,cd");
  EXPECT_EQ(t.NextToken(',', position), "ab");
  // The position moves past the delimiter, to the start of the next token. After the last token it
  // becomes NONE, and a further call gives an empty string and leaves it there.
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(t.NextToken(',', position), "cd");
  EXPECT_EQ(position, NONE);
  EXPECT_EQ(t.NextToken(',', position), "");
  EXPECT_EQ(position, NONE);
  // A delimiter as the last character ends the walk too.
  position = 0;
  EXPECT_EQ(YString("ab,").NextToken(',', position), "ab");
  EXPECT_EQ(position, NONE);
}

TEST(YStringTest, AppendWholeCharacters) {
  YString s("x");
  // The count is in characters, so 2 brings in three bytes. The result is what was really
  // appended: 2 when 10 are asked of bc, and 0 for a null text, which changes nothing.
  EXPECT_EQ(s.Append(kAE, 2), 2u);
  EXPECT_EQ(s, "xa\xC3\xA9");
  EXPECT_EQ(s.Append("bc", 10), 2u);
  EXPECT_EQ(s.Append(nullptr, 3), 0u);
  EXPECT_EQ(s,
            "xa\xC3\xA9"
            "bc");
}

TEST(YStringTest, MakeUpperFoldsAsciiOnly) {
  // The t between the two accented letters is raised while they stay as they are. The literals are
  // split so that the e does not join the hex escape before it.
  YString s(
      "stra\xC3\x9F"
      "e \xC3\xA9t\xC3\xA9");
  s.MakeUpper();
  EXPECT_EQ(s,
            "STRA\xC3\x9F"
            "E \xC3\xA9T\xC3\xA9");
}

TEST(YStringTest, FormatGrowsPastItsFirstBuffer) {
  YString s;
  s.Format("%s=%lu", "key", uint32_t(42));
  EXPECT_EQ(s, "key=42");
  const std::string longText(300, 'z');
  // Makes 304 characters. The new text takes the place of key=42 and is not added to it.
  s.Format("[%s] %d", longText.c_str(), uint32_t(7));
  EXPECT_EQ(s, "[" + longText + "] 7");
}

TEST(YStringTest, ConcatenationForms) {
  // Named const strings cannot be moved from, so these operands go through the copying forms of +,
  // while the temporaries below can take the moving ones.
  const YString left("l\xC3\xA9");
  const YString right("r");
  EXPECT_EQ(YString("a") + right, "ar");
  EXPECT_EQ(YString("a") + YString("b"), "ab");
  EXPECT_EQ(YString("a") + "b", "ab");
  EXPECT_EQ("a" + YString("b"), "ab");
  EXPECT_EQ("a" + right, "ar");
  EXPECT_EQ(left + "x", "l\xC3\xA9x");
  YString both = left + right;
  EXPECT_EQ(both, "l\xC3\xA9r");
  EXPECT_EQ(both.GetLength(), 3u);
  YString front("b");
  (void)front.GetLength();
  // The length of front was asked for just before, so a count carried along by the move would give
  // 1, not 2.
  YString joined = "\xE2\x82\xAC" + std::move(front);
  EXPECT_EQ(joined.GetLength(), 2u);
}

// Macro expansion runs over the macro layer of start-up.
class YStringMacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
    ASSERT_EQ(PrvInitMacros(), SVC_OK);
    setenv("KTYSTRINGTESTVAR", "expanded", 1);
    // A value of 40 characters, long enough not to fit the small work buffer used below.
    setenv("KTYSTRINGLONGVAR", std::string(40, 'v').c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KTYSTRINGTESTVAR");
    unsetenv("KTYSTRINGLONGVAR");
    PrvDeinitMacros();
    // Has no partner in SetUp; it runs while the handle tables and tracked memory still stand.
    PrvReleasePathMap();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
};

TEST_F(YStringMacroTest, ExpandMacros) {
  YString s("[$KTYSTRINGTESTVAR$] \xC3\xA9");
  s.ExpandMacros();
  EXPECT_EQ(s, "[expanded] \xC3\xA9");
  // Ten characters with the brackets, a space and the accented letter, which counts once.
  EXPECT_EQ(s.GetLength(), 12u);

  YString unknown("$KTYSTRINGNOSUCHVAR$");
  unknown.ExpandMacros();
  // A name with no value stays in the text, dollar signs included, and no error is thrown.
  EXPECT_EQ(unknown, "$KTYSTRINGNOSUCHVAR$");

  // Too small a work buffer leaves the macro as written.
  YString cramped("$KTYSTRINGLONGVAR$");
  // The argument limits the work buffer to 20, too little for the value of 40. The text is
  // unchanged, so the later call with the default size can still expand it.
  cramped.ExpandMacros(20);
  EXPECT_EQ(cramped, "$KTYSTRINGLONGVAR$");
  cramped.ExpandMacros();
  EXPECT_EQ(cramped, std::string(40, 'v'));
}

}  // namespace

// Encoding works in a tracked heap buffer.
class YStringBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
  }
  void TearDown() override {
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
};

TEST_F(YStringBufferTest, UrlEncodeWritesHighDigitsFromCode64) {
  const char* kEight = "/\\:*?\"<>";
  struct Case {
    const char* text;
    const char* characters;
    // An escaped byte becomes a percent sign and two digits, where a digit of 10 or more is
    // written as the character with code 64 + digit - 10. A colon is 0x3A: 3, then 10 as @, giving
    // %3@. A backslash is 0x5C: 5, then 12 as B, giving %5B. Characters outside the set, such as
    // the space in "plain name", are copied.
    const char* expected;
  } cases[] = {
      {"C:\\", kEight, "C%3@%5B"},
      {"?", kEight, "%3E"},
      {"a/b", kEight, "a%2Eb"},
      {"..\\x", kEight, "..%5Bx"},
      {"*\"<>", kEight, "%2@%22%3B%3D"},
      {"plain name", kEight, "plain name"},
      {"", kEight, ""},
      {"abc", "", "abc"},
      {"\x7F~", "\x7F", "%7E~"},
      // Multi-byte characters are copied even when their bytes are in the set.
      {"\xC3\xA9:\xE2\x82\xAC", "\xC3\xA9:", "\xC3\xA9%3@\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    YString text(c.text);
    // The call changes the string in place and returns that same object, so calls can be chained.
    EXPECT_EQ(&text.UrlEncode(c.characters), &text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.GetLength(), YString(c.expected).GetLength()) << "the cache was reset";
  }
}

TEST_F(YStringBufferTest, UrlEncodeOfFourByteCharactersStaysInItsBuffer) {
  // Four bytes a character: a buffer counted in characters would overflow.
  std::string text;
  // Makes 64 characters in 256 bytes, none of which needs escaping.
  for (int i = 0; i < 64; ++i) text += "\xF0\x9F\x98\x80";
  YString encoded(text.c_str());
  encoded.UrlEncode("/\\:*?\"<>");
  EXPECT_EQ(encoded, text);
  YString mixed((text + ":").c_str());
  // The colon grows from one byte to three, so the result takes 259 bytes for 67 characters.
  EXPECT_EQ(mixed.UrlEncode(":"), text + "%3@");
}
