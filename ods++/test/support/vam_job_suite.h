// The volume agent suite with the scripted object data stream service
// beside it and a test job on the suite's connection, for the transfer
// objects; VamLoopbackJobSuite puts that connection on a loopback session.
#pragma once

#include <memory>

#include "dtb++/client/y_ent_view.h"
#include "ods++/test/support/vam_test_job.h"
#include "ods++/test/support/volume_agent_suite.h"
#include "ods/test/support/scripted_ods.h"

class VamJobSuite : public VolumeAgentSuite {
 protected:
  static void SetUpTestSuite() { StartVamJobSuite(false); }
  static void StartVamJobSuite(bool loopback) {
    ASSERT_NO_FATAL_FAILURE(StartVolumeAgent(loopback));
    ScriptedOds::AllocateInstance();
    // The first context and view grow the handle tables for good.
    DTB::YEntContext context;
    context.Allocate(0);
    DTB::YEntView view(context);
    view.Allocate(VamTestJob::VIEW_TYPE);
  }
  static void TearDownTestSuite() {
    ScriptedOds::ReleaseInstance();
    VolumeAgentSuite::TearDownTestSuite();
  }

  void SetUp() override {
    VolumeAgentSuite::SetUp();
    ods_ = std::make_unique<ScriptedOds>();
    job_ = std::make_unique<VamTestJob>(Connection());
  }
  void TearDown() override {
    job_.reset();
    ods_.reset();
    VolumeAgentSuite::TearDown();
  }

  std::unique_ptr<ScriptedOds> ods_;
  std::unique_ptr<VamTestJob> job_;
};

class VamLoopbackJobSuite : public VamJobSuite {
 protected:
  static void SetUpTestSuite() { StartVamJobSuite(true); }
};
