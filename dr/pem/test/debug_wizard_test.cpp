// The recovery wizard in process, started with -drDebug: the WinPE
// network and firewall are left alone, WinPE mode is set all the same.
#include <gtest/gtest.h>

#include "sup++/win/winpe_mode.h"
#include "support/wizard_machine.h"

namespace {

using namespace wizard_test;

class DebugWizard : public WizardSuite {
 protected:
  static void SetUpTestSuite() { StartWizard({"-DRDEBUG"}); }
  static void TearDownTestSuite() { StopWizard(); }
};

TEST_F(DebugWizard, LeavesTheNetworkAloneAndStillSetsWinpeMode) {
  const int reply = RunWizard([](YMainWindow& window) { window.m_pCancel->click(); });
  EXPECT_EQ(reply, 0);
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "wpeutil.log")) << Recorded("wpeutil");
  EXPECT_EQ(SvcExtIsWinpeMode(), 1);
}

}  // namespace
