// Sparse bit arrays: pages made on demand and recycled through the free
// list, enumeration order and its stop codes.
#include "sup/core/bit_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "sup/core/list.h"
#include "sup/core/status.h"
#include "support/tracked_memory.h"

namespace {

// Gives each test an empty array. It is made after the base class's set-up and released before its
// tear-down, so it lives wholly within the base's memory tracking.
class BitArrayTest : public TrackedMemoryTest {
 protected:
  void SetUp() override {
    TrackedMemoryTest::SetUp();
    ASSERT_EQ(SvcAllocateBitArray(&array_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(SvcReleaseBitArray(array_), 0u);
    TrackedMemoryTest::TearDown();
  }

  // The locked form is called without a lock, which is enough here because one thread uses the
  // array.
  uint32_t FreePages() {
    uint32_t count = 0;
    SvcGetNumberOfItemsInLockedList(&array_->freePages, &count);
    return count;
  }

  // Collects the bits in the order they are reported; the callback answers 0 so that the walk goes
  // on to the end.
  std::vector<uint32_t> SetBits() {
    std::vector<uint32_t> bits;
    EXPECT_EQ(SvcEnumSetBits(
                  array_,
                  [](uint32_t bit, void* user) {
                    static_cast<std::vector<uint32_t>*>(user)->push_back(bit);
                    return uint32_t{0};
                  },
                  &bits),
              0u);
    return bits;
  }

  _tagSYSBITARRAY* array_ = nullptr;
};

TEST_F(BitArrayTest, SecondPageAloneIsAllocated) {
  // A page holds 131072 bits, so this is bit 0 of page 1. Page 0 gets a null entry and no memory.
  ASSERT_EQ(SvcSetBit(array_, 131072), 0u);
  ASSERT_EQ(array_->pageCount, 2u);
  EXPECT_EQ(array_->pages[0], nullptr);
  ASSERT_NE(array_->pages[1], nullptr);
  EXPECT_EQ(array_->pages[1]->count, 1u);
  EXPECT_EQ(array_->pages[1]->bits[0], 1u);
  ASSERT_EQ(SvcResetBit(array_, 131072), 0u);
  EXPECT_EQ(array_->pages[1], nullptr);
  EXPECT_EQ(FreePages(), 1u);

  // The emptied page is taken again instead of a new one.
  const uint32_t blocks = LiveBlocks();
  // Bit 5 belongs to page 0 while the free page served as page 1: a recycled page can take any
  // index.
  ASSERT_EQ(SvcSetBit(array_, 5), 0u);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_EQ(FreePages(), 0u);
}

// The page's count must follow set bits, not calls; counting the repeat would leave 1 after the
// reset and the page would never be freed.
TEST_F(BitArrayTest, RepeatedSetCountsOnce) {
  ASSERT_EQ(SvcSetBit(array_, 77), 0u);
  ASSERT_EQ(SvcSetBit(array_, 77), 0u);
  EXPECT_EQ(array_->pages[0]->count, 1u);
  ASSERT_EQ(SvcResetBit(array_, 77), 0u);
  EXPECT_EQ(array_->pages[0], nullptr);
  EXPECT_EQ(FreePages(), 1u);
  // Clear bits and bits beyond the array change nothing.
  EXPECT_EQ(SvcResetBit(array_, 77), 0u);
  // This bit would be on page 32767, far past the one page the array covers.
  EXPECT_EQ(SvcResetBit(array_, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(FreePages(), 1u);
}

TEST_F(BitArrayTest, EnumeratesInAscendingOrder) {
  // Given out of order on purpose. The bits fall on pages 0, 1, 30 and 32767, which is why four
  // pages are free after the reset.
  const std::vector<uint32_t> bits = {0xFFFFFFFFu, 0, 7, 8, 131071, 131072, 4000000, 1};
  for (uint32_t bit : bits) ASSERT_EQ(SvcSetBit(array_, bit), 0u) << bit;
  EXPECT_EQ(SetBits(), (std::vector<uint32_t>{0, 1, 7, 8, 131071, 131072, 4000000, 0xFFFFFFFFu}));
  ASSERT_EQ(SvcResetAllBits(array_), 0u);
  EXPECT_TRUE(SetBits().empty());
  EXPECT_EQ(FreePages(), 4u);
  ASSERT_EQ(SvcSetBit(array_, 3), 0u);
  EXPECT_EQ(SetBits(), std::vector<uint32_t>{3}) << "a recycled page comes back clear";
}

TEST_F(BitArrayTest, CallbackResultsStopTheEnumeration) {
  for (uint32_t bit : {10u, 20u, 30u, 40u}) ASSERT_EQ(SvcSetBit(array_, bit), 0u);
  struct Stop {
    uint32_t calls = 0;
    uint32_t at = 3;
    uint32_t result = 2;
  };
  auto callback = [](uint32_t, void* user) {
    Stop* stop = static_cast<Stop*>(user);
    return ++stop->calls == stop->at ? stop->result : uint32_t{0};
  };
  // Defaults: the third call answers 2, which ends the walk early but counts as success.
  Stop end;
  EXPECT_EQ(SvcEnumSetBits(array_, callback, &end), 0u);
  EXPECT_EQ(end.calls, 3u);
  // The second call answers 64; a code other than 0 and 2 stops the walk and is passed to the
  // caller.
  Stop fail{0, 2, 64};
  EXPECT_EQ(SvcEnumSetBits(array_, callback, &fail), 64u);
  EXPECT_EQ(fail.calls, 2u);
}

}  // namespace
