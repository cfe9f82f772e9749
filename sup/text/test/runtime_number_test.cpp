/*
 * Checks the alignment and byte-swap helpers with fixed inputs, and the random-value helpers by
 * counting distinct results.
 */
#include "sup/text/runtime_number.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Align, RoundsUpToPowersOfTwo) {
  struct Case {
    uint32_t alignment, value, expected;
  } cases[] = {
      {4, 0, 0}, {4, 1, 4}, {4, 4, 4}, {4, 5, 8}, {8, 9, 16}, {4096, 1, 4096}, {0, 13, 13},
  };
  for (const Case& c : cases) {
    uint32_t v = c.value;
    EXPECT_EQ(SvcAlignN(c.alignment, &v), 0u);
    EXPECT_EQ(v, c.expected) << c.alignment << " " << c.value;
  }
  uint32_t v = 13;
  SvcAlign32(&v);
  EXPECT_EQ(v, 16u);
  v = 13;
  SvcAlign64(&v);
  EXPECT_EQ(v, 16u);
  // 13 gives 16 with a step of 4 or 8, so 17 is the telling case: a step of 4 would give 20.
  v = 17;
  SvcAlign64(&v);
  EXPECT_EQ(v, 24u);
}

TEST(Swap, ReversesBytes) {
  EXPECT_EQ(SvcSwapWord(0x1234), 0x3412);
  EXPECT_EQ(SvcSwapDword(0x12345678u), 0x78563412u);
  EXPECT_EQ(SvcSwapDword(0x000000FFu), 0xFF000000u);
}

TEST(RandomValue, DiffersBetweenCallsInOneSecond) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 64; ++i) {
    uint32_t v = 0;
    EXPECT_EQ(SvcGetRandomValue(&v), 0u);
    seen.insert(v);
  }
  // A few repeats are allowed, since random values may collide; 16-bit values do so more often, so
  // the limit for them is lower.
  EXPECT_GT(seen.size(), 60u);
  std::set<uint16_t> words;
  for (int i = 0; i < 64; ++i) words.insert(SvcGetRandomValue_Word());
  EXPECT_GT(words.size(), 50u);
}

}  // namespace
