// The catalog module in the test process with the scripted object data
// stream service and the scripted volume agent beside it, for jobs: the
// catalog holds the job objects and selections, the scripted services
// record the host tasks' requests.
#pragma once

#include <memory>

#include "dtb/test/support/live_catalog_suite.h"
#include "ods++/test/support/scripted_volume_agent.h"
#include "ods/test/support/scripted_ods.h"

class LiveJobSuite : public LiveCatalogSuite {
 protected:
  static void SetUpTestSuite() {
    StartCatalog({KT_TEST_MODULES "/ktwinunk.so"});
    ScriptedOds::AllocateInstance();
    ScriptedVolumeAgent::AllocateInstance();
  }
  static void TearDownTestSuite() {
    ScriptedVolumeAgent::ReleaseInstance();
    ScriptedOds::ReleaseInstance();
    LiveCatalogSuite::TearDownTestSuite();
  }

  void SetUp() override {
    LiveCatalogSuite::SetUp();
    ods_ = std::make_unique<ScriptedOds>();
    // The tests build their catalog trees by hand: a load that finds no
    // scan keeps them.
    ods_->RefuseScans(3);
    agent_ = std::make_unique<ScriptedVolumeAgent>();
  }
  void TearDown() override {
    agent_.reset();
    ods_.reset();
    LiveCatalogSuite::TearDown();
  }

  std::unique_ptr<ScriptedOds> ods_;
  std::unique_ptr<ScriptedVolumeAgent> agent_;
};
