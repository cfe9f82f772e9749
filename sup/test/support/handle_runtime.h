// Tracked memory and the handle tables, brought up for each test of a
// fixture; at the end no handle of the watched type may be left.
#pragma once

#include <gtest/gtest.h>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"

class HandleRuntimeTest : public ::testing::Test {
 protected:
  explicit HandleRuntimeTest(uint32_t watchedType) : watchedType_(watchedType) {}

  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
  }
  void TearDown() override {
    uint32_t count = 1;
    SvcGetResourceCountOfType(watchedType_, &count);
    EXPECT_EQ(count, 0u) << "the test left handles of type " << std::hex << watchedType_;
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

 private:
  uint32_t watchedType_;
};
