// A library start with the scripted volume agent registered for each test,
// an in-process connection to it, and the check that a test leaves no
// block or object.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ods++/test/support/scripted_volume_agent.h"
#include "sup++/net/y_connection.h"
#include "sup++/test/support/live_objects.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/library_machine.h"

class VolumeAgentSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    ScriptedVolumeAgent::AllocateInstance();
  }
  static void TearDownTestSuite() {
    ScriptedVolumeAgent::ReleaseInstance();
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    live_.Take();
    agent_ = std::make_unique<ScriptedVolumeAgent>();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection_), 0u);
  }

  void TearDown() override {
    if (connection_) {
      EXPECT_EQ(SvcReleaseConnection(connection_), 0u);
    }
    agent_.reset();
    live_.ExpectNoneLeft();
  }

  TQ::YConnection Connection() const { return TQ::YConnection(connection_); }

  LiveObjects live_;
  std::unique_ptr<ScriptedVolumeAgent> agent_;
  uint64_t connection_ = 0;
};
