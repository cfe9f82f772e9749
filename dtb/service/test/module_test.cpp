// ktwinsvc with the catalog module beside it: "dtb" starts on an empty
// tree, creates the five catalog files, and a restart keeps them; a session
// peer's catalog commands are answered.
#include <gtest/gtest.h>

#include <cstring>

#include "dtb/client/commands.h"
#include "dtb/service/test/support/catalog_agent.h"
#include "sup/codec/scrambler.h"
#include "sup/config/default_password.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/test/support/library_machine.h"

namespace {

constexpr uint32_t kPeerFlags =
    SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER | SVC_INIT_CONSOLE_HANDLED;

class ModuleTest : public CatalogAgentTest {
 protected:
  // The test process is the session peer: a library start of its own,
  // apart from the agent's tree.
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string portArg = "-configuration.port=" + std::to_string(FreeLoopbackPort());
    std::string retry = "-configuration.sessionConnectRetry=0";
    char* argv[] = {&program[0], &portArg[0], &retry[0], nullptr};
    ASSERT_EQ(SvcInitialize(kPeerFlags, 3, argv), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kPeerFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    CatalogAgentTest::SetUp();
    program_ = MakeCatalogAgentTree("app");
  }

  // Runs the agent until the catalog service is registered, then stops it.
  void RunOnce() {
    // A trace of an earlier run would answer the wait below at once.
    fs::remove(root_ / "app" / "log" / "kttrace.txt");
    HostProcess host(program_,
                     {"-configuration.port=" + std::to_string(FreeLoopbackPort()),
                      "-debug.debugOutput=INIT,MODULE,DTB,RESOURCE"},
                     Machine());
    ASSERT_GT(host.pid(), 0);
    ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
  }

  std::vector<uint8_t> Header(const std::string& file) const {
    std::ifstream in(root_ / "app" / "database" / file, std::ios::binary);
    std::vector<uint8_t> bytes(1024);
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return in ? bytes : std::vector<uint8_t>();
  }
  static uint32_t Word(const std::vector<uint8_t>& header, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, header.data() + offset, sizeof(value));
    return value;
  }

  // One catalog command without data: the agent's answer.
  static uint32_t Command(uint64_t conn, uint32_t commandId) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, DTB_SERVICE_ID, commandId, 0, &packet);
    if (status != 0) return status;
    status = SvcSubmitRequest(conn, &packet);
    SvcReleaseCommand(conn);
    return status;
  }

  // Command 24 as the default user with the default password.
  static uint32_t Login(uint64_t conn) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status =
        SvcAllocateCommand(conn, DTB_SERVICE_ID, DTBCMD_LOGIN, sizeof(_tagDTBCMD_LOGIN), &packet);
    if (status != 0) return status;
    auto* request = reinterpret_cast<_tagDTBCMD_LOGIN*>(packet);
    memset(request->userName, 0, sizeof(_tagDTBCMD_LOGIN) - sizeof(_tagSYSCMD_HDR));
    strcpy(request->userName, "admin");
    char password[64] = {};
    SvcGetDefaultPassword(sizeof(password), password);
    SvcEncrypt2(request->password, password, sizeof(request->password));
    status = SvcSubmitRequest(conn, &packet);
    SvcReleaseCommand(conn);
    return status;
  }

  std::string program_;
};

TEST_F(ModuleTest, EmptyTreeGetsTheCatalogFilesAndARestartKeepsThem) {
  ASSERT_NO_FATAL_FAILURE(RunOnce());
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Dtb: Registered catalog service"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Dtb: Deregistered catalog service"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("was not released"), std::string::npos) << trace;
  for (const char* file : {"catalog - 000.dat", "objects - 000.dat", "properties - 000.dat",
                           "names - 000.dat", "propidx - 000.dat"})
    EXPECT_FALSE(Header(file).empty()) << file;
  for (const char* file : {"catalog - 000.dat", "objects - 000.dat", "properties - 000.dat"})
    EXPECT_EQ(Word(Header(file), 172), 1u) << file;
  const uint32_t databaseId = Word(Header("catalog - 000.dat"), 128);

  RunOnce();
  EXPECT_EQ(Word(Header("catalog - 000.dat"), 128), databaseId);
}

// A command not built yet answers 3, one past the command table 36, both
// once the peer is logged in.
TEST_F(ModuleTest, ASessionPeersCatalogCommandsAreAnswered) {
  const uint32_t port = FreeLoopbackPort();
  HostProcess host(program_,
                   {"-configuration.port=" + std::to_string(port), "-debug.debugOutput=INIT"},
                   Machine());
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();
  uint64_t conn = 0;
  const std::string target = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "ktspeer", 0, &conn), 0u);
  // Not logged in: refused.
  EXPECT_EQ(Command(conn, 17), 99u);
  ASSERT_EQ(Login(conn), 0u);
  EXPECT_EQ(Command(conn, 17), 3u);
  EXPECT_EQ(Command(conn, 80), 36u);
  EXPECT_EQ(SvcReleaseConnection(conn), 0u);
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
}

}  // namespace
