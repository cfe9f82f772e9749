// The catalog commands from session peers of ktwinsvc: a peer logs in
// first (with a password or the ticket of a live connection), a view or
// cursor serves only the peer that allocated it, requests that do not fit
// their layout are refused, failed object reads answer the header alone,
// and what a killed peer held is let go.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "dtb/client/commands.h"
#include "dtb/service/test/support/catalog_agent.h"
#include "sup/codec/scrambler.h"
#include "sup/config/default_password.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/object_id.h"
#include "sup/core/startup.h"
#include "sup/file/file_api.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/session_command.h"
#include "sup/thread/work_pool.h"

namespace {

constexpr uint32_t kClientFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER;

// One catalog command of length bytes on conn; the reply lands in reply.
uint32_t SendCommand(uint64_t conn, uint32_t command, uint32_t length,
                     const std::function<void(uint8_t*)>& fill, std::vector<uint8_t>* reply) {
  return SendSessionCommand(conn, DTB_SERVICE_ID, command, length, fill, reply);
}

// Command 24 as the user with the default password.
uint32_t LoginCommand(uint64_t conn, const char* user, std::vector<uint8_t>* reply) {
  char password[64] = {};
  SvcGetDefaultPassword(sizeof(password), password);
  return SendCommand(
      conn, DTBCMD_LOGIN, sizeof(_tagDTBCMD_LOGIN),
      [&](uint8_t* p) {
        strncpy(reinterpret_cast<char*>(p + 48), user, 255);
        SvcEncrypt2(reinterpret_cast<char*>(p + 304), password, 128);
      },
      reply);
}

// Command 13 on the security object.
std::function<void(uint8_t*)> LockSecurity(uint32_t sub, uint64_t view) {
  return [=](uint8_t* p) {
    memcpy(p + 48, &sub, 4);
    memcpy(p + 52, &view, 8);
    const _tagGuid security = {{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT + 3}};
    memcpy(p + 60, &security, 16);
  };
}

// Command 19: opens hive 3 of the security object for writing.
std::function<void(uint8_t*)> OpenSecurityHive(uint64_t view) {
  return [=](uint8_t* p) {
    auto* request = reinterpret_cast<_tagDTBCMD_HIVE*>(p);
    request->subRequest = 0;
    request->view = view;
    request->objectId = {{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT + 3}};
    request->openMode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_CREATE_ALWAYS;
    request->number = 3;
  };
}

// The peer that the drop test kills: this program run again with
// KT_VICTIM_TARGET and KT_VICTIM_FD set. Before main, it starts its own
// library, logs in, allocates a view and a cursor, locks the security
// object, opens one of its hives, reports 'y' (or 'n') on the descriptor
// and waits to be killed.
int RunVictimWhenAsked() {
  const char* target = getenv("KT_VICTIM_TARGET");
  const char* fd = getenv("KT_VICTIM_FD");
  if (!target || !fd) return 0;
  LibraryMachine::Create("CatalogVictim");
  std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
  std::string port = "-configuration.port=" + std::to_string(FreeLoopbackPort());
  char* argv[] = {&program[0], &port[0], nullptr};
  char ok = 'n';
  uint64_t conn = 0, view = 0;
  std::vector<uint8_t> reply;
  uint32_t started = SvcInitialize(kClientFlags, 2, argv);
  // A node of its own: a second session of the test's node would replace
  // the first.
  SvcNewGuidEx(GUID_CLASS_DEFAULT, 0, &SvcGetGlobalDataEx()->nodeId);
  if (started == 0 && SvcAllocateConnectionByString(target, "Catalog victim", 0, &conn) == 0 &&
      LoginCommand(conn, "admin", &reply) == 0 &&
      SendCommand(
          conn, DTBCMD_VIEW, 64, [](uint8_t* p) { p[60] = 7; }, &reply) == 0) {
    memcpy(&view, reply.data() + 48, 8);
    if (SendCommand(conn, DTBCMD_OBJECT_LOCK, 76, LockSecurity(2, view), &reply) == 0 &&
        SendCommand(
            conn, DTBCMD_CURSOR, 68, [&](uint8_t* p) { memcpy(p + 52, &view, 8); }, &reply) == 0 &&
        SendCommand(conn, DTBCMD_HIVE, sizeof(_tagDTBCMD_HIVE), OpenSecurityHive(view), &reply) ==
            0)
      ok = 'y';
  }
  if (write(atoi(fd), &ok, 1) != 1) _exit(1);
  for (;;) pause();
}
const int g_victim = RunVictimWhenAsked();

class CatalogSessionTest : public CatalogAgentTest {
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
    CatalogAgentTest::SetUp();
    program_ = MakeCatalogAgentTree("app");
    port_ = FreeLoopbackPort();
  }

  // The agent on this test's port, with the trace levels. A killed peer's
  // session ends at once: no wait for its repair.
  HostProcess StartAgent(const std::string& levels) {
    return HostProcess(
        program_,
        {"-configuration.port=" + std::to_string(port_), "-debug.debugOutput=" + levels,
         "-configuration.maxServerSessionRepairWait=0",
         "-configuration.maxClientSessionRepairAttempt=0"},
        Machine());
  }
  bool AgentRuns(const HostProcess& host) {
    return host.pid() > 0 && WaitForTrace("app", "Svc: ktwinsvc is running");
  }
  // Stops the agent and checks that it released everything.
  void StopAgent(HostProcess& host) {
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
    EXPECT_EQ(TraceText("app").find("not released"), std::string::npos) << TraceText("app");
  }

  uint32_t Send(uint64_t conn, uint32_t command, uint32_t length,
                const std::function<void(uint8_t*)>& fill) {
    return SendCommand(conn, command, length, fill, &reply_);
  }
  uint32_t Login(uint64_t conn, const char* user = "admin") {
    return LoginCommand(conn, user, &reply_);
  }
  std::function<void(uint8_t*)> GetRoot(uint64_t view) {
    return [view](uint8_t* p) {
      Put<uint64_t>(p, 48, view);
      Put<uint32_t>(p, 56, DTB_OBJECT_ID_KIND);
      Put<uint32_t>(p, 68, DTB_FIXED_ROOT);
    };
  }
  uint64_t AllocateView(uint64_t conn) {
    if (Send(conn, DTBCMD_VIEW, 64, [](uint8_t* p) { Put<uint32_t>(p, 60, 7); }) != 0) return 0;
    return ReplyWord(48);
  }
  uint32_t ReleaseView(uint64_t conn, uint64_t view) {
    return Send(conn, DTBCMD_VIEW, 64, [view](uint8_t* p) {
      Put<uint32_t>(p, 48, DTB_VIEW_RELEASE);
      Put<uint64_t>(p, 52, view);
    });
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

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
  HostProcess host = StartAgent("INIT,MODULE,DTB,RESOURCE");
  ASSERT_TRUE(AgentRuns(host)) << host.output();
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "Catalog test", 0, &first), 0u);
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "Catalog test", 0, &second), 0u);
  ASSERT_EQ(Login(first), 0u);
  ASSERT_EQ(Login(second), 0u);

  const uint64_t view = AllocateView(first);
  ASSERT_NE(view, 0u);
  auto getRoot = [&](uint64_t viewHandle) { return GetRoot(viewHandle); };
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, getRoot(view)), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply_.data() + 48 + 224), "root");
  EXPECT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, getRoot(view)), 4u);
  EXPECT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, getRoot(0)), 4u);

  // Failed reads of an object answer the header alone.
  auto childOf = [&](uint32_t options) {
    return [=](uint8_t* p) {
      auto* r = reinterpret_cast<_tagDTBCMD_CHILD_OBJECT*>(p);
      r->view = view;
      r->parentId = _tagGuid{{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT}};
      r->options = options;
    };
  };
  const struct {
    const char* what;
    uint32_t command, length;
    std::function<void(uint8_t*)> fill;
    uint32_t status;
  } failedReads[] = {
      {"short get", DTBCMD_GET_OBJECT, 60, [](uint8_t*) {}, 36},
      {"get with options 0x10000", DTBCMD_GET_OBJECT, 76,
       [&](uint8_t* p) {
         GetRoot(view)(p);
         Put<uint32_t>(p, 72, 0x10000);
       },
       36},
      {"short child", DTBCMD_CHILD_OBJECT, 60, [](uint8_t*) {}, 36},
      {"child with options 0x10000", DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT),
       childOf(0x10000), 36},
  };
  for (const auto& row : failedReads) {
    EXPECT_EQ(Send(first, row.command, row.length, row.fill), row.status) << row.what;
    EXPECT_EQ(reply_.size(), 48u) << row.what;
  }
  ASSERT_EQ(Send(first, DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT), childOf(0)), 0u);
  EXPECT_GT(reply_.size(), 48u + 224u);

  // Too short for its fields, a name without its NUL, too much asked.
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

  EXPECT_EQ(ReleaseView(second, view), 4u);
  // After a logout the view is gone and the peer is refused before any
  // handler runs.
  ASSERT_EQ(Send(first, DTBCMD_LOGOUT, 48, [](uint8_t*) {}), 0u);
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, getRoot(view)), 99u);
  EXPECT_EQ(reply_.size(), 48u);
  EXPECT_EQ(Send(first, DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT), childOf(0)), 99u);
  EXPECT_EQ(reply_.size(), 48u);
  ASSERT_EQ(Login(first), 0u);
  EXPECT_EQ(ReleaseView(first, view), 4u);
  EXPECT_EQ(SvcReleaseConnection(first), 0u);
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  StopAgent(host);
}

// Without a login only commands 24, 25 and 30 run; with one, view 0 stays
// refused; a cursor serves only its owner.
TEST_F(CatalogSessionTest, APeerLogsInFirstAndUsesOnlyItsOwnCursors) {
  HostProcess host = StartAgent("INIT");
  ASSERT_TRUE(AgentRuns(host)) << host.output();
  uint64_t first = 0, second = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Catalog test", 0, &first), 0u);
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Catalog test", 0, &second), 0u);

  EXPECT_EQ(Send(first, DTBCMD_VIEW, 64, [](uint8_t* p) { Put<uint32_t>(p, 60, 7); }), 99u);
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, GetRoot(0)), 99u);
  EXPECT_EQ(Send(first, DTBCMD_NORMALIZE_ID, 72, GetRoot(0)), 99u);
  EXPECT_EQ(Login(first, "nobody"), 1020u);
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, GetRoot(0)), 99u);
  ASSERT_EQ(Login(first), 0u);
  ASSERT_EQ(Login(second), 0u);
  EXPECT_EQ(Send(first, DTBCMD_GET_OBJECT, 76, GetRoot(0)), 4u);
  // A user's peer registers no host; the name stays free.
  const char intruder[] = "intruder";
  EXPECT_EQ(Send(first, DTBCMD_REGISTER, offsetof(_tagDTBCMD_REGISTER, instanceName) + 9,
                 [&](uint8_t* p) {
                   auto* r = reinterpret_cast<_tagDTBCMD_REGISTER*>(p);
                   r->subRequest = 3;
                   r->nodeGuid = _tagGuid{{1, 2, 3, 4}};
                   r->classId = 1027;
                   memcpy(r->instanceName, intruder, sizeof(intruder));
                 }),
            99u);

  const uint64_t view = AllocateView(first);
  const uint64_t other = AllocateView(second);
  ASSERT_NE(view, 0u);
  ASSERT_NE(other, 0u);
  const char path[] = "%Network%\\intruder";
  EXPECT_EQ(
      Send(first, DTBCMD_PATH_FROM_DISPLAY, offsetof(_tagDTBCMD_FIND_PATH, trailing) + sizeof(path),
           [&](uint8_t* p) {
             Put<uint64_t>(p, 48, view);
             memcpy(p + offsetof(_tagDTBCMD_FIND_PATH, trailing), path, sizeof(path));
           }),
      64u);
  auto cursorCommand = [&](uint32_t sub, uint64_t onView, uint64_t cursor) {
    return [=](uint8_t* p) {
      Put<uint32_t>(p, 48, sub);
      Put<uint64_t>(p, 52, onView);
      Put<uint64_t>(p, 60, cursor);
    };
  };
  ASSERT_EQ(Send(first, DTBCMD_CURSOR, 68, cursorCommand(0, view, 0)), 0u);
  const uint64_t cursor = ReplyWord(48);
  ASSERT_NE(cursor, 0u);
  // The other peer names the cursor on its own view: push, pop, a child
  // walk and the release are all refused, and the cursor stays usable.
  EXPECT_EQ(Send(second, DTBCMD_CURSOR, 68, cursorCommand(2, other, cursor)), 4u);
  EXPECT_EQ(Send(second, DTBCMD_CURSOR, 68, cursorCommand(3, other, cursor)), 4u);
  EXPECT_EQ(Send(second, DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT),
                 [&](uint8_t* p) {
                   auto* r = reinterpret_cast<_tagDTBCMD_CHILD_OBJECT*>(p);
                   r->view = other;
                   r->cursor = cursor;
                   r->parentId = _tagGuid{{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT}};
                 }),
            4u);
  EXPECT_EQ(Send(second, DTBCMD_CURSOR, 68, cursorCommand(1, other, cursor)), 4u);
  EXPECT_EQ(Send(first, DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT),
                 [&](uint8_t* p) {
                   auto* r = reinterpret_cast<_tagDTBCMD_CHILD_OBJECT*>(p);
                   r->view = view;
                   r->cursor = cursor;
                   r->parentId = _tagGuid{{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT}};
                 }),
            0u);
  EXPECT_EQ(Send(first, DTBCMD_CURSOR, 68, cursorCommand(1, view, cursor)), 0u);

  EXPECT_EQ(SvcReleaseConnection(first), 0u);
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  StopAgent(host);
}

// A second peer connection logs in with the ticket of the first, which is
// good while the first lives; a ticket with a changed word leaves the
// asking connection without a login.
TEST_F(CatalogSessionTest, ATicketLogsAnotherConnectionInWhileItsOwnerLives) {
  HostProcess host = StartAgent("INIT,SESSION_RQU");
  ASSERT_TRUE(AgentRuns(host)) << host.output();
  uint64_t owner = 0, second = 0, third = 0;
  for (uint64_t* conn : {&owner, &second, &third})
    ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Catalog test", 0, conn), 0u);
  ASSERT_EQ(Login(owner), 0u);
  _tagGuid user = {};
  memcpy(&user, reply_.data() + 48, sizeof(user));
  ASSERT_EQ(Send(owner, DTBCMD_GET_TICKET, 48, [](uint8_t*) {}), 0u);
  ASSERT_EQ(reply_.size(), 64u);
  uint32_t ticket[4];
  memcpy(ticket, reply_.data() + 48, sizeof(ticket));
  auto presenting = [](const uint32_t(&words)[4]) {
    return [=](uint8_t* p) { memcpy(p + 48, words, sizeof(words)); };
  };

  for (uint32_t word : {0u, 2u, 3u}) {
    uint32_t changed[4];
    memcpy(changed, ticket, sizeof(changed));
    changed[word] ^= 0x10;
    EXPECT_EQ(Send(second, DTBCMD_TICKET_LOGIN, 64, presenting(changed)), 36u) << word;
    EXPECT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, GetRoot(0)), 99u) << word;
  }
  ASSERT_EQ(Send(second, DTBCMD_TICKET_LOGIN, 64, presenting(ticket)), 0u);
  ASSERT_EQ(reply_.size(), 64u);
  EXPECT_EQ(memcmp(reply_.data() + 48, &user, sizeof(user)), 0);
  const uint64_t view = AllocateView(second);
  ASSERT_NE(view, 0u);
  ASSERT_EQ(Send(second, DTBCMD_GET_OBJECT, 76, GetRoot(view)), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply_.data() + 48 + 224), "root");
  EXPECT_EQ(ReleaseView(second, view), 0u);

  // Once the agent has let the owner go, its ticket names nothing (and a
  // 43 ends the asking connection on this side, as any 43 does).
  uint64_t release = 0;
  ASSERT_EQ(SvcReleaseConnectionDetached(owner, &release), 0u);
  SvcWaitForWorkToComplete(&release);
  ASSERT_TRUE(WaitForTrace("app", "Completed processing connection hup")) << TraceText("app");
  EXPECT_EQ(Send(third, DTBCMD_TICKET_LOGIN, 64, presenting(ticket)), 43u);

  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  EXPECT_EQ(SvcReleaseConnection(third), 0u);
  StopAgent(host);
}

// A peer killed while it holds a login, a lock, a view, a cursor and an
// open hive: once the agent sees its connection go, the lock is free again
// and the view, cursor and hive are released, so nothing is left at the
// agent's shutdown.
TEST_F(CatalogSessionTest, AKilledPeersLockViewCursorAndHiveAreLetGo) {
  HostProcess host = StartAgent("INIT,DTB,RESOURCE");
  ASSERT_TRUE(AgentRuns(host)) << host.output();
  uint64_t watcher = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Catalog watcher", 0, &watcher), 0u);
  ASSERT_EQ(Login(watcher), 0u);
  const uint64_t view = AllocateView(watcher);
  ASSERT_NE(view, 0u);
  auto lockCommand = LockSecurity;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // Made before the fork: the child only execs.
  std::string targetVar = "KT_VICTIM_TARGET=" + Target();
  std::string fdVar = "KT_VICTIM_FD=" + std::to_string(report[1]);
  std::vector<char*> env = {&targetVar[0], &fdVar[0]};
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  const pid_t child = fork();
  if (child == 0) {
    execve(self, argv, env.data());
    _exit(127);
  }
  close(report[1]);
  char ok = 0;
  ASSERT_EQ(read(report[0], &ok, 1), 1);
  close(report[0]);
  EXPECT_EQ(ok, 'y') << TraceText("app");
  EXPECT_EQ(Send(watcher, DTBCMD_OBJECT_LOCK, 76, lockCommand(0, view)), 0u) << TraceText("app");
  EXPECT_EQ(ReplyWord(48) & 0xFFFFFFFF, 1u);
  EXPECT_EQ(Send(watcher, DTBCMD_OBJECT_LOCK, 76, lockCommand(2, view)), 1034u);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // The killed victim could not remove its machine.
  std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                              ("CatalogVictim_" + std::to_string(child)));

  // The agent drops the session when the socket closes and then releases.
  ASSERT_TRUE(WaitForTrace("app", "unlocked by")) << TraceText("app");
  EXPECT_EQ(Send(watcher, DTBCMD_OBJECT_LOCK, 76, lockCommand(0, view)), 0u);
  EXPECT_EQ(ReplyWord(48) & 0xFFFFFFFF, 0u);
  EXPECT_EQ(Send(watcher, DTBCMD_OBJECT_LOCK, 76, lockCommand(2, view)), 0u);
  EXPECT_EQ(Send(watcher, DTBCMD_OBJECT_LOCK, 76, lockCommand(3, view)), 0u);
  // The victim's hive file was closed with its connection: the watcher opens
  // and closes it.
  ASSERT_EQ(Send(watcher, DTBCMD_HIVE, sizeof(_tagDTBCMD_HIVE), OpenSecurityHive(view)), 0u)
      << TraceText("app");
  const uint64_t hive = ReplyWord(48);
  EXPECT_EQ(Send(watcher, DTBCMD_HIVE, sizeof(_tagDTBCMD_HIVE),
                 [&](uint8_t* p) {
                   OpenSecurityHive(view)(p);
                   reinterpret_cast<_tagDTBCMD_HIVE*>(p)->subRequest = 1;
                   reinterpret_cast<_tagDTBCMD_HIVE*>(p)->hive = hive;
                 }),
            0u);

  // Released here: the agent notices the watcher's closed socket in its own
  // time, which may be after the stop has begun.
  EXPECT_EQ(ReleaseView(watcher, view), 0u);
  EXPECT_EQ(SvcReleaseConnection(watcher), 0u);
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
  // The victim's view and cursor went with its connection, not at shutdown.
  EXPECT_EQ(TraceText("app").find("not released"), std::string::npos) << TraceText("app");
}

}  // namespace
