// Machine, node and configuration functions: the OS family table, the
// node's object id, the allowUiAsPrimary setting and the domain list
// upgrade of the system configuration file.
#include "sup/core/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/service_table.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/os_version.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_service.h"
#include "sup/service/instance.h"
#include "support/library_machine.h"

namespace {

namespace fs = std::filesystem;

const uint32_t kFlags = SVC_INIT_BASIC_SERVICES | 0x2;  // and the System Manager

// The machine is created once for the suite, but the config directory is made and removed around
// each test, so a ktconfig.ini written by one test is never seen by the next. Tests that need
// running services start and stop them themselves.
class SystemInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("system_info"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }
  void SetUp() override { fs::create_directories(Config()); }
  void TearDown() override { fs::remove_all(Config()); }
  static fs::path Config() { return LibraryMachine::root() / "C" / "App" / "config"; }
  // Binary mode stores the line ends exactly as given, which the upgrade tests depend on because
  // they tell "\n" from "\r\n". The stream is a temporary, so the file is closed and complete when
  // this returns.
  static void Write(const std::string& text) {
    std::ofstream(Config() / "ktconfig.ini", std::ios::binary) << text;
  }
  static std::string Read() {
    std::ifstream in(Config() / "ktconfig.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Type 9 has no symbols yet belongs to class 1, so the class cannot be worked out from the symbol
// list.
TEST_F(SystemInfoTest, OsFamiliesTheirSymbolsAndClasses) {
  struct {
    uint32_t type;
    std::vector<std::string> symbols;
    uint32_t osClass;
  } const rows[] = {
      {1, {"dos"}, 0},
      {2, {"win", "wnt", "wns"}, 1},
      {3, {"win", "wnt", "wnw"}, 1},
      {4, {"win", "wnt", "wsb", "wns"}, 1},
      {5, {"win", "w9x"}, 1},
      {7, {"net", "nsb"}, 2},
      {8, {"lin"}, 3},
      {9, {}, 1},
      {13, {"sco"}, 4},
      {14, {"mac"}, 5},
  };
  for (const auto& row : rows) {
    _tagSYSOSSYM record;
    // The filler makes an entry that the function leaves unwritten show up as a non-null pointer,
    // so the loop below proves that the slots from count up to 16 are really cleared.
    memset(&record, 0xA5, sizeof record);
    ASSERT_EQ(SvcGetOSSymbolsEx(row.type, &record), SVC_OK);
    std::vector<std::string> symbols(record.symbols, record.symbols + record.count);
    EXPECT_EQ(symbols, row.symbols) << row.type;
    for (uint32_t i = record.count; i < 16; ++i) EXPECT_EQ(record.symbols[i], nullptr);
    EXPECT_EQ(SvcGetOSClassEx(row.type), row.osClass) << row.type;
  }
  char prefix[8];
  EXPECT_EQ(SvcGetOSClassPrefix(4, sizeof prefix, prefix), SVC_OK);
  EXPECT_STREQ(prefix, "unx");
  // Class 5 is a valid class, given for type 14 above, but it has no prefix and the call answers
  // 168.
  EXPECT_EQ(SvcGetOSClassPrefix(5, sizeof prefix, prefix), 168u);

  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The functions without a type argument read the live global block, so the test changes it in
  // place. Only EXPECT checks stand between the change and the restoring lines, so a failed check
  // does not skip them.
  const _tagSYSGLB saved = *glb;
  glb->osType = 3;
  glb->osMajor = 6;
  glb->osMinor = 1;
  strcpy(glb->processorArch, "X86_64");
  EXPECT_EQ(SvcGetOSClass(), 1u);
  // The major version sits above the low byte and the minor version in it: 6 and 1 give 6 << 8 | 1
  // = 0x0601.
  EXPECT_EQ(SvcGetOSVersion(), 0x0601u);
  EXPECT_EQ(SvcIsOS64(), 1u);
  strcpy(glb->processorArch, "x86");
  EXPECT_EQ(SvcIsOS64(), 0u);
  glb->osType = saved.osType;
  glb->osMajor = saved.osMajor;
  glb->osMinor = saved.osMinor;
  strcpy(glb->processorArch, saved.processorArch);
}

TEST_F(SystemInfoTest, DomainListBecomesKeysNamedByTheirValues) {
  // One line for each case: "a=x" has a value and becomes the bare key "x", while "b=" and "c=",
  // whose value is only a comment, have none and stay as they are. The rewrite also drops
  // lastDomain and turns every line end into "\r\n".
  Write("[configuration]\nlastDomain=x\n[domainList]\na=x\nb=\nc= ;only a comment\n");
  ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES), SVC_OK);  // the upgrade runs here
  SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
  EXPECT_EQ(Read(), "[configuration]\r\n[domainList]\r\nx\r\nb=\r\nc= ;only a comment\r\n");

  // No entry here has a value, so there is nothing to convert. That lastDomain and the plain "\n"
  // line ends survive shows that the file is not rewritten at all, neither by the start nor by the
  // explicit call.
  const std::string unchanged = "[configuration]\nlastDomain=y\n[domainList]\nb=\n";
  Write(unchanged);
  ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
  EXPECT_EQ(SvcConvertIniFile(), SVC_OK);
  SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
  EXPECT_EQ(Read(), unchanged);
}

TEST_F(SystemInfoTest, NodeIdentityAndTheUiSetting) {
  ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  _tagGuid node = {};
  ASSERT_EQ(SvcGetNodeGuid(&node), SVC_OK);
  // The first word tells the kinds of id apart: 0x1001 for a node, and 0x1002 for the catalog id
  // stored further down.
  EXPECT_EQ(node.word[0], 0x1001u);
  char name[256];
  SvcGetNodeName(sizeof name, name);
  EXPECT_STREQ(name, SvcGetGlobalDataEx()->nodeName);

  // Not registered: the stored id counts only when it is a catalog id.
  _tagGuid id = {};
  EXPECT_EQ(SvcGetNodeObjectIdEx(0, &id), 104u);
  _tagSYSINS* sup = nullptr;
  const uint64_t instance = SvcGetGlobalDataEx()->supInstance;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &sup), SVC_OK);
  const _tagGuid catalogId = {{0x1002, 5, 6, 7}};
  sup->catalogObjectId = catalogId;
  // Gives back the pin taken by SvcGetPointer. The changed field stays in the instance's data
  // block, where the next call finds it.
  SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &sup);
  EXPECT_EQ(SvcGetNodeObjectId(&id), SVC_OK);
  EXPECT_EQ(memcmp(&id, &catalogId, sizeof id), 0);

  // Profile 0 leaves it to the function to find the setting, and the answer is 0 before anything
  // has been stored. The last check, made after the profile is closed, shows that the value
  // outlives the handle it was written through.
  EXPECT_EQ(SvcIsAllowUiAsPrimary(0), 0u);
  uint64_t profile = 0;
  ASSERT_EQ(SvcOpenSystemProfile(&profile), SVC_OK);
  SvcPutProfileYesNo(profile, "configuration", "allowUiAsPrimary", 1);
  EXPECT_EQ(SvcIsAllowUiAsPrimary(profile), 1u);
  SvcCloseProfile(profile);
  EXPECT_EQ(SvcIsAllowUiAsPrimary(0), 1u);

  uint32_t free = 0;
  EXPECT_EQ(SvcGetDiskFreeSpace(PATHCONFIG, "", &free), SVC_OK);
  EXPECT_GT(free, 0u);
  SvcDeinitialize(kFlags);
}

TEST_F(SystemInfoTest, MissingNodeGuidIsWrittenBackAndKeptByTheNextStart) {
  Write("; the node\n[configuration]\nnodeName=Here\n");
  ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  // Copied by value, because the global block is filled anew by the second start and both ids are
  // compared at the end.
  const _tagGuid first = SvcGetGlobalDataEx()->nodeId;
  SvcDeinitialize(kFlags);
  EXPECT_EQ(first.word[0], 0x1001u);
  const std::string text = Read();
  char expected[64];
  // Each word is printed as eight upper-case hex digits, so the text begins with
  // "nodeGuid={00001001-".
  snprintf(expected, sizeof expected, "nodeGuid={%08X-%08X-%08X-%08X}", first.word[0],
           first.word[1], first.word[2], first.word[3]);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Position 0 means that the leading comment and the section line are still at the top after the
  // id was added, now with "\r\n" line ends.
  EXPECT_EQ(text.find("; the node\r\n[configuration]\r\n"), 0u);

  ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  const _tagGuid second = SvcGetGlobalDataEx()->nodeId;
  EXPECT_STREQ(SvcGetGlobalDataEx()->nodeName, "Here");
  SvcDeinitialize(kFlags);
  EXPECT_EQ(memcmp(&first, &second, sizeof first), 0);
  // An identical file shows that a start which finds the id stored adds no second one.
  EXPECT_EQ(Read(), text);
}

// Service time that passes only when the code under test waits.
class InstantClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now_; }
  // Sleeping moves the clock forward at once, so a wait loop with a time limit reaches its end
  // without real delay and with the same steps on each run.
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint64_t now_ = 1000;
};

TEST_F(SystemInfoTest, TheAgentServiceIsInstalledAndStarted) {
  InstantClock clock;
  platform::ServiceClock* previous = platform::SetServiceClock(&clock);
  ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
  const _tagSYSOEM* brand = SvcGetOEMDataEx();

  EXPECT_EQ(SvcInstallAndStartService(), SVC_OK);
  uint32_t state = 0;
  OsdGetServiceStatus(nullptr, brand->agentName, &state);
  EXPECT_EQ(state, OSD_SERVICE_RUNNING);
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
  ASSERT_EQ(platform::OpenService(manager, brand->agentName, &service), 0u);
  platform::ServiceConfig config;
  platform::QueryServiceConfig(service, &config);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  EXPECT_EQ(config.displayName, brand->productName);
  EXPECT_NE(config.binaryPath.find(".exe"), std::string::npos) << config.binaryPath;
  EXPECT_EQ(SvcInstallAndStartService(), SVC_OK);  // running already

  // An installed service whose start fails.
  ASSERT_EQ(OsdDeleteService(nullptr, brand->agentName), 0u);
  // The running service is deleted first so that this one, with another display name and path, can
  // take its name. The next call then finds a service already installed and only its start can
  // fail, which is reported as 112.
  ASSERT_EQ(OsdCreateService(nullptr, brand->agentName, "Old", "", "C:\\old.exe"), 0u);
  platform::ServiceBehaviour failing;
  failing.startFails = true;
  ASSERT_EQ(platform::SetServiceBehaviour(brand->agentName, failing), 0u);
  EXPECT_EQ(SvcInstallAndStartService(), 112u);
  OsdDeleteService(nullptr, brand->agentName);

  SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
  platform::SetServiceClock(previous);
}

}  // namespace
