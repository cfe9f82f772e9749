// A driver "mgd" that answers the runner request without a runner: the
// manager reports 206 and traces why.
#include <gtest/gtest.h>

#include "sup++/test/support/thrown.h"
#include "sup++/win/y_mgd_mgr.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/mgd_machine.h"

namespace {

class NoRunner : public MgdMachine {
 protected:
  void SetUp() override { Start("", KT_ANSWERLESS_MODULE); }
};

TEST_F(NoRunner, AnAnswerWithoutARunnerGives206) {
  TraceCapture trace({MGD});
  TQ::YMgdMgr manager;
  const TQ::YError error =
      Thrown([&] { manager.AllocatePowerShell(SvcGetGlobalDataEx()->supInstance); });
  EXPECT_EQ(error.GetCcode(), 206u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YMgdMgr::AllocatePowerShell");
  EXPECT_TRUE(trace.Contains("Failed to allocate YPowerShell: "));
  EXPECT_FALSE(trace.Contains("Failed to get the MGD instance: "));
}

}  // namespace
