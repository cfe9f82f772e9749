/*
 * Checks the text form, parsing, ordering and value operations of three identifier types: an id of
 * four 32-bit words, an object id that adds a validity rule and an order of its own, and a wrapper
 * for the Windows GUID. Text goes in through the constructors and comes back through GetString.
 * The types treat bad text differently: YGuid becomes the null id, while YWinGuid throws. The
 * tests share no state and do not start the library; where parsing is meant to fail, a trace
 * capture is in place.
 */
#include "sup++/core/y_guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/util/util_guid.h"
#include "sup++/win/y_win_guid.h"
#include "sup/core/object_id.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using DTB::YObjId;
using TQ::YGuid;
using TQ::YString;
using TQ::YWinUtil::YWinGuid;

std::string Text(const YString& s) { return std::string(s.c_str()); }

bool SameWords(const YGuid& guid, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  const _tagGuid value = guid;
  return value.word[0] == w0 && value.word[1] == w1 && value.word[2] == w2 && value.word[3] == w3;
}

TEST(YGuidTest, TextFormRoundTrips) {
  const YGuid guid(1, 2, 3, 4);
  EXPECT_EQ(Text(guid.GetString()), "{00000001-00000002-00000003-00000004}");
  EXPECT_EQ(Text(YGuid(0xDEADBEEF, 0xA, 0xFFFFFFFF, 0).GetString()),
            "{DEADBEEF-0000000A-FFFFFFFF-00000000}");
  EXPECT_STREQ(guid.GetClassTag(), "YGuid");

  // Braces may be missing or doubled, a 0x prefix is allowed in either case, and leading zeros can
  // be left out. The fields are always read as hexadecimal.
  const char* const texts[] = {
      "{00000001-00000002-00000003-00000004}",
      "00000001-00000002-00000003-00000004",
      "{{1-2-3-4}}",
      "0x1-0X2-3-4",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(SameWords(YGuid(YString(text)), 1, 2, 3, 4));
  }
  EXPECT_TRUE(SameWords(YGuid(YString("{deadbeef-0-0-1}")), 0xDEADBEEF, 0, 0, 1));
}

TEST(YGuidTest, UnparsableTextGivesTheNullId) {
  TraceCapture trace;  // the parser traces what it refuses
  // The refused forms are no fields at all, too few, a digit that is not hexadecimal, an empty
  // last field, and nine digits where 32 bits hold at most eight.
  const char* const texts[] = {"", "{}", "1-2-3", "zz-1-2-3", "1-2-3-", "{123456789-0-0-0}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The braces are needed: with parentheses the compiler would read this line as the declaration
    // of a function.
    YGuid guid{YString(text)};
    EXPECT_TRUE(guid.IsNull());
  }
  // The parser itself throws. Only the constructor turns that into the null id, so callers who
  // must tell bad text from a real null id need this function.
  TQ::YError empty = Thrown([] { (void)TQ::YUtil::StringToGuid(YString("")); });
  EXPECT_EQ(empty.GetCcode(), SVC_NOT_A_NUMBER);
  EXPECT_EQ(empty.GetMessageMask(), SUP_EXC);
  EXPECT_EQ(Thrown([] { (void)TQ::YUtil::StringToGuid(YString("1-2")); }).GetCcode(),
            SVC_NOT_A_NUMBER);
}

TEST(YGuidTest, OrderIsClassThenCounterThenRandomWords) {
  // The words are compared in the order 0, 3, 1, 2. Here word 0 is equal and word 3 decides, 1
  // against 2, although words 1 and 2 are larger on the left.
  EXPECT_TRUE(YGuid(1, 9, 9, 1) < YGuid(1, 0, 0, 2));
  EXPECT_FALSE(YGuid(1, 0, 0, 2) < YGuid(1, 9, 9, 1));
  EXPECT_TRUE(YGuid(1, 0, 0, 0xFFFFFFFF) < YGuid(2, 0, 0, 0));
  EXPECT_TRUE(YGuid(1, 1, 9, 5) < YGuid(1, 2, 0, 5));
  EXPECT_TRUE(YGuid(1, 1, 1, 5) < YGuid(1, 1, 2, 5));
  EXPECT_TRUE(YGuid(0x7FFFFFFF, 0, 0, 0) < YGuid(0x80000000, 0, 0, 0));  // unsigned

  std::set<YGuid> ids{YGuid(1, 0, 0, 2), YGuid(1, 9, 9, 1), YGuid(1, 5, 5, 1)};
  std::vector<std::string> order;
  for (const YGuid& id : ids) order.push_back(Text(id.GetString()));
  EXPECT_EQ(order, (std::vector<std::string>{"{00000001-00000005-00000005-00000001}",
                                             "{00000001-00000009-00000009-00000001}",
                                             "{00000001-00000000-00000000-00000002}"}));
}

TEST(YGuidTest, ValueOperations) {
  YGuid guid;
  EXPECT_TRUE(guid.IsNull());
  // Class 0 is replaced by the default class, and a counter that is not zero goes into word 3
  // unchanged.
  guid.Create(0, 77);
  EXPECT_FALSE(guid.IsNull());
  EXPECT_EQ(guid->word[0], uint32_t{GUID_CLASS_DEFAULT});
  EXPECT_EQ(guid->word[3], 77u);

  YGuid copy(&guid);
  EXPECT_TRUE(copy == guid);
  copy->word[1] ^= 1;
  EXPECT_TRUE(copy != guid);
  copy = static_cast<_tagGuid>(guid);
  EXPECT_TRUE(copy == guid);
  copy.Nullify();
  EXPECT_TRUE(copy.IsNull());

  guid.Create(GUID_CLASS_CATALOG, 0);  // the process counter gives word 3
  YGuid next;
  next.Create(GUID_CLASS_CATALOG, 0);
  // Both ids have the same class, so word 3 decides before the random words are looked at.
  EXPECT_TRUE(guid < next);
}

TEST(YObjIdTest, ValidityAndCounterOrder) {
  // Validity depends on two words: word 0 must be 0x1002 and word 3 must not be 0xFFFFFFFF. Words
  // 1 and 2 may hold anything, zero included.
  struct {
    YObjId id;
    bool valid;
  } const rows[] = {
      {YObjId(0x1002, 5, 6, 7), true},          {YObjId(0x1002, 0, 0, 0), true},
      {YObjId(0x1002, 0, 0xFFFFFFFF, 3), true}, {YObjId(0x1002, 5, 6, 0xFFFFFFFF), false},
      {YObjId(0x1001, 5, 6, 7), false},         {YObjId(), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Text(row.id.GetString()));
    EXPECT_EQ(row.id.IsValid(), row.valid);
    EXPECT_STREQ(row.id.GetClassTag(), "YGuid");
  }

  // Object ids are ordered by word 3 alone. These two differ in every other word, yet neither is
  // less, so a set or map using this order would treat them as the same key.
  const YObjId a(0x1002, 1, 1, 7);
  const YObjId b(0x1001, 9, 9, 7);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(YObjId(0xFFFF, 9, 9, 1) < YObjId(0, 0, 0, 2));
  EXPECT_TRUE(YObjId(0, 0, 0, 0x7FFFFFFF) < YObjId(0, 0, 0, 0x80000000));

  const YGuid plain(0x1002, 1, 2, 3);
  YObjId fromGuid(plain);
  YObjId assigned;
  assigned = fromGuid;
  EXPECT_TRUE(assigned == plain);
  EXPECT_TRUE(YObjId(static_cast<_tagGuid>(plain)).IsValid());
}

TEST(YWinGuidTest, WindowsTextIsUpperCaseWithoutBraces) {
  EXPECT_EQ(Text(YWinGuid(0x12, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0).GetString()),
            "00000012-00AB-0000-0000-000000000000");
  const YWinGuid full(0x00112233, 0x4455, 0x6677, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF);
  EXPECT_EQ(Text(full.GetString()), "00112233-4455-6677-8899-AABBCCDDEEFF");

  // Parsing is more generous than printing: lower case and braces are accepted, although GetString
  // writes neither.
  const char* const texts[] = {
      "00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-aabbccddeeff",
      "{00112233-4455-6677-8899-AABBCCDDEEFF}",
      "00112233-4455-6677-8899-FFFFAABBCCDDEEFF",  // field 4: its low 48 bits
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const GUID parsed = YWinGuid(YString(text));
    const GUID expected = full;
    EXPECT_EQ(std::memcmp(&parsed, &expected, sizeof(GUID)), 0);
  }
}

TEST(YWinGuidTest, BadTextThrowsAndValueOperations) {
  TraceCapture trace;
  TQ::YError empty = Thrown([] { YWinGuid guid{YString("")}; });
  EXPECT_EQ(empty.GetCcode(), SVC_NOT_A_NUMBER);
  EXPECT_EQ(empty.GetMessageMask(), CRITICAL);
  // Too few fields, a character that is not hexadecimal, and 10000, which needs 17 bits where the
  // second field has 16.
  const char* const bad[] = {"1234", "1-2-3-4", "x-1-2-3-4", "1-10000-2-3-4"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Thrown([&] { YWinGuid guid{YString(text)}; }).GetCcode(), SVC_NOT_A_NUMBER);
  }

  GUID raw{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  YWinGuid guid(&raw);
  EXPECT_FALSE(guid.IsNull());
  YWinGuid other;
  EXPECT_TRUE(other.IsNull());
  other = guid;
  EXPECT_EQ(Text(other.GetString()), "00000001-0002-0003-0405-060708090A0B");
  other.Clear();
  EXPECT_TRUE(other.IsNull());
}

}  // namespace
