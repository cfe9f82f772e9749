// The function layer's service control over the service table stand-in,
// the installed service's bookkeeping and ending the agent's program.
#include "sup/service/service_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/service_table.h"
#include "platform/win_path.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/osd/osd_process.h"
#include "sup/osd/osd_service.h"
#include "sup/test/support/catalogue_file.h"
#include "sup/test/support/library_machine.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"
#include "sup/winext/win_ext_service.h"

namespace fs = std::filesystem;

namespace {

// Time that passes only when the code under test sleeps.
class StillClock : public platform::ServiceClock {
 public:
  // Reading the time never advances it, so a wait loop in the tested code ends through its own
  // sleeps and costs the test no real time.
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint64_t now_ = 1000000;
};

class ServiceFunctionsTest : public ::testing::Test {
 protected:
  // The same flags go to the start and to SvcDeinitialize, so that the suite takes down what it
  // brought up.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create("ServiceFunctionsTest");
    // The machine name must be on disk before the reload reads it. KTHOST is then this machine's
    // own name, which the named-machine test passes to reach the local service table.
    std::ofstream(LibraryMachine::root() / "machine.ini") << "[machine]\nname=KTHOST\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // The clock is a member of the fixture, so the previous one has to be put back before the
  // fixture goes away.
  void SetUp() override { previous_ = platform::SetServiceClock(&clock_); }
  void TearDown() override {
    // Deleting a missing service succeeds, so this is harmless after tests that already deleted
    // theirs. It runs before the clock is restored, so any sleep in it still uses the still clock.
    SvcDeleteService(nullptr, "KtTest");
    platform::SetServiceClock(previous_);
  }

  // Reads the bookkeeping value back from the system profile. The default is empty, so an empty
  // result means that nothing was recorded, as distinct from a recorded "No".
  static std::string Installed() {
    uint64_t profile = 0;
    EXPECT_EQ(SvcOpenSystemProfile(&profile), 0u);
    char value[16] = {};
    SvcGetProfileString(profile, "installControl", "installedService", "", sizeof value, value);
    SvcCloseSystemProfile(profile);
    return value;
  }
  static void Create(const char* machine, const char* display) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(SvcCreateService(machine, "KtTest", display, "About", "C:\\App\\ktwinsvc.exe"), 0u);
  }

  StillClock clock_;
  platform::ServiceClock* previous_ = nullptr;
};

TEST_F(ServiceFunctionsTest, AMissingServiceStopsAndDeletesAsDone) {
  EXPECT_EQ(SvcIsServiceInstalled(nullptr, "KtMissing"), 0u);
  EXPECT_EQ(SvcStopService(nullptr, "KtMissing"), 0u);
  EXPECT_EQ(SvcStopServiceEx(nullptr, "KtMissing", 10), 0u);
  EXPECT_EQ(SvcDeleteService(nullptr, "KtMissing"), 0u);
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "KtMissing"), 0u);
  // Stop and delete treat a missing service as done, but a start cannot: it gives 108. A machine
  // name other than this one gives 106, and the null state pointer gives 36.
  EXPECT_EQ(SvcStartService(nullptr, "KtMissing"), 108u);
  EXPECT_EQ(SvcStartService("OTHERHOST", "KtMissing"), 106u);
  EXPECT_EQ(SvcGetServiceStatus(nullptr, "KtMissing", nullptr), 36u);
}

TEST_F(ServiceFunctionsTest, AServiceGoesThroughItsLife) {
  Create(nullptr, "First");
  EXPECT_EQ(SvcIsServiceInstalled(nullptr, "KtTest"), 1u);
  uint32_t type = 0;
  EXPECT_EQ(SvcGetServiceStartType(nullptr, "KtTest", &type), 0u);
  EXPECT_EQ(type, uint32_t{OSD_SERVICE_START_AUTO});
  EXPECT_EQ(SvcSetServiceStartType(nullptr, "KtTest", OSD_SERVICE_START_DEMAND), 0u);
  EXPECT_EQ(SvcGetServiceStartType(nullptr, "KtTest", &type), 0u);
  EXPECT_EQ(type, uint32_t{OSD_SERVICE_START_DEMAND});

  EXPECT_EQ(SvcStartService(nullptr, "KtTest"), 0u);
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "KtTest"), 1u);
  EXPECT_EQ(SvcStartService(nullptr, "KtTest"), 0u);  // already running
  uint32_t state = 0;
  EXPECT_EQ(SvcGetServiceStatus(nullptr, "KtTest", &state), 0u);
  EXPECT_EQ(state, uint32_t{OSD_SERVICE_RUNNING});
  EXPECT_EQ(SvcStopService(nullptr, "KtTest"), 0u);
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "KtTest"), 0u);

  // A create over the existing service replaces it.
  Create(nullptr, "Second");
  // The display name is read from the service table directly, beneath the function layer, to see
  // that the second create really took effect.
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), ERROR_SUCCESS);
  ASSERT_EQ(platform::OpenService(manager, "KtTest", &service), ERROR_SUCCESS);
  platform::ServiceConfig config;
  platform::QueryServiceConfig(service, &config);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  EXPECT_EQ(config.displayName, "Second");
  EXPECT_EQ(SvcDeleteService(nullptr, "KtTest"), 0u);
  EXPECT_EQ(SvcIsServiceInstalled(nullptr, "KtTest"), 0u);
}

TEST_F(ServiceFunctionsTest, ANamedMachineKeepsTheInstalledServiceInTheProfile) {
  // Without a machine name the create records nothing. Naming the machine, even this one, writes
  // "Yes", and a delete by that name turns it into "No".
  Create(nullptr, "Local");
  EXPECT_EQ(Installed(), "");
  Create("KTHOST", "Named");
  EXPECT_EQ(Installed(), "Yes");
  EXPECT_EQ(SvcDeleteService("KTHOST", "KtTest"), 0u);
  EXPECT_EQ(Installed(), "No");

  // The installer keeps its own account.
  uint32_t& flags = SvcGetGlobalDataEx()->flags;
  const uint32_t saved = flags;
  flags |= SVC_INIT_INSTALLER;
  Create("KTHOST", "Installer");
  flags = saved;
  // Still the "No" of the earlier delete: with the installer flag set, the create did not write
  // "Yes".
  EXPECT_EQ(Installed(), "No");
}

// The agent's program name comes from a test catalogue, so that only the
// process this test starts carries it.
TEST_F(ServiceFunctionsTest, TerminateEndsOnlyTheAgentsProgram) {
  const std::string image = "ktsvc" + std::to_string(getpid());
  const fs::path resource = LibraryMachine::root() / "C" / "App" / "resource";
  fs::create_directories(resource);
  CatalogueFile file;
  // The message number joins the catalogue number and the entry: catalogue 40 is 0x28, so entry
  // 0x54 is looked up below as 0x280054.
  file.languages.push_back({"eng", {{0x54, image}}});
  const std::vector<char> bytes = file.Build();
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the catalogue is loaded.
  std::ofstream(resource / "ktxxxtst.msg", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(SvcLoadMessage(40, "xxxtst"), 0u);
  ASSERT_EQ(std::string(SvcGetMessagePtr(0x280054)), image);

  EXPECT_EQ(SvcTerminateService(), 0u);  // none runs
  const fs::path program = LibraryMachine::root() / image;
  // The process is found by its program name, so sleep is copied under the name from the
  // catalogue. Its argument of 60 seconds also bounds its life should the kill fail.
  fs::copy_file("/bin/sleep", program);
  const std::string line = "\"" + platform::ToWindowsPath(program.string()) + "\" 60";
  ASSERT_EQ(OsdExecuteShellCommand(line.c_str(), 0, 0, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(SvcExtFindProcessByName(image.c_str(), 0, nullptr), 1u);
  EXPECT_EQ(SvcTerminateService(), 0u);
  // The kill is delivered asynchronously: wait for the process to go.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SvcExtFindProcessByName(image.c_str(), 0, nullptr) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_EQ(SvcExtFindProcessByName(image.c_str(), 0, nullptr), 0u);
  SvcUnloadMessage(40);
}

}  // namespace
