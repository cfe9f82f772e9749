/*
 * Runs the service functions against the platform layer's simulated service table, on a temporary
 * machine and a clock that moves only when the code sleeps. Tests therefore check waits by
 * counting sleeps of a given length: 250 ms while a state is pending, 1000 ms while a service is
 * being created. Simulated behaviours set how long a service takes to start or stop, or make it
 * refuse. Installing a service sleeps too, so the recorded sleeps must be cleared before a test
 * counts its own. The last test stands apart and looks up real processes by image name.
 */
#include "sup/osd/osd_service.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/service_table.h"
#include "platform/test/support/temp_machine.h"
#include "sup/core/global_data.h"
#include "sup/winext/win_ext_service.h"

namespace {

// Time that passes only when the code under test sleeps.
class FakeClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now_; }
  // Returns at once but moves the time on, so delays of minutes cost nothing, and keeps each
  // length for Slept to count.
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    sleeps_.push_back(ms);
  }
  uint64_t Slept(uint32_t ms) const {
    uint64_t count = 0;
    // The comparison adds 1 for a sleep of exactly this length and 0 for any other.
    for (uint32_t s : sleeps_) count += s == ms;
    return count;
  }
  // Forgets the recorded sleeps but leaves the time alone, so a delay that is already running
  // keeps its end.
  void Reset() { sleeps_.clear(); }

 private:
  uint64_t now_ = 1000000;
  std::vector<uint32_t> sleeps_;
};

class OsdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteIni("[machine]\nname=KTHOST\n");
    previousClock_ = platform::SetServiceClock(&clock_);
    _tagSYSGLB* g = SvcGetGlobalDataEx();
    savedVersion_[0] = g->osMajor;
    savedVersion_[1] = g->osMinor;
    // Version 6.1 gives services no dependencies, so tests start from an empty list unless they
    // set another version.
    SetVersion(6, 1);
  }
  // The clock is a member of the fixture, so the previous one must be back before the fixture is
  // destroyed, or the platform layer would keep a dangling pointer. The version lives in global
  // data and would otherwise leak into later tests.
  void TearDown() override {
    platform::SetServiceClock(previousClock_);
    SvcGetGlobalDataEx()->osMajor = savedVersion_[0];
    SvcGetGlobalDataEx()->osMinor = savedVersion_[1];
  }

  static void SetVersion(uint32_t major, uint32_t minor) {
    SvcGetGlobalDataEx()->osMajor = major;
    SvcGetGlobalDataEx()->osMinor = minor;
  }

  // The behaviour can only be attached once the service exists. The reset then drops the sleep
  // that creating it caused, so tests count only their own.
  void Install(const char* name, const platform::ServiceBehaviour& behaviour = {}) {
    ASSERT_EQ(OsdCreateService(nullptr, name, "Display", "About it", "C:\\App\\ktwinsvc.exe"), 0u);
    ASSERT_EQ(platform::SetServiceBehaviour(name, behaviour), ERROR_SUCCESS);
    clock_.Reset();
  }

  static uint32_t State(const char* name) {
    uint32_t state = 0;
    EXPECT_EQ(OsdGetServiceStatus(nullptr, name, &state), 0u);
    return state;
  }

  // Reads the stored entry through the platform layer instead of the functions under test, so it
  // shows what they really wrote. It uses EXPECT because gtest's ASSERT macros need a function
  // that returns void.
  static platform::ServiceConfig Config(const char* name) {
    platform::ServiceConfig config;
    HANDLE manager = nullptr, service = nullptr;
    EXPECT_EQ(platform::OpenServiceManager("", &manager), ERROR_SUCCESS);
    EXPECT_EQ(platform::OpenService(manager, name, &service), ERROR_SUCCESS);
    platform::QueryServiceConfig(service, &config);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return config;
  }

  TempMachine machine_;
  FakeClock clock_;
  platform::ServiceClock* previousClock_ = nullptr;
  uint32_t savedVersion_[2] = {0, 0};
};

TEST_F(OsdServiceTest, AServiceGoesThroughItsLife) {
  ASSERT_EQ(OsdCreateService(nullptr, "KtAgent", "Kt Agent", "Backs things up",
                             "C:\\App\\win\\ktwinsvc.exe"),
            0u);
  EXPECT_EQ(clock_.Slept(1000), 1u);  // waited for the disk service it tried to start
  // Created as KtAgent and found as ktagent: names are compared without regard to case.
  EXPECT_EQ(OsdIsServiceInstalled(nullptr, "ktagent"), 1u);
  platform::ServiceConfig config = Config("KtAgent");
  // The path was passed without quotes and is stored with them.
  EXPECT_EQ(config.binaryPath, "\"C:\\App\\win\\ktwinsvc.exe\"");
  EXPECT_EQ(config.displayName, "Kt Agent");
  EXPECT_EQ(config.description, "Backs things up");
  EXPECT_EQ(config.account, "LocalSystem");
  EXPECT_EQ(config.restartDelayMinutes, 1u);
  EXPECT_TRUE(config.dependencies.empty());  // Windows 7: none

  uint32_t type = 9;
  EXPECT_EQ(OsdGetServiceStartType(nullptr, "KtAgent", &type), 0u);
  EXPECT_EQ(type, OSD_SERVICE_START_AUTO);
  EXPECT_EQ(State("KtAgent"), OSD_SERVICE_STOPPED);

  EXPECT_EQ(OsdStartService(nullptr, "KtAgent"), 0u);
  EXPECT_EQ(State("KtAgent"), OSD_SERVICE_RUNNING);
  EXPECT_EQ(OsdStopServiceEx(nullptr, "KtAgent", 0), 0u);
  EXPECT_EQ(State("KtAgent"), OSD_SERVICE_STOPPED);
  EXPECT_EQ(OsdDeleteService(nullptr, "KtAgent"), 0u);
  EXPECT_EQ(OsdIsServiceInstalled(nullptr, "KtAgent"), 0u);
}

TEST_F(OsdServiceTest, PendingStatesAreWaitedForInQuarterSeconds) {
  platform::ServiceBehaviour slow;
  slow.startDelayMs = 1000;
  slow.stopDelayMs = 600;
  Install("Slow", slow);
  EXPECT_EQ(OsdStartService(nullptr, "Slow"), 0u);
  // The start takes 1000 ms, which is four polls of 250 ms.
  EXPECT_EQ(clock_.Slept(250), 4u);
  clock_.Reset();
  EXPECT_EQ(OsdStopServiceEx(nullptr, "Slow", 0), 0u);
  // The stop takes 600 ms: still pending after 250 and 500, done at 750, so three polls. The
  // timeout of 0 passed above does not cut this wait short.
  EXPECT_EQ(clock_.Slept(250), 3u);
  EXPECT_EQ(State("Slow"), OSD_SERVICE_STOPPED);

  // Deleting a running service stops it first.
  ASSERT_EQ(OsdStartService(nullptr, "Slow"), 0u);
  EXPECT_EQ(OsdDeleteService(nullptr, "Slow"), 0u);
  EXPECT_EQ(OsdIsServiceInstalled(nullptr, "Slow"), 0u);
}

TEST_F(OsdServiceTest, AStopThatOutlastsTheTimeoutGives109) {
  platform::ServiceBehaviour hanging;
  hanging.stopDelayMs = 60000;
  Install("Hanging", hanging);
  ASSERT_EQ(OsdStartService(nullptr, "Hanging"), 0u);
  clock_.Reset();
  // A timeout of 1000 ms allows four polls. The stop needs 60000 ms, so the call gives up with 109
  // and leaves the service in its pending state.
  EXPECT_EQ(OsdStopServiceEx(nullptr, "Hanging", 1000), 109u);
  EXPECT_EQ(clock_.Slept(250), 4u);
  EXPECT_EQ(State("Hanging"), OSD_SERVICE_STOP_PENDING);
}

TEST_F(OsdServiceTest, StopsThatDoNothingSucceed) {
  platform::ServiceBehaviour stubborn;
  stubborn.acceptsStop = false;
  Install("Stopped");
  Install("Stubborn", stubborn);
  EXPECT_EQ(OsdStopServiceEx(nullptr, "Stopped", 0), 0u);
  ASSERT_EQ(OsdStartService(nullptr, "Stubborn"), 0u);
  // A service that doesn't accept a stop also gives 0, though it goes on running. A caller that
  // needs it stopped must query the state afterwards.
  EXPECT_EQ(OsdStopServiceEx(nullptr, "Stubborn", 0), 0u);
  EXPECT_EQ(State("Stubborn"), OSD_SERVICE_RUNNING);
}

TEST_F(OsdServiceTest, StartsThatDoNotEndRunningGive112) {
  platform::ServiceBehaviour failing;
  failing.startFails = true;
  failing.startDelayMs = 500;
  Install("Failing", failing);
  // The service is pending for 500 ms and then falls back to stopped. The same 112 covers a
  // disabled service and one that already runs, so the code alone doesn't tell the cause.
  EXPECT_EQ(OsdStartService(nullptr, "Failing"), 112u);
  EXPECT_EQ(State("Failing"), OSD_SERVICE_STOPPED);

  Install("Disabled");
  ASSERT_EQ(OsdSetServiceStartType(nullptr, "Disabled", OSD_SERVICE_START_DISABLED), 0u);
  EXPECT_EQ(OsdStartService(nullptr, "Disabled"), 112u);

  Install("Twice");
  ASSERT_EQ(OsdStartService(nullptr, "Twice"), 0u);
  EXPECT_EQ(OsdStartService(nullptr, "Twice"), 112u);  // the start request fails
}

TEST_F(OsdServiceTest, UnknownManagersAndServices) {
  Install("Here");
  // Differs from the KTHOST that SetUp writes as the machine's name, so its service manager can't
  // be opened.
  const char* other = "OTHERHOST";
  EXPECT_EQ(OsdStartService(other, "Here"), 106u);
  EXPECT_EQ(OsdStopServiceEx(other, "Here", 0), 106u);
  EXPECT_EQ(OsdDeleteService(other, "Here"), 106u);
  EXPECT_EQ(OsdCreateService(other, "New", "New", "", "C:\\x.exe"), 106u);
  EXPECT_EQ(OsdStartService(nullptr, "Missing"), 108u);
  EXPECT_EQ(OsdStopServiceEx(nullptr, "Missing", 0), 108u);
  EXPECT_EQ(OsdDeleteService(nullptr, "Missing"), 108u);

  uint32_t type = 9, state = 0;
  // The query functions don't report an unknown manager or service as an error: they return 0 and
  // a start type of 0. The 9 set above shows that the value was written.
  EXPECT_EQ(OsdGetServiceStartType(other, "Here", &type), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(OsdGetServiceStartType(nullptr, "Missing", &type), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(OsdSetServiceStartType(nullptr, "Missing", OSD_SERVICE_START_DEMAND), 0u);
  EXPECT_EQ(OsdGetServiceStatus(nullptr, "Missing", &state), 0u);
  EXPECT_EQ(state, OSD_SERVICE_STOPPED);
  EXPECT_EQ(OsdIsServiceInstalled(other, "Here"), 0u);

  // The machine's own name is the local machine.
  EXPECT_EQ(OsdIsServiceInstalled("KTHOST", "Here"), 1u);
  EXPECT_EQ(OsdIsServiceInstalled("\\\\kthost", "Here"), 1u);
  // Differs from the installed name only in case, which is enough to collide.
  EXPECT_EQ(OsdCreateService(nullptr, "here", "Again", "", "C:\\x.exe"), 107u);  // exists
}

TEST_F(OsdServiceTest, StartTypesMapBothWays) {
  Install("Typed");
  // AUTO comes last on purpose: the loop over bad values below expects it to be the type still
  // stored.
  const uint32_t types[] = {OSD_SERVICE_START_DEMAND, OSD_SERVICE_START_DISABLED,
                            OSD_SERVICE_START_AUTO};
  for (uint32_t type : types) {
    uint32_t read = 0;
    EXPECT_EQ(OsdSetServiceStartType(nullptr, "Typed", type), 0u);
    EXPECT_EQ(OsdGetServiceStartType(nullptr, "Typed", &read), 0u);
    EXPECT_EQ(read, type);
  }
  for (uint32_t bad : {0u, 4u}) {
    uint32_t read = 0;
    // A value outside the known types is refused with 113 and leaves the stored type as it was.
    EXPECT_EQ(OsdSetServiceStartType(nullptr, "Typed", bad), 113u) << bad;
    EXPECT_EQ(OsdGetServiceStartType(nullptr, "Typed", &read), 0u);
    EXPECT_EQ(read, OSD_SERVICE_START_AUTO) << bad;
  }
}

TEST_F(OsdServiceTest, InstallingWaitsUntilTheOldServiceIsGone) {
  platform::ServiceBehaviour slowStop;
  slowStop.stopDelayMs = 4500;
  Install("Agent", slowStop);
  ASSERT_EQ(OsdStartService(nullptr, "Agent"), 0u);
  // Another program stops and deletes it without waiting.
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), ERROR_SUCCESS);
  ASSERT_EQ(platform::OpenService(manager, "Agent", &service), ERROR_SUCCESS);
  uint32_t state = 0;
  ASSERT_EQ(platform::ControlServiceStop(service, &state), ERROR_SUCCESS);
  // The service is still stopping, so this only marks it. Its name stays taken until the 4.5
  // seconds of the stop are over.
  ASSERT_EQ(platform::DeleteService(service), ERROR_SUCCESS);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  clock_.Reset();

  EXPECT_EQ(OsdCreateService(nullptr, "Agent", "New Agent", "", "C:\\new.exe"), 0u);
  // The disk service, then a retry each second until 4.5 s have passed.
  EXPECT_EQ(clock_.Slept(1000), 1u + 4u);
  EXPECT_EQ(Config("Agent").displayName, "New Agent");
}

TEST_F(OsdServiceTest, AnOldServiceThatNeverGoesGives219) {
  platform::ServiceBehaviour stubborn;
  stubborn.acceptsStop = false;
  Install("Agent", stubborn);
  ASSERT_EQ(OsdStartService(nullptr, "Agent"), 0u);
  // Gives 0 although the service refuses to stop, so success here doesn't mean that the name is
  // free.
  ASSERT_EQ(OsdDeleteService(nullptr, "Agent"), 0u);  // marked, still running
  clock_.Reset();
  EXPECT_EQ(OsdCreateService(nullptr, "Agent", "New", "", "C:\\new.exe"), 219u);
  // One sleep for the disk service, then 120 retries a second apart before the call gives up with
  // 219.
  EXPECT_EQ(clock_.Slept(1000), 1u + 120u);
}

TEST_F(OsdServiceTest, TheTableOfAnEarlierRunIsReadBack) {
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the first call that reads it. In the file, start 3 means on demand, state 4 means
  // running, and a slash separates the dependencies.
  std::ofstream(machine_.root() + "/services") << "[Old]\n"
                                                  "display=Old one\n"
                                                  "binary=\"C:\\old.exe\"\n"
                                                  "start=3\n"
                                                  "state=4\n"
                                                  "dependencies=winmgmt/wmi\n";
  EXPECT_EQ(OsdIsServiceInstalled(nullptr, "old"), 1u);
  EXPECT_EQ(State("Old"), OSD_SERVICE_RUNNING);
  uint32_t type = 0;
  EXPECT_EQ(OsdGetServiceStartType(nullptr, "Old", &type), 0u);
  EXPECT_EQ(type, OSD_SERVICE_START_DEMAND);
  EXPECT_EQ(Config("Old").dependencies, (std::vector<std::string>{"winmgmt", "wmi"}));
}

TEST_F(OsdServiceTest, DependenciesFollowTheWindowsVersion) {
  const struct {
    uint32_t major, minor;
    std::vector<std::string> names;
  } rows[] = {
      {5, 0, {"wmi", "winmgmt"}}, {5, 1, {"winmgmt"}}, {5, 2, {"winmgmt"}},
      {6, 0, {"winmgmt"}},        {6, 1, {}},          {4, 0, {}},
  };
  for (const auto& row : rows) {
    SetVersion(row.major, row.minor);
    std::vector<std::string> names;
    // The list is a run of terminated strings closed by an empty one. From "wmi" the step is 3 + 1
    // characters, which lands on "winmgmt". A null pointer counts as an empty list.
    for (const char* p = OsdGetServiceDependencies(); p && *p; p += std::strlen(p) + 1)
      names.push_back(p);
    EXPECT_EQ(names, row.names) << row.major << "." << row.minor;
  }
  SetVersion(5, 0);
  // Checks that creating a service stores the list for the version set at that moment, in the same
  // order.
  Install("OnW2k");
  EXPECT_EQ(Config("OnW2k").dependencies, (std::vector<std::string>{"wmi", "winmgmt"}));
}

TEST(ProcessByName, FindsAnotherProcessOfTheImageButNeverItself) {
  char self[PATH_MAX] = {0};
  // readlink adds no terminator. Reading one byte less than the size leaves the last zero of the
  // buffer in place.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string image = self;
  image = image.substr(image.find_last_of('/') + 1);

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  // The child runs the same image as the test, which makes it the other process to be found. It
  // blocks on the pipe, so it is sure to be alive during the lookups.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without this the child would hold a write end itself, and its read would never see the end
    // of the pipe.
    close(gate[1]);
    char byte;
    ssize_t ignored = read(gate[0], &byte, 1);  // until the parent closes the pipe
    (void)ignored;
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent, which could print test output twice.
    _exit(0);
  }
  close(gate[0]);
  uint32_t pid = 0;
  EXPECT_EQ(SvcExtFindProcessByName(image.c_str(), 0, &pid), 1u);
  EXPECT_NE(pid, uint32_t(getpid()));
  // An added .EXE in either case makes no difference to the match.
  EXPECT_EQ(SvcExtFindProcessByName((image + ".EXE").c_str(), 0, nullptr), 1u);
  // Closing the last write end ends the child's read and lets it exit. The waitpid then collects
  // it, so no zombie is left behind.
  close(gate[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(SvcExtFindProcessByName("kt-no-such-program.exe", 0, nullptr), 0u);
}

}  // namespace
