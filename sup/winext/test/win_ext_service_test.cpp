// Services of one table on a test clock: stops and starts poll every 100 ms
// through the pause, dependants go down latest first and come back up,
// start types change under the lock, and the hosting service reports its
// state.
#include "sup/winext/win_ext_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service_table.h"
#include "platform/test/support/temp_machine.h"
#include "platform/threads.h"
#include "sup/core/global_data.h"
#include "sup/test/support/tracked_memory.h"

namespace {

using platform::ServiceBehaviour;
using platform::ServiceConfig;

// Time moves only when a poll pauses.
class TestClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  uint64_t now = 1000;
};

// The pause hook is a plain function without a context argument, so it reaches the current
// fixture's clock through this pointer. It is null between tests.
TestClock* g_clock = nullptr;
uint32_t g_pauses = 0;
// Moves the same clock that the service table reads. Without this a delayed stop would never come
// due and a poll would see no progress.
void Pause(uint32_t ms) {
  ++g_pauses;
  g_clock->now += ms;
}

class Services : public TrackedMemoryTest {
 protected:
  // Both hooks go in before a test creates a service, and the previous ones are kept for TearDown.
  // An osType of 2 lets the service functions work; with 5 they answer 3.
  void SetUp() override {
    TrackedMemoryTest::SetUp();
    g_clock = &clock_;
    g_pauses = 0;
    previousClock_ = platform::SetServiceClock(&clock_);
    previousPause_ = platform::SetPause(&Pause);
    platform::ClearServiceRequests();
    savedOsType_ = SvcGetGlobalDataEx()->osType;
    SvcGetGlobalDataEx()->osType = 2;
  }
  // The clock is a member of the fixture, so the table must let go of it before the fixture dies.
  // The pause hook goes back first, since it uses g_clock, which is cleared afterwards.
  void TearDown() override {
    SvcGetGlobalDataEx()->osType = savedOsType_;
    platform::SetPause(previousPause_);
    platform::SetServiceClock(previousClock_);
    g_clock = nullptr;
    TrackedMemoryTest::TearDown();
  }

  // Adds a stopped service. The behaviour is set by name after creation, because it needs an
  // existing service. A failed ASSERT leaves this helper only, not the calling test.
  void Create(const std::string& name, std::vector<std::string> dependencies = {},
              const ServiceBehaviour& behaviour = ServiceBehaviour()) {
    HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
    ServiceConfig config;
    config.displayName = name;
    config.dependencies = dependencies;
    ASSERT_EQ(platform::CreateService(manager, name, config, &service), 0u);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    ASSERT_EQ(platform::SetServiceBehaviour(name, behaviour), 0u);
  }
  // A first argument of 1 asks whether the service runs; 0 would ask only whether it exists.
  bool Running(const std::string& name) { return SvcExtIsServiceRunning(1, name.c_str()) == 1; }
  void Start(const std::string& name) {
    uint32_t sent = 0;
    ASSERT_EQ(SvcExtStartWindowsService(nullptr, name.c_str(), &sent), 0u);
  }

  TempMachine machine_;
  TestClock clock_;
  platform::ServiceClock* previousClock_ = nullptr;
  platform::Pause previousPause_ = nullptr;
  uint32_t savedOsType_ = 0;
};

TEST_F(Services, StopAndStartResultsTable) {
  ServiceBehaviour hangingStart;
  hangingStart.startHangs = true;
  ServiceBehaviour refused;
  refused.startError = 5;
  ServiceBehaviour hangingStop;
  hangingStop.stopHangs = true;
  ServiceBehaviour slowStop;
  // Polls at 100 and 200 ms still find the service stopping, the one at 300 ms finds it stopped:
  // three pauses in the table.
  slowStop.stopDelayMs = 250;
  Create("Plain");
  Create("NeverRuns", {}, hangingStart);
  Create("Refuses", {}, refused);
  Create("NeverStops", {}, hangingStop);
  Create("SlowStop", {}, slowStop);
  // The stop cases need running services. The requests of these starts are cleared so that they do
  // not show up in the first case.
  Start("NeverStops");
  Start("SlowStop");
  platform::ClearServiceRequests();

  struct Case {
    bool start;
    const char* name;
    // A sent of 1 means that the request was accepted, not that it succeeded: NeverRuns has 1 with
    // a failure, while Refuses has 0 although its request is logged.
    uint32_t result, sent, pauses;
    std::vector<std::string> requests;
  } cases[] = {
      {false, "Plain", 0, 0, 0, {}},  // already stopped: no control
      {true, "NeverRuns", 112, 1, 599, {"start NeverRuns"}},
      {true, "Refuses", 99, 0, 0, {"start Refuses"}},
      {false, "NeverStops", 109, 1, 299, {"stop NeverStops"}},
      {false, "SlowStop", 0, 1, 3, {"stop SlowStop"}},
      {true, "Plain", 0, 1, 1, {"start Plain"}},
      {true, "Plain", 0, 0, 0, {}},  // already running: no request
      {false, "Missing", 59, 0, 0, {}},
  };
  // The rows depend on their order: Plain is found stopped, then started, then found running. With
  // polls 100 ms apart, a hanging start is given up after 599 pauses, 59.9 s of test time, and a
  // hanging stop after 299, 29.9 s.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? "start " : "stop ") + c.name);
    platform::ClearServiceRequests();
    g_pauses = 0;
    // Preset to a value no row expects, so a call that leaves it unwritten fails.
    uint32_t sent = 7;
    uint32_t result = c.start ? SvcExtStartWindowsService(nullptr, c.name, &sent)
                              : SvcExtStopWindowsService(nullptr, c.name, &sent);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(g_pauses, c.pauses);
    EXPECT_EQ(platform::ServiceRequests(), c.requests);
  }
  uint32_t sent = 7;
  // Another machine's name gives the same 59 as a service that does not exist, even though Plain
  // exists here.
  EXPECT_EQ(SvcExtStartWindowsService("\\\\elsewhere", "Plain", &sent), 59u);
}

TEST_F(Services, DependantsStopLatestFirstAndComeBack) {
  Create("S");
  Create("A", {"S"});
  Create("B", {"S"});
  Start("A");  // starts S on the way
  Start("B");
  ASSERT_TRUE(Running("S"));
  platform::ClearServiceRequests();

  // The stop fills this buffer with the dependants it took down, and the start reads it back, so
  // array and count must be passed on together and unchanged.
  alignas(8) unsigned char array[SVC_DEPENDANTS_ARRAY_BYTES];
  uint32_t count = 9, sent = 0;
  ASSERT_EQ(SvcExtStopWindowsServiceAndDep(nullptr, "S", &count, array, &sent), 0u);
  EXPECT_EQ(count, 2u);
  // Tells of the request to S itself; the two dependants are given by count.
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(platform::ServiceRequests(), (std::vector<std::string>{"stop B", "stop A", "stop S"}));
  EXPECT_FALSE(Running("S") || Running("A") || Running("B"));

  platform::ClearServiceRequests();
  // S has to run before its dependants, so it is started first, and the others follow in the order
  // of the array.
  ASSERT_EQ(SvcExtStartWindowsServiceAndDep(nullptr, "S", count, array, &sent), 0u);
  EXPECT_EQ(sent, 1u);
  EXPECT_TRUE(Running("S") && Running("A") && Running("B"));
  // B's start starts S first, as Windows does; S is then already running.
  EXPECT_EQ(platform::ServiceRequests(),
            (std::vector<std::string>{"start S", "start B", "start A"}));
}

TEST_F(Services, DependantsBeyondTheArrayStopNothing) {
  Create("Hub");
  // Forty names of 30 or 31 characters are more than the array can take. Starting the first one
  // also starts Hub, on which they all depend.
  for (int i = 0; i < 40; ++i) {
    std::string name = "DependantServiceWithALongName" + std::to_string(i);
    Create(name, {"Hub"});
    Start(name);
  }
  platform::ClearServiceRequests();
  alignas(8) unsigned char array[SVC_DEPENDANTS_ARRAY_BYTES];
  uint32_t count = 9, sent = 9;
  // The list is found too large before the first stop goes out, so nothing is left half stopped. A
  // count of 0 keeps a later start from reading entries that are not there.
  EXPECT_EQ(SvcExtStopWindowsServiceAndDep(nullptr, "Hub", &count, array, &sent), 123u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sent, 0u);
  EXPECT_TRUE(platform::ServiceRequests().empty());
  EXPECT_TRUE(Running("Hub"));
}

TEST_F(Services, StartTypeAndRunningState) {
  Create("Svc");
  // The service exists but is stopped: 0 asks for existence and 1 for running, so the answers
  // differ.
  EXPECT_EQ(SvcExtIsServiceRunning(0, "Svc"), 1u);
  EXPECT_EQ(SvcExtIsServiceRunning(1, "Svc"), 0u);
  EXPECT_EQ(SvcExtIsServiceRunning(0, "Missing"), 0u);

  uint32_t type = 0;
  ASSERT_EQ(SvcExtGetServiceStartType("Svc", &type), 0u);
  EXPECT_EQ(type, uint32_t(platform::SERVICE_DEMAND_START));
  // The type is already set, so the call succeeds without a config request.
  EXPECT_EQ(SvcExtSetServiceStartType("Svc", platform::SERVICE_DEMAND_START), 0u);
  EXPECT_TRUE(platform::ServiceRequests().empty());
  EXPECT_EQ(SvcExtSetServiceStartType("Svc", platform::SERVICE_AUTO_START), 0u);
  EXPECT_EQ(platform::ServiceRequests(), std::vector<std::string>{"config Svc"});
  ASSERT_EQ(SvcExtGetServiceStartType("Svc", &type), 0u);
  EXPECT_EQ(type, uint32_t(platform::SERVICE_AUTO_START));

  EXPECT_EQ(SvcExtSetServiceStartType("Missing", platform::SERVICE_AUTO_START), 122u);
  EXPECT_EQ(SvcExtGetServiceStartType("Missing", &type), 122u);

  // The lock is given back on every path: a second holder gets it.
  HANDLE manager = nullptr, lock = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
  // Succeeds only because the calls above, the failed one for Missing included, released the lock.
  ASSERT_EQ(platform::LockServiceDatabase(manager, &lock), 0u);
  HANDLE second = nullptr;
  EXPECT_EQ(platform::LockServiceDatabase(manager, &second),
            uint32_t(platform::ERROR_SERVICE_DATABASE_LOCKED));
  // While the test holds the lock, a change fails with 122, the same answer as for a service that
  // does not exist.
  EXPECT_EQ(SvcExtSetServiceStartType("Svc", platform::SERVICE_DISABLED), 122u);
  platform::UnlockServiceDatabase(lock);
  platform::CloseServiceHandle(manager);
}

TEST_F(Services, RecoveryActionIsOneRestart) {
  Create("Agent");
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
  ASSERT_EQ(platform::OpenService(manager, "Agent", &service), 0u);
  // The 3 passed in arrives as the restart delay in minutes: 3 * 60000 = 180000 ms.
  EXPECT_EQ(SvcExtSetServiceRecoveryRestartAttempts(service, 3), 0u);
  ServiceConfig config;
  ASSERT_EQ(platform::QueryServiceConfig(service, &config), 0u);
  EXPECT_EQ(config.restartDelayMinutes * 60000u, 180000u);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
}

TEST_F(Services, OutsideTheNtFamilyServicesAnswerThree) {
  Create("Svc");
  // TearDown puts the saved value back, so the next test does not see this one.
  SvcGetGlobalDataEx()->osType = 5;
  uint32_t sent = 7, count = 7;
  unsigned char array[16];
  EXPECT_EQ(SvcExtStartWindowsService(nullptr, "Svc", &sent), 3u);
  EXPECT_EQ(SvcExtStopWindowsService(nullptr, "Svc", &sent), 3u);
  EXPECT_EQ(SvcExtStopWindowsServiceAndDep(nullptr, "Svc", &count, array, &sent), 3u);
  EXPECT_EQ(SvcExtStartWindowsServiceAndDep(nullptr, "Svc", 0, array, &sent), 3u);
  // The functions answer before a request goes out. Creating Svc is not logged either, as the list
  // was last cleared in SetUp.
  EXPECT_TRUE(platform::ServiceRequests().empty());
}

TEST_F(Services, StatusReportsThroughTheHandle) {
  _tagSYSGLB* global = SvcGetGlobalDataEx();
  HANDLE saved = global->serviceStatusHandle;
  global->serviceStatusHandle = nullptr;
  // Without a status handle the call reports nothing and still answers 0.
  EXPECT_EQ(SvcExtReportServiceStatus(platform::SERVICE_START_PENDING, 0, 3000), 0u);

  platform::ServiceStatusLog log;
  // The log stands in for the handle and collects each report in order.
  global->serviceStatusHandle = &log;
  global->serviceStatus.dwServiceType = platform::SERVICE_WIN32_OWN_PROCESS;
  SvcExtReportServiceStatus(platform::SERVICE_START_PENDING, 0, 3000);
  SvcExtReportServiceStatus(platform::SERVICE_START_PENDING, 0, 3000);
  SvcExtReportServiceStatus(platform::SERVICE_RUNNING, 0, 0);
  SvcExtReportServiceStatus(platform::SERVICE_STOP_PENDING, 0, 5000);
  SvcExtReportServiceStatus(platform::SERVICE_STOPPED, 1067, 0);
  // Restored before the first fatal check: an ASSERT that returned earlier would leave the global
  // pointing at a log that is gone.
  global->serviceStatusHandle = saved;

  ASSERT_EQ(log.reports.size(), 5u);
  // The first number is taken as found, as long as it is at least 1; later ones are checked
  // relative to it.
  const uint32_t n = log.reports[0].dwCheckPoint;
  EXPECT_GE(n, 1u);
  // Pending states take the next check point: n, n + 1, n + 2. Running and stopped report 0 and do
  // not use up a number. Controls are 0 while starting and 5 afterwards, stop (1) and shutdown
  // (4).
  struct Want {
    uint32_t state, controls, checkPoint, exitCode, waitHint;
  } want[] = {
      {platform::SERVICE_START_PENDING, 0, n, 0, 3000},
      {platform::SERVICE_START_PENDING, 0, n + 1, 0, 3000},
      {platform::SERVICE_RUNNING, 5, 0, 0, 0},
      {platform::SERVICE_STOP_PENDING, 5, n + 2, 0, 5000},
      {platform::SERVICE_STOPPED, 5, 0, 1067, 0},
  };
  for (size_t i = 0; i < log.reports.size(); ++i) {
    SCOPED_TRACE(i);
    const platform::SERVICE_STATUS& r = log.reports[i];
    // The type is set once in the global status and carried into each report.
    EXPECT_EQ(r.dwServiceType, uint32_t(platform::SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(r.dwCurrentState, want[i].state);
    EXPECT_EQ(r.dwControlsAccepted, want[i].controls);
    EXPECT_EQ(r.dwCheckPoint, want[i].checkPoint);
    EXPECT_EQ(r.dwWin32ExitCode, want[i].exitCode);
    EXPECT_EQ(r.dwWaitHint, want[i].waitHint);
  }
}

}  // namespace
