// The test job the transfer objects' tests open their objects with.
#include "ods++/test/support/vam_test_job.h"

#include <gtest/gtest.h>

#include "ods++/test/support/vam_job_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Runs on the job and path checks that the job suite sets up for the tests of the transfer
// objects.
class VamTestJobTest : public VamJobSuite {};

TEST_F(VamTestJobTest, EveryPathMapsToTheConnectionItselfAndTheScriptedTask) {
  const DTB::YEntPath path(TQ::YString("%Network%\\H1\\C:"));
  EXPECT_EQ(uint64_t{job_->GetConnection(path)}, connection_);
  EXPECT_EQ(job_->GetOdsTask(path)->GetHandle(), ScriptedOds::kTaskHandle);
  EXPECT_TRUE(job_->GetNormalizedPath(path) == path);
  // The switch comes last because the check above needs normalising to succeed; from here the same
  // call throws code 64.
  job_->FailNormalizing(true);
  EXPECT_EQ(Thrown([&] { job_->GetNormalizedPath(path); }).GetCcode(), 64u);
}

}  // namespace
