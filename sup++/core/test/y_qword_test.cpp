/*
 * Checks an unsigned 64-bit value kept as a low and a high 32-bit word. Table rows build values
 * from the various source types and from arithmetic, then compare both words or the joined number
 * with the expected result. The later tests cover what increments return, the order of comparisons
 * and direct access to the stored words.
 */
#include "sup++/core/y_qword.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using TQ::YQword;

TEST(YQwordTest, ConstructorsKeepTheWordsInPlace) {
  // The low word comes first in FILETIME and in _tagQword, while a number is written high word
  // first; swapped words would turn 2^32 + 2 into 2^33 + 1.
  FILETIME fileTime{2, 1};
  LARGE_INTEGER large;
  large.u.LowPart = 0x89ABCDEF;
  // A negative high part keeps its bit pattern: -2 becomes 0xFFFFFFFE.
  large.u.HighPart = -2;
  const _tagQword record{7, 9};
  struct {
    YQword value;
    uint32_t low;
    uint32_t high;
  } const rows[] = {
      {YQword(), 0, 0},
      {YQword(0x12345678u, 0x9ABCDEF0u), 0x12345678, 0x9ABCDEF0},  // low word first
      {YQword(0xFFFFFFFFu), 0xFFFFFFFF, 0},
      {YQword(-1), 0xFFFFFFFF, 0xFFFFFFFF},  // int is sign-extended
      {YQword(uint64_t{0x0102030405060708}), 0x05060708, 0x01020304},
      {YQword(int64_t{-3}), 0xFFFFFFFD, 0xFFFFFFFF},
      {YQword(record), 7, 9},
      {YQword(large), 0x89ABCDEF, 0xFFFFFFFE},
      {YQword(fileTime), 2, 1},  // 2^32 + 2 intervals of 100 ns
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.GetDword64());
    EXPECT_EQ(row.value.Low(), row.low);
    EXPECT_EQ(row.value.High(), row.high);
    // Joins the expected words independently of the class. The high word is widened before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(row.value.GetDword64(), (uint64_t{row.high} << 32) | row.low);
    EXPECT_STREQ(row.value.GetClassTag(), "YQword");
  }
  EXPECT_EQ(YQword(fileTime).GetDword64(), (uint64_t{1} << 32) + 2);
  EXPECT_EQ(YQword(large).GetDword64(), static_cast<uint64_t>(large.QuadPart));
}

TEST(YQwordTest, ArithmeticIsUnsignedAndWraps) {
  const uint64_t kMax = UINT64_MAX;
  // Results are modulo 2^64. In the large product 2^70 drops out and only 2^30 remains, and 10 *
  // -1 becomes 2^64 - 10.
  struct {
    YQword result;
    uint64_t expected;
  } const rows[] = {
      {YQword(0xFFFFFFFFu, 0u) + 1, uint64_t{1} << 32},  // carry into the high word
      {YQword(0u) - 1, kMax},
      {YQword(kMax) + 1, 0},
      {YQword(uint64_t{1} << 32) - 1, 0xFFFFFFFF},
      {YQword((uint64_t{1} << 40) + 1) * YQword(uint64_t{1} << 30),
       uint64_t{1} << 30},  // of 2^70 + 2^30
      {YQword(uint64_t{0x100000001}) * YQword(3), 0x300000003u},
      {YQword(10) * -1, kMax - 9},  // the int factor is sign-extended
      {YQword(kMax) / YQword(2), kMax / 2},
      {YQword(-1) % YQword(10), kMax % 10},
      {YQword(uint64_t{100}) / YQword(7), 14},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    // The rows have no names, so the index identifies a failing one.
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].result.GetDword64(), rows[i].expected);
  }

  YQword q(uint64_t{0xF0F0});
  q += YQword(0x10);
  EXPECT_EQ(q.GetDword64(), 0xF100u);
  // 0xF100 - 0xF101 borrows through both words and gives the maximum. Doubling that wraps to the
  // maximum minus 1, and dividing by 2^32 then leaves just the high word.
  q -= YQword(0xF101);
  EXPECT_EQ(q.GetDword64(), kMax);
  q *= YQword(2);
  EXPECT_EQ(q.GetDword64(), kMax - 1);
  q /= YQword(uint64_t{1} << 32);
  EXPECT_EQ(q.GetDword64(), 0xFFFFFFFFu);
  q ^= YQword(0xFFFF);
  EXPECT_EQ(q.GetDword64(), 0xFFFF0000u);
}

TEST(YQwordTest, IncrementsReturnCopies) {
  YQword five(5);
  YQword old = five++;
  EXPECT_EQ(old.GetDword64(), 5u);
  EXPECT_EQ(five.GetDword64(), 6u);
  // The prefix form returns a copy too, so a change to its result does not reach the original.
  YQword fresh = ++five;
  EXPECT_EQ(fresh.GetDword64(), 7u);
  EXPECT_EQ(five.GetDword64(), 7u);
  ++fresh;  // a copy: the source stays
  EXPECT_EQ(five.GetDword64(), 7u);

  YQword carry(0xFFFFFFFFu, 0u);
  // The low word overflows to 0 and carries 1 into the high word.
  ++carry;
  EXPECT_EQ(carry.Low(), 0u);
  EXPECT_EQ(carry.High(), 1u);
}

TEST(YQwordTest, ComparisonsAreUnsignedHighWordFirst) {
  const YQword big(-1);
  const YQword one(1);
  // 2^32 against 2^32 - 1: looking at the low words first would order these two the wrong way
  // round.
  const YQword highOnly(0u, 1u);
  const YQword lowOnly(0xFFFFFFFFu, 0u);
  // -1 is stored as 2^64 - 1, so it is the largest value and not below one.
  EXPECT_TRUE(big > one);
  EXPECT_TRUE(one < big);
  EXPECT_TRUE(highOnly > lowOnly);
  EXPECT_TRUE(lowOnly <= highOnly);
  EXPECT_TRUE(highOnly >= highOnly);
  EXPECT_TRUE(highOnly == YQword(uint64_t{1} << 32));
  EXPECT_TRUE(highOnly != lowOnly);
  EXPECT_FALSE(one > one);
  EXPECT_TRUE(!YQword());
  EXPECT_FALSE(!highOnly);
  // Values from 2^63 up stay positive as doubles.
  EXPECT_NEAR(big.GetDouble(), 1.8446744073709552e19, 1e4);
  // 2^63 has only the top bit set, which a signed conversion would turn negative.
  EXPECT_GT(YQword(0u, 0x80000000u).GetDouble(), 0.0);
}

TEST(YQwordTest, RecordAccessAndAssignment) {
  YQword q(1u, 2u);
  // The pointer refers to the words of q itself, so the write below changes q.
  _tagQword* record = &q;
  record->low = 10;
  EXPECT_EQ(q.Low(), 10u);
  // High() gives a reference on a non-const value and can be assigned to.
  q.High() = 20;
  _tagQword copy = q;
  EXPECT_EQ(copy.low, 10u);
  EXPECT_EQ(copy.high, 20u);

  YQword other;
  other = q;
  EXPECT_EQ(other.GetDword64(), q.GetDword64());
  EXPECT_STREQ(other.GetClassTag(), "YQword");
}

}  // namespace
