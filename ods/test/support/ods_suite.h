// A library start with the scripted object data stream service registered
// for each test, an in-process connection to it, and the check that a test
// leaves no block or object.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ods/test/support/scripted_ods.h"
#include "sup++/test/support/live_objects.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/library_machine.h"

class OdsSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    ScriptedOds::AllocateInstance();
  }
  static void TearDownTestSuite() {
    ScriptedOds::ReleaseInstance();
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    live_.Take();
    ods_ = std::make_unique<ScriptedOds>();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection_), 0u);
  }

  void TearDown() override {
    if (connection_) {
      EXPECT_EQ(SvcReleaseConnection(connection_), 0u);
    }
    ods_.reset();
    live_.ExpectNoneLeft();
  }

  LiveObjects live_;
  std::unique_ptr<ScriptedOds> ods_;
  uint64_t connection_ = 0;
};
