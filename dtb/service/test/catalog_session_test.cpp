// The catalog commands from session peers of ktwinsvc: a view serves only
// the peer that allocated it, and requests that do not fit their layout
// are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dtb/client/commands.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/test/support/library_machine.h"
#include "svc/test/support/host_process.h"

namespace {

constexpr uint32_t kClientFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER;

class CatalogSessionTest : public StagedTreeTest {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("CatalogSessionClient");
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string port = "-configuration.port=" + std::to_string(FreeLoopbackPort());
    char* argv[] = {&program[0], &port[0], nullptr};
    ASSERT_EQ(SvcInitialize(kClientFlags, 2, argv), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kClientFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    StagedTreeTest::SetUp();
    program_ = MakeTree("app", "ktwinsvc");
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                       root_ / "app" / "win" / "x86_64" / "ktwindtb.so");
    fs::create_directories(root_ / "app" / "config");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root_ / "app" / "config" / "ktdetect.ini");
    port_ = FreeLoopbackPort();
  }

  // One catalog command of length bytes on conn; the reply lands in reply_.
  uint32_t Send(uint64_t conn, uint32_t command, uint32_t length,
                const std::function<void(uint8_t*)>& fill) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, DTB_SERVICE_ID, command, length, &packet);
    if (status != 0) return status;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(packet);
    memset(bytes + 48, 0, length - 48);
    packet->commandLength = length;
    fill(bytes);
    status = SvcSubmitRequest(conn, &packet);
    uint32_t capacity = 0;
    SvcGetConnectionBuffer(conn, &capacity, &packet);
    const uint8_t* reply = reinterpret_cast<const uint8_t*>(packet);
    reply_.assign(reply, reply + std::min(capacity, packet->commandLength));
    SvcReleaseCommand(conn);
    return status;
  }
  template <typename T>
  static void Put(uint8_t* bytes, size_t at, T value) {
    memcpy(bytes + at, &value, sizeof(value));
  }
  uint64_t ReplyWord(size_t at) const {
    uint64_t value = 0;
    memcpy(&value, reply_.data() + at, sizeof(value));
    return value;
  }

  std::string program_;
  uint32_t port_ = 0;
  std::vector<uint8_t> reply_;
};

TEST_F(CatalogSessionTest, AViewServesItsOwnPeerAndBadRequestsGet36) {
  HostProcess host(program_,
                   {"-configuration.port=" + std::to_string(port_),
                    "-debug.debugOutput=INIT,MODULE,DTB,RESOURCE"},
                   Machine());
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "Catalog test", 0, &first), 0u);
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "Catalog test", 0, &second), 0u);

  ASSERT_EQ(Send(first, DTBCMD_VIEW, 64, [](uint8_t* p) { Put<uint32_t>(p, 60, 7); }), 0u);
  const uint64_t view = ReplyWord(48);
  ASSERT_NE(view, 0u);
  auto getRoot = [&](uint64_t viewHandle) {
    return [viewHandle](uint8_t* p) {
      Put<uint64_t>(p, 48, viewHandle);
      Put<uint32_t>(p, 56, DTB_OBJECT_ID_KIND);
      Put<uint32_t>(p, 68, DTB_FIXED_ROOT);
    };
  };
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, getRoot(view)), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply_.data() + 48 + 224), "root");
  EXPECT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, getRoot(view)), 4u);
  EXPECT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, getRoot(0)), 4u);

  // Too short for its fields, a name without its NUL, too much asked.
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 60, [](uint8_t*) {}), 36u);
  EXPECT_EQ(Send(first, DTBCMD_FIND_OBJECT, 90,
                 [&](uint8_t* p) {
                   Put<uint64_t>(p, 48, view);
                   memset(p + 76, 'x', 14);
                 }),
            36u);
  EXPECT_EQ(Send(first, DTBCMD_ADD_OBJECT, 200, [&](uint8_t* p) { Put<uint64_t>(p, 48, view); }),
            36u);
  EXPECT_EQ(Send(first, DTBCMD_GET_PROPERTY, 96,
                 [&](uint8_t* p) {
                   Put<uint32_t>(p, 48, static_cast<uint32_t>(view));
                   Put<uint32_t>(p, 92, 12001);
                 }),
            1006u);
  EXPECT_EQ(reply_.size(), 52u);

  EXPECT_EQ(Send(second, DTBCMD_VIEW, 64,
                 [&](uint8_t* p) {
                   Put<uint32_t>(p, 48, DTB_VIEW_RELEASE);
                   Put<uint64_t>(p, 52, view);
                 }),
            4u);
  EXPECT_EQ(Send(first, DTBCMD_VIEW, 64,
                 [&](uint8_t* p) {
                   Put<uint32_t>(p, 48, DTB_VIEW_RELEASE);
                   Put<uint64_t>(p, 52, view);
                 }),
            0u);
  EXPECT_EQ(SvcReleaseConnection(first), 0u);
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
  EXPECT_EQ(TraceText("app").find("not released"), std::string::npos) << TraceText("app");
}

}  // namespace
