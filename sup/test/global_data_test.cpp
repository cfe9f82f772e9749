/*
 * Both getters must give the same record, by return value and by out parameter.
 */
#include "sup/global_data.h"

#include <gtest/gtest.h>

TEST(GlobalData, OneRecordPerProcess) {
  _tagSYSGLB* out = nullptr;
  EXPECT_EQ(SvcGetGlobalData(&out), SvcGetGlobalDataEx());
  EXPECT_EQ(out, SvcGetGlobalDataEx());
}
