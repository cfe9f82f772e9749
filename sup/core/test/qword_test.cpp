/*
 * Checks 64-bit arithmetic on a pair of 32-bit halves: layout, carry, comparison, shifts,
 * percentages and atomic counters. Q builds an operand through the library and V turns a result
 * into a native uint64_t, so expectations can be written as plain numbers. Most operands sit at
 * the border between the halves, where a lost carry or a signed comparison would show.
 */
#include "sup/core/qword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

_tagQword Q(uint32_t high, uint32_t low) {
  _tagQword q;
  SvcSetQword(high, low, &q);
  return q;
}

// The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t V(const _tagQword& q) { return static_cast<uint64_t>(q.high) << 32 | q.low; }

TEST(Qword, LowWordComesFirst) {
  _tagQword q = Q(0x11223344, 0x55667788);
  uint32_t words[2];
  memcpy(words, &q, sizeof q);
  EXPECT_EQ(words[0], 0x55667788u);
  EXPECT_EQ(words[1], 0x11223344u);
}

TEST(Qword, AddAndSubtractCarryBetweenHalves) {
  _tagQword q = Q(0, 0xFFFFFFFF);
  SvcAddDwordToQword(1, &q);
  EXPECT_EQ(V(q), 0x100000000u);
  SvcSubDwordFromQword(1, &q);
  EXPECT_EQ(V(q), 0xFFFFFFFFu);
  q = Q(0, 0);
  SvcSubDwordFromQword(1, &q);  // wraps
  EXPECT_EQ(V(q), UINT64_MAX);

  // a is 0x1FFFFFFFF and b is 0x200000001: the low halves carry in the sum, b - a borrows and
  // gives 2, and a - b wraps to -2.
  _tagQword a = Q(1, 0xFFFFFFFF), b = Q(2, 1), out;
  SvcAddQword(&a, &b, &out);
  EXPECT_EQ(V(out), 0x400000000u);
  SvcSubQword(&b, &a, &out);
  EXPECT_EQ(V(out), 0x2u);
  SvcSubQword(&a, &b, &out);
  EXPECT_EQ(V(out), static_cast<uint64_t>(-2));
}

TEST(Qword, CompareIsUnsignedHighWordFirst) {
  struct Row {
    _tagQword a, b;
    int32_t expected;
  } rows[] = {
      {Q(1, 0), Q(0, 0xFFFFFFFF), 1},
      {Q(0, 0xFFFFFFFF), Q(1, 0), -1},
      {Q(0x80000000, 0), Q(0x7FFFFFFF, 0xFFFFFFFF), 1},
      {Q(5, 6), Q(5, 6), 0},
      {Q(5, 0x80000000), Q(5, 1), 1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SvcCmpQword(&row.a, &row.b), row.expected) << V(row.a) << " vs " << V(row.b);
}

TEST(Qword, ShiftsAreLogicalAndEmptyFrom64) {
  // Bits are set at both ends and next to the middle: shifting right by 1 moves bit 32 into bit 31
  // and fills the top with 0.
  const _tagQword src = Q(0x80000001, 0x00000003);
  struct Row {
    bool left;
    uint32_t count;
    uint64_t expected;
  } rows[] = {
      {false, 0, 0x8000000100000003u},
      {false, 1, 0x4000000080000001u},
      {false, 32, 0x80000001u},
      {false, 63, 1},
      {false, 64, 0},
      {false, 200, 0},
      {true, 1, 0x0000000200000006u},
      {true, 32, 0x0000000300000000u},
      {true, 64, 0},
  };
  for (const Row& row : rows) {
    // Starts non-zero, so a shift that leaves its output unwritten fails even where 0 is expected.
    _tagQword dst = Q(7, 7);
    if (row.left)
      SvcShiftQwordLeft(&src, row.count, &dst);
    else
      SvcShiftQwordRight(&src, row.count, &dst);
    EXPECT_EQ(V(dst), row.expected) << (row.left ? "left " : "right ") << row.count;
  }
}

// A total of 0 gives 0 instead of a division by zero. 2 of 3 is 66.7 and rounds to 67, while 4 of
// 1000 is 0.4 and rounds to 0.
TEST(Qword, DwordPercentageRoundsAndClamps) {
  struct Row {
    uint32_t total, part, expected;
  } rows[] = {
      {0, 5, 0},
      {200, 50, 25},
      {3, 2, 67},
      {10, 20, 100},
      {3, 1, 33},
      {200, 1, 1},  // 0.5 rounds up
      {1000, 4, 0},
      {0xFFFFFFFF, 0x7FFFFFFF, 50},  // both shifted by 8 first
      {0x1000000, 0xFF, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SvcDwordPercentage(row.total, row.part), row.expected)
        << row.part << " of " << row.total;
}

TEST(Qword, QwordPercentageScalesLargeTotals) {
  struct Row {
    _tagQword total, part;
    uint32_t expected;
  } rows[] = {
      {Q(0, 200), Q(0, 50), 25},   {Q(0xFFFFFFFF, 0xFFFFFFFF), Q(0x7FFFFFFF, 0xFFFFFFFF), 50},
      {Q(0x10, 0), Q(0x4, 0), 25}, {Q(0x10, 0), Q(0x20, 0), 100},  // part clamped to the total
      {Q(0, 0), Q(0, 9), 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SvcQwordPercentage(&row.total, &row.part), row.expected)
        << V(row.part) << " of " << V(row.total);
}

TEST(Qword, CountersReturnTheNewValue) {
  uint32_t c = 0xFFFFFFFF;
  EXPECT_EQ(SvcAtomicInc(&c), 0u);
  EXPECT_EQ(SvcAtomicDec(&c), 0xFFFFFFFFu);
  _tagQword q = Q(0, 0xFFFFFFFF);
  EXPECT_EQ(SvcAtomicInc64(&q), 0x100000000u);
  EXPECT_EQ(SvcAtomicDec64(&q), 0xFFFFFFFFu);
}

TEST(Qword, CountersLoseNoUpdateAcrossThreads) {
  // Set up before the threads start and taken down only after all have been joined.
  ASSERT_EQ(PrvInitCounterLock(), 0u);
  const int kThreads = 4, kRounds = 20000;
  uint32_t c32 = 0;
  // Starts just below a carry so the two halves must change together.
  _tagQword c64 = Q(0, 0xFFFFFFFF - kThreads * kRounds / 2);
  // The start is 40000 below 0xFFFFFFFF and the net rise is 60000, so the carry into the high half
  // happens while the threads compete.
  const uint64_t start = V(c64);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        SvcAtomicInc(&c32);
        SvcAtomicInc64(&c64);
        // Thread 0 takes back each of its own steps, mixing decrements with the increments; only
        // the other three add up, 3 * 20000 = 60000.
        if (t == 0) {
          SvcAtomicDec(&c32);
          SvcAtomicDec64(&c64);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(c32, static_cast<uint32_t>((kThreads - 1) * kRounds));
  EXPECT_EQ(V(c64), start + (kThreads - 1) * kRounds);
  EXPECT_EQ(PrvDeinitCounterLock(), 0u);
}

}  // namespace
