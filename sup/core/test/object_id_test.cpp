/*
 * Checks four-word object ids: how two compare, how new ones are filled in, which one counts as
 * null, and that ids made at the same time differ. The creation tests share one counter held by
 * the library, so they compare counter values with each other and not with fixed numbers.
 */
#include "sup/core/object_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace {

TEST(ObjectIdTest, CompareOrdersByClassThenCounterThenRandomWords) {
  struct Row {
    _tagGuid a;
    _tagGuid b;
    int32_t expected;
  } rows[] = {
      {{{1, 0, 0, 2}}, {{1, 0, 0, 3}}, -1},
      {{{1, 9, 9, 2}}, {{1, 0, 0, 3}}, -1},  // word 3 before words 1 and 2
      {{{1, 0, 0, 2}}, {{1, 9, 9, 1}}, 1},
      {{{2, 0, 0, 0}}, {{1, 9, 9, 9}}, 1},  // word 0 first
      {{{1, 2, 0, 5}}, {{1, 1, 9, 5}}, 1},  // word 1 before word 2
      {{{1, 1, 1, 5}}, {{1, 1, 2, 5}}, -1},
      {{{1, 0, 0, 0xFFFFFFFF}}, {{1, 0, 0, 1}}, 1},  // unsigned
      {{{7, 8, 9, 10}}, {{7, 8, 9, 10}}, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SvcCompareGuid(&row.a, &row.b), row.expected)
        << row.a.word[0] << "," << row.a.word[1] << "," << row.a.word[2] << "," << row.a.word[3];
    // Swapping the arguments must negate the result exactly, so one row covers both directions;
    // the equal pair stays 0.
    EXPECT_EQ(SvcCompareGuid(&row.b, &row.a), -row.expected);
  }
}

TEST(ObjectIdTest, NewIdTakesClassAndValueOrTheDefaults) {
  _tagGuid id{};
  ASSERT_EQ(SvcNewGuidEx(0x1002, 77, &id), 0u);
  EXPECT_EQ(id.word[0], 0x1002u);
  EXPECT_EQ(id.word[3], 77u);

  _tagGuid first{}, second{};
  ASSERT_EQ(SvcNewGuidEx(0, 0, &first), 0u);
  ASSERT_EQ(SvcNewGuid(&second), 0u);
  EXPECT_EQ(first.word[0], 0x1001u);
  EXPECT_EQ(second.word[0], 0x1001u);
  // Holds only while nothing else takes an id between the two calls.
  EXPECT_EQ(second.word[3], first.word[3] + 1);
  EXPECT_EQ(SvcIsNullGuid(&first), 0u);
}

TEST(ObjectIdTest, NullIdIsAllZero) {
  _tagGuid zero{};
  EXPECT_EQ(SvcIsNullGuid(&zero), 1u);
  for (int i = 0; i < 4; ++i) {
    _tagGuid one{};
    one.word[i] = 1;
    EXPECT_EQ(SvcIsNullGuid(&one), 0u) << i;
  }
}

TEST(ObjectIdTest, CounterGivesEveryThreadDistinctIds) {
  const int kPerThread = 2000;
  // Keeps word 3 alone, since differing random words would hide a repeated counter.
  auto make = [] {
    std::vector<uint32_t> counters;
    for (int i = 0; i < kPerThread; ++i) {
      _tagGuid id{};
      SvcNewGuid(&id);
      counters.push_back(id.word[3]);
    }
    return counters;
  };
  auto a = std::async(std::launch::async, make);
  auto b = std::async(std::launch::async, make);
  std::vector<uint32_t> all = a.get();
  std::vector<uint32_t> other = b.get();
  all.insert(all.end(), other.begin(), other.end());
  // Sorting puts equal counters side by side, so adjacent_find sees a duplicate anywhere among the
  // 4000 values.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
