/*
 * Sorts arrays with SvcSort and checks order, content and, where there is nothing to sort, that
 * the comparator is not called. Make tags each key with its position, Sorted runs the sort with a
 * counting comparator, and ExpectSortedPermutation checks that keys ascend and that the tags are
 * still the same set, so lost or doubled elements show up.
 */
#include "sup/text/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Item {
  uint32_t key;
  uint32_t tag;  // original position, to see what moved
};

// The context must point to a uint32_t counter and must not be null. Comparing instead of
// subtracting avoids wrap-around on large unsigned keys.
int ByKey(const void* a, const void* b, void* context) {
  ++*static_cast<uint32_t*>(context);
  uint32_t x = static_cast<const Item*>(a)->key;
  uint32_t y = static_cast<const Item*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<Item> Sorted(std::vector<Item> v, uint32_t* calls = nullptr) {
  uint32_t n = 0;
  EXPECT_EQ(SvcSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(Item), ByKey, &n), 0u);
  if (calls) *calls = n;
  return v;
}

void ExpectSortedPermutation(const std::vector<Item>& in, const std::vector<Item>& out) {
  ASSERT_EQ(in.size(), out.size());
  for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i - 1].key, out[i].key) << "at " << i;
  std::vector<uint32_t> a, b;
  for (const Item& x : in) a.push_back(x.tag);
  for (const Item& x : out) b.push_back(x.tag);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

std::vector<Item> Make(std::vector<uint32_t> keys) {
  std::vector<Item> v;
  for (uint32_t k : keys) v.push_back({k, static_cast<uint32_t>(v.size())});
  return v;
}

TEST(Sort, SortsEveryShapeAndSize) {
  std::mt19937 rng(7);
  for (uint32_t n : {2u, 3u, 8u, 9u, 10u, 17u, 100u, 1000u, 2000u}) {
    std::vector<uint32_t> random(n), few(n), up(n), down(n), equal(n, 5);
    for (uint32_t i = 0; i < n; ++i) {
      random[i] = rng();
      few[i] = rng() % 3;
      up[i] = i;
      down[i] = n - i;
    }
    for (const auto& keys : {random, few, up, down, equal}) {
      std::vector<Item> in = Make(keys);
      ExpectSortedPermutation(in, Sorted(in));
    }
  }
}

TEST(Sort, EightEqualElementsStayInPlace) {
  std::vector<Item> out = Sorted(Make(std::vector<uint32_t>(8, 1)));
  // Order among equal keys is checked here for eight elements; the shape test above accepts any
  // order among them.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i].tag, i);
}

TEST(Sort, NothingToDo) {
  Item one{3, 0};
  uint32_t calls = 0;
  EXPECT_EQ(SvcSort(&one, 1, sizeof one, ByKey, &calls), 0u);
  EXPECT_EQ(SvcSort(nullptr, 0, sizeof one, ByKey, &calls), 0u);
  // The pair is out of order, so an element size of 0 must leave it as it is without calling the
  // comparator.
  Item two[2] = {{2, 0}, {1, 1}};
  EXPECT_EQ(SvcSort(two, 2, 0, ByKey, &calls), 0u);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(two[0].key, 2u);
}

TEST(Sort, LargeElements) {
  struct Big {
    uint32_t key;
    uint8_t payload[600];
  };
  std::vector<Big> v(50);
  for (uint32_t i = 0; i < v.size(); ++i) {
    // 37 and 50 share no factor, so each key from 0 to 49 occurs once and the sorted key equals
    // its index.
    v[i].key = (i * 37) % 50;
    std::fill(std::begin(v[i].payload), std::end(v[i].payload), static_cast<uint8_t>(v[i].key));
  }
  auto cmp = [](const void* a, const void* b, void*) -> int {
    uint32_t x = static_cast<const Big*>(a)->key, y = static_cast<const Big*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  EXPECT_EQ(SvcSort(v.data(), 50, sizeof(Big), cmp, nullptr), 0u);
  for (uint32_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].key, i);
    // The last payload byte shows that the whole payload moved with its key.
    EXPECT_EQ(v[i].payload[599], i);
  }
}

}  // namespace
