// The information store and MTA services on the test clock: the running
// test, queries, starts and stops with their polls and time-outs.
#include "ods/dd/exc/services.h"

#include <gtest/gtest.h>

#include "ods/dd/exc/test/ex2_suite.h"

namespace {

using ServicesTest = Ex2Suite;

// The suite starts with a running store. A store that does not exist and one that is stopped both
// count as not running, so a caller cannot tell them apart by this test.
TEST_F(ServicesTest, TheStoreRunsOnlyWhenRunning) {
  EXPECT_TRUE(Ex2IsStoreRunning());
  std::error_code ignored;
  std::filesystem::remove(Root() / "services", ignored);
  EXPECT_FALSE(Ex2IsStoreRunning());
  CreateService("MSExchangeIS", false);
  EXPECT_FALSE(Ex2IsStoreRunning());
}

TEST_F(ServicesTest, QueriesNameTheirFailure) {
  CreateService("MSExchangeMTA", false);
  uint32_t state = 0;
  // A null server name means this machine.
  EXPECT_EQ(Ex2QueryService(nullptr, EX2_MTA_SERVICE, &state), 0u);
  // State 1 is SERVICE_STOPPED.
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(Ex2QueryService("OTHERHOST", EX2_MTA_SERVICE, &state), 3211u);
  EXPECT_EQ(Ex2StartService("OTHERHOST", EX2_MTA_SERVICE), 3211u);
  EXPECT_EQ(Ex2QueryService(nullptr, 0x1F0001, &state), 3210u);  // no such service
  EXPECT_EQ(Ex2StopService(nullptr, 0x1F0001), 3210u);
  EXPECT_STREQ(Ex2ServiceStateText(4), "service is running");
  EXPECT_STREQ(Ex2ServiceStateText(7), "service is paused");
  EXPECT_STREQ(Ex2ServiceStateText(0), "service state is unknown");
}

// The clock is the suite's own, so the waits can be counted exactly. A service already in the
// wanted state gives 0.
TEST_F(ServicesTest, StopsAndStartsPollEvery250Ms) {
  platform::ServiceBehaviour slow;
  slow.stopDelayMs = 1000;
  slow.startDelayMs = 600;
  CreateService("MSExchangeMTA", true, slow);
  ASSERT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
  EXPECT_EQ(Ex2StopService(nullptr, EX2_MTA_SERVICE), 0u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_STOPPED);
  ASSERT_FALSE(clock_.sleeps.empty());
  for (uint32_t ms : clock_.sleeps) EXPECT_EQ(ms, 250u);
  EXPECT_EQ(clock_.sleeps.size(), 4u);                      // 1000 ms of stop-pending
  EXPECT_EQ(Ex2StopService(nullptr, EX2_MTA_SERVICE), 0u);  // stopped already

  clock_.sleeps.clear();
  EXPECT_EQ(Ex2StartService(nullptr, EX2_MTA_SERVICE), 0u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
  // The start takes 600 ms: the polls at 250 and 500 ms find it still pending and the one at 750
  // ms finds it running, so there are three sleeps.
  EXPECT_EQ(clock_.sleeps.size(), 3u);
  clock_.sleeps.clear();
  EXPECT_EQ(Ex2StartService(nullptr, EX2_MTA_SERVICE), 0u);  // running already
  // With the service already running, the start returns without a single wait.
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(ServicesTest, RefusedAndPendingServicesGiveTheirStatus) {
  platform::ServiceBehaviour refuses;
  refuses.startError = 1058;  // disabled
  CreateService("MSExchangeMTA", false, refuses);
  // A start refused with 1058 has its own status here, although Ex2MapWin32Error gives 155 for the
  // same code.
  EXPECT_EQ(Ex2StartService(nullptr, EX2_MTA_SERVICE), 3212u);

  platform::ServiceBehaviour hangs;
  hangs.startHangs = true;
  ASSERT_EQ(platform::SetServiceBehaviour("MSExchangeMTA", hangs), 0u);
  const uint64_t before = clock_.now;
  EXPECT_EQ(Ex2StartService(nullptr, EX2_MTA_SERVICE), 112u);
  EXPECT_GE(clock_.now - before, 60000u);
  // The time is looked at once per poll, so the start may overrun its 60000 ms by one sleep of 250
  // ms at most.
  EXPECT_LT(clock_.now - before, 60000u + 250u + 1);

  std::error_code ignored;
  // The services file is removed so that the service can be created again, this time running and
  // unable to finish a stop.
  std::filesystem::remove(Root() / "services", ignored);
  platform::ServiceBehaviour stuck;
  stuck.stopHangs = true;
  CreateService("MSExchangeMTA", true, stuck);
  const uint64_t stopFrom = clock_.now;
  // A stop gives up after 30000 ms, half of what a start is allowed, and has its own status, 109
  // instead of 112.
  EXPECT_EQ(Ex2StopService(nullptr, EX2_MTA_SERVICE), 109u);
  EXPECT_GE(clock_.now - stopFrom, 30000u);
}

}  // namespace
