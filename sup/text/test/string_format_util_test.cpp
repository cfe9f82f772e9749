// String and format utilities: size and rate texts (over a test catalogue
// whose texts show which message and which arguments were used), base64,
// hexadecimal, string arrays, version strings, shifts, comparisons and the
// line-end conversion of files.
#include "sup/text/string_format_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/trace/message_catalogue.h"
#include "support/catalogue_file.h"

namespace {

// The texts are loaded once for the suite, and the load's status is kept so that SetUp can stop a
// test at once when the catalogue is not there. Without that check the size and rate tests would
// fail on their texts and hide the real cause.
class StringFormatUtilTest : public ::testing::Test {
 protected:
  // The order matters: the library has to be started before the file is written, and the file has
  // to be written before number 40 is loaded. Each text names its own message, so "K:10" can only
  // come from 0x3E and "k:10 10001 0" only from 0x3B. Message 0x38 makes the "0.93" that the G
  // texts then take as their string.
  static void SetUpTestSuite() {
    CatalogueLibrary::Start();
    CatalogueFile sizes;
    sizes.languages.push_back({"eng",
                               {{0x38, "%lu.%02lu"},
                                {0x39, "g:%s %lu %lu"},
                                {0x3A, "m:%s %lu %lu"},
                                {0x3B, "k:%s %lu %lu"},
                                {0x3C, "G:%s"},
                                {0x3D, "M:%s"},
                                {0x3E, "K:%s"},
                                {0x3F, "B:%s"},
                                {0x40, "G/s:%s"},
                                {0x41, "M/s:%s"},
                                {0x42, "K/s:%s"},
                                {0x43, "B/s:%s"},
                                {0x44, "G/min:%s"},
                                {0x45, "M/min:%s"},
                                {0x46, "K/min:%s"},
                                {0x47, "B/min:%s"}}});
    CatalogueLibrary::Write("ktxxxsup.msg", sizes.Build());
    loaded_ = SvcLoadMessage(40, "xxxsup");
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(40);
    CatalogueLibrary::Stop();
  }
  void SetUp() override {
    ASSERT_EQ(CatalogueLibrary::Started(), SVC_OK);
    ASSERT_EQ(loaded_, SVC_OK);
  }

  // Static because SetUpTestSuite runs without a fixture object, while each test gets a new one.
  static inline uint32_t loaded_ = 0;
};

// Splits a 64-bit number into the low and high halves, in that order. 5368709120 is 0x140000000,
// so it becomes 1073741824 and 1.
_tagQword Q(uint64_t value) {
  return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// The rows sit on both sides of each change of unit: 10000 is still in bytes, 10001 is not. 10001
// / 1024 is 9.77 and reads 10, while 1000000000 / 1048576 is 953.67 and reads 953, so the K number
// is rounded and the M number is cut. From 1000000001 on, the G number has two decimals.
TEST_F(StringFormatUtilTest, SizeTextsChooseUnitAndMessage) {
  const struct {
    uint64_t bytes;
    const char* text;      // flag 0
    const char* flagText;  // flag 1: the number, then the low and high halves
  } rows[] = {
      {0, "B:0", "B:0"},
      {10000, "B:10000", "B:10000"},
      {10001, "K:10", "k:10 10001 0"},
      {1048576, "K:1024", "k:1024 1048576 0"},
      {1049600, "M:1", "m:1 1049600 0"},
      {1000000000, "M:953", "m:953 1000000000 0"},
      {1000000001, "G:0.93", "g:0.93 1000000001 0"},
      {1610612736, "G:1.50", "g:1.50 1610612736 0"},
      {5368709120, "G:5.00", "g:5.00 1073741824 1"},
  };
  for (const auto& row : rows) {
    _tagQword bytes = Q(row.bytes);
    char text[64] = "x";
    EXPECT_EQ(SvcGetSizeStringFromQword(&bytes, sizeof text, text), SVC_OK);
    EXPECT_STREQ(text, row.text) << row.bytes;
    EXPECT_EQ(SvcGetSizeStringFromQwordEx(&bytes, sizeof text, text, 1), SVC_OK);
    EXPECT_STREQ(text, row.flagText) << row.bytes;
  }
  _tagQword bytes = Q(10001);
  // Four bytes hold three characters and the terminator, so "K:10" loses its last digit.
  char cut[4];
  SvcGetSizeStringFromQword(&bytes, sizeof cut, cut);
  EXPECT_STREQ(cut, "K:1");
}

// The units change at the same sizes as in the size texts; only the message differs between the
// two functions.
TEST_F(StringFormatUtilTest, RateTextsUseTheirOwnMessages) {
  const struct {
    uint64_t bytes;
    const char* perSecond;
    const char* perMinute;
  } rows[] = {
      {512, "B/s:512", "B/min:512"},
      {10001, "K/s:10", "K/min:10"},
      {1049600, "M/s:1", "M/min:1"},
      {1000000001, "G/s:0.93", "G/min:0.93"},
  };
  for (const auto& row : rows) {
    _tagQword bytes = Q(row.bytes);
    char text[64];
    SvcGetPerSecRateStringFromQword(&bytes, sizeof text, text);
    EXPECT_STREQ(text, row.perSecond) << row.bytes;
    SvcGetPerMinRateStringFromQword(&bytes, sizeof text, text);
    EXPECT_STREQ(text, row.perMinute) << row.bytes;
  }
}

// The result is the text length without the terminator: four characters for each started group of
// three bytes. The 20 bytes of the long row make 7 groups and 28 characters. The size argument
// must be at least one more than that, so "abc" fits in 5 but not in 4. The 0xFF row shows that a
// byte with its top bit set gives the right digits, and the zero bytes show that the length is
// taken from the argument and not from a terminator.
TEST_F(StringFormatUtilTest, Base64) {
  const struct {
    std::string source;
    uint32_t size;
    uint32_t result;
    const char* text;
  } rows[] = {
      {"abc", 64, 4, "YWJj"},
      {"ab", 64, 4, "YWI="},
      {"a", 64, 4, "YQ=="},
      {"\xFF", 64, 4, "/w=="},
      {std::string("\0\0\0\0", 4), 64, 8, "AAAAAA=="},
      {"any carnal pleasure.", 64, 28, "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
      {"", 1, 0, ""},
      {"abc", 5, 4, "YWJj"},
      {"abc", 4, 0xFFFFFFFF, nullptr},  // no room for the terminator
      {"", 0, 0xFFFFFFFF, nullptr},
  };
  for (const auto& row : rows) {
    char out[64] = "untouched";
    EXPECT_EQ(SvcConvertTextToBase64(row.source.data(), static_cast<uint32_t>(row.source.size()),
                                     out, row.size),
              row.result)
        << row.source << " size " << row.size;
    // A failed call returns 0xFFFFFFFF, and nothing is checked about the buffer then.
    if (row.text) EXPECT_STREQ(out, row.text) << row.source;
  }
}

// The function allocates the text and the caller has to give it back with SvcReleaseMemory. The
// digits are lower case, two for each byte, with leading zeros kept.
TEST_F(StringFormatUtilTest, HexStringIsATrackedBlock) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
  char* hex = nullptr;
  ASSERT_EQ(SvcConvertToHexString(sizeof bytes, bytes, &hex), SVC_OK);
  EXPECT_STREQ(hex, "00ab7fff");
  char description[64];
  uint32_t size = 0;
  SvcGetMemoryDescription(hex, sizeof description, description, nullptr);
  SvcGetMemorySize(hex, &size);
  EXPECT_STREQ(description, "Active: Hex string conversion buffer");
  // Four bytes need 8 digits and a terminator, 9 in all; the block is a little larger.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(SvcReleaseMemory(hex), SVC_OK);

  // No input bytes still give a block of its own, holding an empty text, so it has to be released
  // as well.
  ASSERT_EQ(SvcConvertToHexString(0, nullptr, &hex), SVC_OK);
  EXPECT_STREQ(hex, "");
  SvcReleaseMemory(hex);
}

// A value with a comma, a semicolon or a quote is put in quotes, and quotes inside it are doubled;
// other values go out as they are. An empty value leaves just its separator, as in ",b". A text
// that does not fit is cut and the status stays SVC_OK, so the caller cannot tell from it. The cut
// may fall inside quotes: size 5 leaves a,"b, which has no closing quote.
TEST_F(StringFormatUtilTest, FormatStringArrayQuotesWhatParsingWouldSplit) {
  const struct {
    std::vector<const char*> values;
    uint32_t size;
    const char* text;
  } rows[] = {
      {{"a", "b;c", "say \"hi\""}, 64, "a,\"b;c\",\"say \"\"hi\"\"\""},
      {{"x,y", "z"}, 64, "\"x,y\",z"},
      {{"", "b"}, 64, ",b"},
      {{"a", "b;c"}, 5, "a,\"b"},  // cut to size - 1
      {{"a", "b"}, 2, "a"},
      {{"a"}, 1, ""},
      {{}, 64, ""},
  };
  for (const auto& row : rows) {
    char out[64] = "untouched";
    EXPECT_EQ(SvcFormatStringArray(static_cast<uint32_t>(row.values.size()), row.values.data(),
                                   row.size, out),
              SVC_OK);
    EXPECT_STREQ(out, row.text) << row.text;
  }
}

// The parser takes a writable text, so it works on a copy. The values are turned into strings
// before that copy goes away. Capacity must not be above 8, the size of the pointer array.
std::vector<std::string> Parse(std::string text, uint32_t capacity, uint32_t expectStatus) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  char* values[8] = {};
  // An odd starting number, so that an expected count of 0 has to come from the call.
  uint32_t count = 99;
  EXPECT_EQ(SvcParseStringArray(buffer.data(), capacity, &count, values), expectStatus) << text;
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count && i < 8; ++i) out.push_back(values[i]);
  return out;
}

// Blanks and tabs around a value are dropped, and a semicolon outside quotes ends the list. An
// empty place between commas is a value, but a blank text or one that starts with a semicolon has
// none. Reaching the capacity is not an error: "a,b,c" with room for 2 gives two values and
// SVC_OK. An unclosed quote fails, yet the count still covers the values finished before it.
TEST_F(StringFormatUtilTest, ParseStringArray) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    uint32_t capacity;
    uint32_t status;
    V values;
  } rows[] = {
      {" a , \"b,c\" ;comment", 8, SVC_OK, V{"a", "b,c"}},
      {"\"say \"\"hi\"\"\",x", 8, SVC_OK, V{"say \"hi\"", "x"}},
      {"a,,b", 8, SVC_OK, V{"a", "", "b"}},
      {"a\t, b  ,c  ", 8, SVC_OK, V{"a", "b", "c"}},
      {"a,b,c", 2, SVC_OK, V{"a", "b"}},
      {"", 8, SVC_OK, V{}},
      {"  ", 8, SVC_OK, V{}},
      {";a,b", 8, SVC_OK, V{}},
      {"\"open", 8, SVC_BAD_ARGUMENT, V{}},
      {"x, \"open", 8, SVC_BAD_ARGUMENT, V{"x"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Parse(row.text, row.capacity, row.status), row.values) << row.text;
}

// Formatting and parsing have to agree on the quoting rules; a change in one of them alone breaks
// this test.
TEST_F(StringFormatUtilTest, StringArrayRoundTrip) {
  const char* values[] = {"x,y", "", "semi;colon", "\"quoted\"", "plain"};
  char text[256];
  SvcFormatStringArray(5, values, sizeof text, text);
  EXPECT_EQ(Parse(text, 8, SVC_OK),
            (std::vector<std::string>{"x,y", "", "semi;colon", "\"quoted\"", "plain"}))
      << text;
}

// The parts are stored one by one as they are read, so a failed call can leave some of them
// changed. "6.1" sets two and leaves the others at 99. A first part of 0 ends the call with 200,
// while a 0 in a later place is accepted. An empty text also stores 0 in the first part.
TEST_F(StringFormatUtilTest, ParseVersionString) {
  const struct {
    const char* text;
    uint32_t status;
    uint32_t parts[4];
  } rows[] = {
      {"6.1.7601.0", 0, {6, 1, 7601, 0}}, {"10.0.19041.1", 0, {10, 0, 19041, 1}},
      {"6.1", 200, {6, 1, 99, 99}},       {"0.1.2.3", 200, {0, 99, 99, 99}},
      {"", 200, {0, 99, 99, 99}},
  };
  for (const auto& row : rows) {
    uint32_t a = 99, b = 99, c = 99, d = 99;
    EXPECT_EQ(SvcParseVersionString(row.text, &a, &b, &c, &d), row.status) << row.text;
    EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}),
              (std::vector<uint32_t>{row.parts[0], row.parts[1], row.parts[2], row.parts[3]}))
        << row.text;
  }
  EXPECT_EQ(SvcParseVersionString(nullptr, nullptr, nullptr, nullptr, nullptr), 200u);
}

TEST_F(StringFormatUtilTest, ShiftsAndAmpersands) {
  // Shifting right needs spare room: 3 characters, the terminator and the 2 new places take 6 of
  // the 16 bytes.
  char right[16] = "abc";
  EXPECT_EQ(SvcShiftStringRight(2, right), 2u);
  EXPECT_STREQ(right, "ababc");  // the first bytes keep their content
  char empty[4] = "";
  EXPECT_EQ(SvcShiftStringRight(2, empty), 0u);
  EXPECT_EQ(SvcShiftStringRight(2, nullptr), 0u);

  char left[16] = "abcdef";
  EXPECT_EQ(SvcShiftStringLeft(2, left), 2u);
  EXPECT_STREQ(left, "cdef");
  // A shift beyond the end empties the text and still returns the 9 that was asked for, not the 4
  // characters removed. Only an already empty text returns 0.
  EXPECT_EQ(SvcShiftStringLeft(9, left), 9u);
  EXPECT_STREQ(left, "");
  EXPECT_EQ(SvcShiftStringLeft(1, left), 0u);

  // A doubled ampersand is not kept as a single one: both go, which leaves two blanks in a row.
  char menu[] = "&File && Exit";
  EXPECT_EQ(SvcRemoveAmpersands(menu), SVC_OK);
  EXPECT_STREQ(menu, "File  Exit");
  char wide[] = "\xC3\x84&\xC3\xB6&";
  SvcRemoveAmpersands(wide);
  EXPECT_STREQ(wide, "\xC3\x84\xC3\xB6");
}

// Byte 0 outweighs byte 15: in the last check a has the smaller last byte but still comes out
// greater. 0x80 against 0x01 also shows the unsigned comparison, as a signed one would read -128.
TEST_F(StringFormatUtilTest, CompareInsIdByFirstDifferingByteUnsigned) {
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_EQ(SvcCompareInsId(a, b), 0);
  b[15] = 2;
  a[15] = 1;
  EXPECT_EQ(SvcCompareInsId(a, b), -1);
  EXPECT_EQ(SvcCompareInsId(b, a), 1);
  a[0] = 0x80;
  b[0] = 0x01;
  EXPECT_EQ(SvcCompareInsId(a, b), 1);
}

_tagVariant V32(uint32_t type, uint32_t value) {
  _tagVariant v = {};
  v.type = type;
  v.value.u32 = value;
  return v;
}

// The record only refers to the value, so the value has to outlive the comparison. The cast is
// needed because the field is not const.
_tagVariant VPtr(uint32_t type, const void* pointer) {
  _tagVariant v = {};
  v.type = type;
  v.value.ptr = const_cast<void*>(pointer);
  return v;
}

_tagVariant V64(uint32_t type, uint64_t value) {
  _tagVariant v = {};
  v.type = type;
  v.value.u64.low = static_cast<uint32_t>(value);
  v.value.u64.high = static_cast<uint32_t>(value >> 32);
  return v;
}

// The type code decides how the value is read: 0xFF is 255 under type 3 and -1 under type 9. The
// 64-bit rows have 0 in one low half and 0xFFFFFFFF in the other, so comparing low halves first
// would turn the order round. Unequal types and an unknown type both give 1, even when the values
// are the same, so 1 means "greater or not comparable" and swapping the arguments need not give
// -1.
TEST_F(StringFormatUtilTest, CompareVariantByTypeCode) {
  const uint32_t three = 3, five = 5;
  const int32_t minus = -1, plus = 1;
  const char16_t abc16[] = u"abc";
  const char16_t abd16[] = u"abd";
  _tagGuid g1 = {{0x1001, 1, 1, 1}}, g2 = {{0x1001, 1, 1, 2}};
  _tagVariant inner3 = V32(1, 3), inner5 = V32(1, 5);
  _tagVariant guid1 = {}, guid2 = {};
  guid1.type = guid2.type = 12;
  memcpy(guid1.value.bytes, &g1, 16);
  memcpy(guid2.value.bytes, &g2, 16);
  _tagVariant d1 = {}, d2 = {};
  d1.type = d2.type = 18;
  d1.value.f64 = 1.5;
  d2.value.f64 = 2.5;
  const struct {
    const char* what;
    _tagVariant a, b;
    int32_t order;
  } rows[] = {
      {"u32", V32(1, 3), V32(1, 5), -1},
      {"equal u32", V32(5, 7), V32(5, 7), 0},
      {"signed", V32(2, static_cast<uint32_t>(-1)), V32(2, 1), -1},
      {"byte unsigned", V32(3, 0xFF), V32(3, 1), 1},
      {"byte signed", V32(9, 0xFF), V32(9, 1), -1},
      {"64-bit by high half", V64(6, 0x100000000ull), V64(6, 0xFFFFFFFFull), 1},
      {"handle by high half", V64(14, 0x100000000ull), V64(14, 0xFFFFFFFFull), 1},
      {"guid", guid1, guid2, -1},
      {"double", d2, d1, 1},
      {"pointed u32", VPtr(100, &three), VPtr(100, &five), -1},
      {"pointed signed", VPtr(101, &minus), VPtr(101, &plus), -1},
      {"utf8", VPtr(110, "abc"), VPtr(110, "abd"), -1},
      {"utf16", VPtr(111, abc16), VPtr(111, abd16), -1},
      {"pointed variants", VPtr(114, &inner5), VPtr(114, &inner3), 1},
      {"different types", V32(1, 3), V32(5, 3), 1},
      {"unknown type", V32(16, 1), V32(16, 1), 1},
  };
  for (const auto& row : rows) EXPECT_EQ(SvcCompareVariant(&row.a, &row.b), row.order) << row.what;

  // A record that points at itself ends, as different.
  _tagVariant loop = {};
  loop.type = 114;
  loop.value.ptr = &loop;
  EXPECT_EQ(SvcCompareVariant(&loop, &loop), 1);
}

// A carriage return with a line feed counts as one line end, and either of them alone as one too,
// so "d\r\n\n" ends two lines. The byte 0x1A ends the text: it and what follows are missing from
// the results. With type 7 the line ends are dropped and nothing replaces them.
TEST_F(StringFormatUtilTest, ConvertFileFormatRewritesLineEnds) {
  const std::string source = std::string("a\r\nb\rc\nd\r\n\n", 11) + "e\x1Aignored\n";
  const struct {
    uint32_t type;
    const char* result;
  } rows[] = {
      {SVC_LINE_END_CRLF, "a\r\nb\r\nc\r\nd\r\n\r\ne"},
      {SVC_LINE_END_CR, "a\rb\rc\rd\r\re"},
      {SVC_LINE_END_LF, "a\nb\nc\nd\n\ne"},
      {7, "abcde"},
  };
  const auto path = CatalogueLibrary::ResourceDir() / "lines.txt";
  for (const auto& row : rows) {
    // The file is converted in place, so each row writes it anew. The unnamed stream closes at the
    // end of this statement, before the conversion opens the file, and binary mode keeps the line
    // ends as written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << source;
    ASSERT_EQ(SvcConvertFileFormat(PATHRESOURCE, "lines.txt", row.type), SVC_OK) << row.type;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), row.result) << row.type;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(SvcConvertFileFormat(PATHRESOURCE, "lines.txt", SVC_LINE_END_LF), SVC_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // A missing file is an error, and the failed call must not leave an empty file behind.
  EXPECT_NE(SvcConvertFileFormat(PATHRESOURCE, "missing.txt", SVC_LINE_END_LF), SVC_OK);
  EXPECT_FALSE(std::filesystem::exists(CatalogueLibrary::ResourceDir() / "missing.txt"));
}

}  // namespace
