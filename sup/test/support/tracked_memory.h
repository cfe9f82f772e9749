// Tracked memory brought up for each test of a fixture; at the end every
// block the test made must be gone.
#pragma once

#include <gtest/gtest.h>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"

class TrackedMemoryTest : public ::testing::Test {
 protected:
  static uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }

  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    live_ = LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(LiveBlocks(), live_) << "the test left tracked blocks behind";
    PrvDeinitMemoryList();
  }

 private:
  uint32_t live_ = 0;
};
