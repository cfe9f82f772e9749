/*
 * Pins down a value that is empty or holds a bool, a 32-bit number, a 64-bit number or UTF-8 text.
 * Each kind is checked through its text form, through the C record it fills in and through
 * comparison. Comparison comes in two forms with different rules: two variants of unlike kinds are
 * simply unequal, while comparing a variant with a plain value of another kind throws. Copies,
 * moves and a reset are then judged with these same operations.
 */
#include "sup++/core/y_variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "sup++/core/y_error.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/trace.h"
#include "support/thrown.h"

namespace {

using TQ::YString;
using TQ::YVariant;

// A record filled with a pattern, to see what a conversion leaves alone.
_tagVariant Patterned() {
  // Any 32-bit field that a conversion skips still reads 0xABABABAB afterwards.
  _tagVariant record;
  std::memset(&record, 0xAB, sizeof record);
  return record;
}

class YVariantTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PrvInitMemoryList(), 0u); }
  void TearDown() override { EXPECT_EQ(PrvDeinitMemoryList(), 0u); }
};

TEST_F(YVariantTest, DefaultIsEmpty) {
  YVariant empty;
  EXPECT_FALSE(empty.IsSet());
  // A variant without a kind still has a text, so the text cannot tell whether it is set; IsSet
  // does.
  EXPECT_EQ(std::string(empty.GetString()), "Init");
  _tagVariant record = Patterned();
  // An empty variant writes nothing into the record, not even a type. The caller has to fill in
  // the record beforehand or test IsSet.
  empty.SetCVariant(record);
  _tagVariant untouched = Patterned();
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_TRUE(empty == YVariant());
}

TEST_F(YVariantTest, TextAndRecordOfEachKind) {
  // The low half comes first: 2 * 4294967296 + 1 = 8589934593.
  _tagQword qword = {1, 2};
  struct Row {
    const char* name;
    YVariant value;
    const char* text;
    uint32_t code;
    // What the record's two value halves must hold. Bool and 32-bit kinds write only the low half,
    // so the high half keeps the fill pattern; a reader must go by the type before using it.
    uint32_t low, high;
  } rows[] = {
      {"true", YVariant(true), "1", VARIANT_BOOL, 1, 0xABABABAB},
      {"false", YVariant(false), "0", VARIANT_BOOL, 0, 0xABABABAB},
      {"ulong", YVariant(uint32_t{5}), "5", VARIANT_ULONG, 5, 0xABABABAB},
      {"ulong max", YVariant(uint32_t{0xFFFFFFFF}), "4294967295", VARIANT_ULONG, 0xFFFFFFFF,
       0xABABABAB},
      {"2^32", YVariant(uint64_t{1} << 32), "4294967296", VARIANT_U64, 0, 1},
      {"qword", YVariant(qword), "8589934593", VARIANT_U64, 1, 2},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.value.IsSet()) << row.name;
    EXPECT_EQ(std::string(row.value.GetString()), row.text) << row.name;
    _tagVariant record = Patterned();
    row.value.SetCVariant(record);
    EXPECT_EQ(record.type, row.code) << row.name;
    EXPECT_EQ(record.reserved, 0u) << row.name;
    EXPECT_EQ(record.value.u64.low, row.low) << row.name;
    EXPECT_EQ(record.value.u64.high, row.high) << row.name;
  }
}

TEST_F(YVariantTest, TextVariantPointsAtItsOwnText) {
  YVariant text("h\xC3\xA9llo");
  EXPECT_EQ(std::string(text.GetString()), "h\xC3\xA9llo");
  _tagVariant record = Patterned();
  text.SetCVariant(record);
  EXPECT_EQ(record.type, VARIANT_UTF8);
  EXPECT_EQ(record.reserved, 0u);
  // The record borrows the variant's own text instead of copying it, so it must not be used after
  // the variant is gone or changed.
  EXPECT_STREQ(static_cast<const char*>(record.value.ptr), "h\xC3\xA9llo");

  // The copy has a text of its own.
  YVariant copy(text);
  _tagVariant copied = Patterned();
  copy.SetCVariant(copied);
  EXPECT_NE(copied.value.ptr, record.value.ptr);
  EXPECT_STREQ(static_cast<const char*>(copied.value.ptr), "h\xC3\xA9llo");

  // The empty text is one NUL byte, from either source.
  YVariant empty("");
  // Empty text is a value and counts as set. A null pointer gives the same value, which differs
  // from a variant that was never given one.
  EXPECT_TRUE(empty.IsSet());
  EXPECT_TRUE(empty == YVariant(YString("")));
  EXPECT_TRUE(empty == YVariant(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(empty == YVariant());
  EXPECT_TRUE(empty == "");
  EXPECT_EQ(std::string(empty.GetString()), "");
}

TEST_F(YVariantTest, EqualityOfVariants) {
  EXPECT_TRUE(YVariant(uint32_t{7}) == YVariant(uint32_t{7}));
  EXPECT_FALSE(YVariant(uint32_t{7}) == YVariant(uint32_t{8}));
  EXPECT_TRUE(YVariant("abc") == YVariant(YString("abc")));
  EXPECT_FALSE(YVariant("abc") == YVariant("abd"));
  // Kinds differ: unequal, no exception, even with the same bytes.
  EXPECT_FALSE(YVariant(true) == YVariant(uint32_t{1}));
  // Both are zero, yet the 32-bit and 64-bit kinds do not match; no widening takes place.
  EXPECT_FALSE(YVariant(uint32_t{0}) == YVariant(uint64_t{0}));
}

TEST_F(YVariantTest, TypedComparisons) {
  // Low 0 and high 1, which is 2^32. A qword and a uint64_t are the same kind, so either can be
  // compared with a variant built from the other.
  _tagQword two32 = {0, 1};
  EXPECT_TRUE(YVariant(true) == true);
  EXPECT_FALSE(YVariant(true) == false);
  EXPECT_TRUE(YVariant(uint32_t{5}) == uint32_t{5});
  EXPECT_FALSE(YVariant(uint32_t{5}) == uint32_t{6});
  EXPECT_TRUE(YVariant(uint64_t{1} << 32) == two32);
  EXPECT_TRUE(YVariant(two32) == (uint64_t{1} << 32));
  EXPECT_FALSE(YVariant(two32) == uint64_t{1});
  EXPECT_TRUE(YVariant("abc") == YString("abc"));
  EXPECT_TRUE(YVariant("abc") == "abc");
  EXPECT_FALSE(YVariant("abc") == "ab");  // the NUL is compared too
  EXPECT_FALSE(YVariant("ab") == "abc");
}

TEST_F(YVariantTest, TypedComparisonWithAnotherKindThrows) {
  // Holds 1, and most operands below are 1 in their own kind, so only the kind can make the
  // comparison fail.
  YVariant ulong(uint32_t{1});
  _tagQword qword = {1, 0};
  struct Row {
    const char* name;
    std::function<void()> compare;
  } rows[] = {
      {"bool operand", [&] { (void)(ulong == true); }},
      {"64-bit operand", [&] { (void)(ulong == uint64_t{1}); }},
      {"qword operand", [&] { (void)(ulong == qword); }},
      {"text operand", [&] { (void)(ulong == "1"); }},
      {"empty variant", [&] { (void)(YVariant() == uint32_t{0}); }},
      {"text variant", [&] { (void)(YVariant("1") == uint32_t{1}); }},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so exactly one traced line belongs to each throw, and it must equal
    // the exception's own text.
    TraceCapture trace({SUP_EXC});
    TQ::YError error = Thrown(row.compare);
    EXPECT_EQ(error.GetCcode(), 180u) << row.name;
    EXPECT_EQ(error.GetType(), 0u) << row.name;
    EXPECT_EQ(error.GetMessageMask(), SUP_EXC) << row.name;
    EXPECT_STREQ(error.GetFunction(), "TQ::YVariant::operator ==") << row.name;
    ASSERT_EQ(trace.Texts().size(), 1u) << row.name;
    EXPECT_EQ(trace.Texts()[0], error.what());
  }
  EXPECT_TRUE(ulong == uint32_t{1});  // unchanged
}

TEST_F(YVariantTest, CopyAndMove) {
  YVariant source("payload");
  YVariant copy(source);
  EXPECT_TRUE(copy == source);

  YVariant moved(std::move(source));
  // A moved-from variant is empty, not merely unspecified, and these tests rely on that.
  EXPECT_FALSE(source.IsSet());
  EXPECT_EQ(std::string(moved.GetString()), "payload");

  YVariant target(uint32_t{3});
  // Changes the kind from number to text, so the old contents must give way to a copy of the new.
  target = moved;
  EXPECT_TRUE(target == "payload");
  // Assigning to itself must not free the text before copying it.
  target = target;
  EXPECT_TRUE(target == "payload");

  YVariant other(true);
  other = std::move(target);
  EXPECT_FALSE(target.IsSet());
  EXPECT_TRUE(other == "payload");
  // Moving to itself must keep the value, although a move otherwise empties its source.
  other = std::move(other);
  EXPECT_TRUE(other == "payload");
}

TEST_F(YVariantTest, InitializeForgetsTheKindButKeepsTheBytes) {
  YVariant five(uint32_t{5}), alsoFive(uint32_t{5}), six(uint32_t{6});
  // Clears the kind only. The variant then acts as empty in IsSet, in its text and in filling a
  // record, but two such variants still compare by the bytes left behind: 5 equals 5 and differs
  // from 6.
  five.Initialize();
  alsoFive.Initialize();
  six.Initialize();
  EXPECT_FALSE(five.IsSet());
  EXPECT_EQ(std::string(five.GetString()), "Init");
  _tagVariant record = Patterned();
  five.SetCVariant(record);
  EXPECT_EQ(record.type, 0xABABABABu);
  // Equal only when the bytes they held were equal.
  EXPECT_TRUE(five == alsoFive);
  EXPECT_FALSE(five == six);
  // The old 5 is still among the bytes, but without a kind a typed comparison throws as it does
  // for an empty variant.
  EXPECT_EQ(Thrown([&] { (void)(five == uint32_t{5}); }).GetCcode(), 180u);
}

}  // namespace
