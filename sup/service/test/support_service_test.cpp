// The support service as the library's own "sup" instance serves it, over
// a local-instance connection: the routing of every command id, the trace
// masks, the trace directory, the dump settings, the DR-mode flag, the
// transfer test, and the class-layer clients of those commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_connect.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_connection_test.h"
#include "sup++/net/y_scope_command.h"
#include "sup++/service/sup_instance.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/util/util_message_mask.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/node_identity_service.h"
#include "sup/service/service_control.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/test/support/library_machine.h"
#include "sup/trace/trace_level.h"

namespace {

// The class object of the library's own support instance.
TQ::YSupInstanceBase* SupInstance() {
  // Looks up the instance record by its global handle and gives the record back before returning.
  // The object pointer is used after that, so it is good only while the library keeps its support
  // instance. The result is null when the handle does not resolve or the object is of another
  // class.
  _tagSYSINS* record = nullptr;
  const uint64_t handle = SvcGetGlobalDataEx()->supInstance;
  if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return nullptr;
  auto* instance =
      dynamic_cast<TQ::YSupInstanceBase*>(static_cast<TQ::YInstance*>(record->classObject));
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return instance;
}

class SupportServiceTest : public ModuleSuite {
 protected:
  static bool Enabled(uint32_t level) { return SvcGetGlobalDataEx()->traceEnabled[level] != 0; }
  // The first failing command fills caches that live to shutdown.
  static void SetUpTestSuite() {
    StartSuite();
    uint64_t conn = 0;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), SVC_OK);
    _tagSYSCMD_HDR* packet = nullptr;
    // Command 3 is one the service does not serve, so this request fails on purpose and fills the
    // caches before the first SetUp takes its count of live objects.
    ASSERT_EQ(SvcAllocateCommand(conn, SVC_SERVICE_ID_SUP, 3, 48, &packet), SVC_OK);
    SvcSubmitRequest(conn, &packet);
    SvcReleaseCommand(conn);
    SvcReleaseConnection(conn);
  }

  void SetUp() override {
    // Taken before the connection is opened, so the check in TearDown, made after the release,
    // covers the connection as well.
    live_.Take();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK);
  }
  void TearDown() override {
    EXPECT_EQ(SvcReleaseConnection(conn_), SVC_OK);
    live_.ExpectNoneLeft();
  }

  // Sends one command of the given length, filled by fill, and keeps the
  // reply packet (its commandLength bytes) in reply_.
  uint32_t Send(uint32_t commandId, uint32_t length,
                const std::function<void(uint8_t*)>& fill = nullptr) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn_, SVC_SERVICE_ID_SUP, commandId, length, &packet);
    if (status != SVC_OK) return status;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(packet);
    // Everything after the 48-byte header starts as 0xA5, which lets a test tell bytes the service
    // wrote from bytes it left alone. Fields a test does not fill therefore hold 0xA5, not zero.
    memset(bytes + 48, 0xA5, length > 48 ? length - 48 : 0);
    // Set before fill runs, so a test can still overwrite it.
    packet->commandLength = length;
    if (fill) fill(bytes);
    status = SvcSubmitRequest(conn_, &packet);
    uint32_t capacity = 0;
    reply_.clear();
    // The packet is fetched again and copied before SvcReleaseCommand gives it up. This happens
    // after a failed request too, so tests can inspect what a refusal left behind. The length in
    // the packet is capped by the buffer's capacity, which keeps the copy inside the buffer.
    if (SvcGetConnectionBuffer(conn_, &capacity, &packet) == SVC_OK) {
      const uint8_t* reply = reinterpret_cast<const uint8_t*>(packet);
      reply_.assign(reply, reply + std::min(capacity, packet->commandLength));
    }
    SvcReleaseCommand(conn_);
    return status;
  }

  // Gives the length the reply header states, or 0 when no full header was kept.
  uint32_t ReplyLength() const {
    return reply_.size() >= 48
               ? reinterpret_cast<const _tagSYSCMD_HDR*>(reply_.data())->commandLength
               : 0;
  }
  // Reads up to the first NUL or the end of the reply, whichever comes first; an offset at or past
  // the end gives an empty string.
  std::string ReplyText(size_t offset) const {
    if (reply_.size() <= offset) return std::string();
    const char* text = reinterpret_cast<const char*>(reply_.data()) + offset;
    return std::string(text, strnlen(text, reply_.size() - offset));
  }
  // A word that does not fit gives 0, so a test expecting 0 should check the reply length as well.
  // In a 52-byte reply, offset 48 is the last that can be read.
  static uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (bytes.size() >= offset + 4) memcpy(&value, bytes.data() + offset, 4);
    return value;
  }

  // A path that cannot be mapped gives an empty string, which callers have to check.
  static std::string HostPath(const char* windowsPath) {
    std::string host;
    return platform::ToHostPath(windowsPath, &host) == 0 ? host : std::string();
  }

  LiveObjects live_;
  uint64_t conn_ = 0;
  std::vector<uint8_t> reply_;
};

TEST_F(SupportServiceTest, IdsTheServiceDoesNotServeGive3AndLeaveThePacket) {
  for (uint32_t id : {0u, 3u, 4u, 8u, 10u, 25u, 26u, 27u, 28u, 34u, 38u, 39u, 200u}) {
    SCOPED_TRACE(testing::Message() << "command " << id);
    // The 56 bytes are the header and 8 bytes of fill. An unchanged length and an intact first
    // fill word show that the service did not write a reply.
    EXPECT_EQ(Send(id, 56), SVC_NOT_INITIALISED);
    EXPECT_EQ(ReplyLength(), 56u);
    EXPECT_EQ(Word(reply_, 48), 0xA5A5A5A5u);
  }
}

TEST_F(SupportServiceTest, RequestsCutShortAreRefusedWith36) {
  // The ticket open and the WMI monitor: a packet that ends before its text.
  EXPECT_EQ(Send(SVC_SUP_COMMAND_OPEN_FILE_TICKET, 56), SVC_BAD_ARGUMENT);
  EXPECT_EQ(Send(SVC_SUP_COMMAND_WMI_ALLOCATE, 56), SVC_BAD_ARGUMENT);
}

TEST_F(SupportServiceTest, BuiltCommandsKeepTheirReplyLengths) {
  EXPECT_EQ(Send(SVC_SUP_COMMAND_PING, 49), SVC_OK);
  EXPECT_EQ(
      Send(SVC_SUP_COMMAND_NODE_IDENTITY, 52, [](uint8_t* p) { memcpy(p + 48, "\1\0\0\0", 4); }),
      SVC_OK);
  EXPECT_EQ(ReplyLength(), uint32_t{SVC_NODE_IDENTITY_REPLY_LENGTH});
  EXPECT_EQ(
      Send(SVC_SUP_COMMAND_MESSAGE_MASK, 52, [](uint8_t* p) { memcpy(p + 48, "\1\0\0\0", 4); }),
      SVC_OK);
  // The reply outgrows the 52-byte request: 48 bytes of header, 4 for the operation and 1024 for
  // the list of levels.
  EXPECT_EQ(ReplyLength(), 1076u);
  EXPECT_EQ(Send(SVC_SUP_COMMAND_DR_MODE, 48), SVC_OK);
  // The header and one word, the DR-mode flag, which is 0 here.
  EXPECT_EQ(ReplyLength(), 52u);
  EXPECT_EQ(Word(reply_, 48), 0u);
}

TEST_F(SupportServiceTest, TraceMasksAreReadAndReplaced) {
  // The wrapper must leave conn_ open, because TearDown releases it and expects that to succeed.
  TQ::YConnection connection(conn_);
  // The masks are global to the process, so the old list is kept here and written back at the end
  // for the tests that follow.
  const TQ::YString saved = TQ::YUtil::GetMessageMaskEx(connection);

  TQ::YUtil::SetMessageMaskEx(connection, "SESSION*");
  EXPECT_TRUE(Enabled(SESSION));
  // CRITICAL stays on although the new list does not name it.
  EXPECT_TRUE(Enabled(CRITICAL));
  const std::string now = TQ::YUtil::GetMessageMaskEx(connection).c_str();
  EXPECT_NE(now.find("SESSION"), std::string::npos) << now;
  ASSERT_NE(SupInstance(), nullptr);
  // Setting the masks also starts the timer of the restoring period.
  EXPECT_TRUE(SupInstance()->IsDebugFlagTimerActive());

  // Operations other than get and set change nothing.
  for (uint32_t operation : {0u, 3u}) {
    // The empty list makes the check sharp: if operation 0 or 3 were taken as a set, SESSION would
    // be switched off. The service still answers SVC_OK.
    EXPECT_EQ(Send(SVC_SUP_COMMAND_MESSAGE_MASK, 1076,
                   [operation](uint8_t* p) {
                     memcpy(p + 48, &operation, 4);
                     strcpy(reinterpret_cast<char*>(p) + 52, "");
                   }),
              SVC_OK);
    EXPECT_TRUE(Enabled(SESSION));
  }
  // A list that does not end within the packet is refused.
  EXPECT_EQ(Send(SVC_SUP_COMMAND_MESSAGE_MASK, 60,
                 [](uint8_t* p) { memcpy(p + 48, "\2\0\0\0PROXYXYZ", 12); }),
            SVC_BAD_ARGUMENT);
  EXPECT_TRUE(Enabled(SESSION));

  TQ::YUtil::SetMessageMaskEx(connection, "");
  EXPECT_FALSE(Enabled(SESSION));
  EXPECT_TRUE(Enabled(CRITICAL));
  // The list names the levels below CRITICAL only.
  EXPECT_EQ(std::string(TQ::YUtil::GetMessageMaskEx(connection).c_str()), "");
  TQ::YUtil::SetMessageMaskEx(connection, saved);
}

TEST_F(SupportServiceTest, LogPathIsTheTraceDirectory) {
  ASSERT_EQ(Send(SVC_SUP_COMMAND_LOG_PATH, 48), SVC_OK);
  const std::string directory = ReplyText(48);
  // The header, the text and its NUL: a directory of 10 characters gives 59.
  EXPECT_EQ(ReplyLength(), 48 + directory.size() + 1);
  EXPECT_FALSE(directory.empty());
  EXPECT_NE(directory.back(), '\\');
}

TEST_F(SupportServiceTest, DumpOptionsTakeOnlyABareFileName) {
  struct DumpRequest {
    uint32_t ccode;
    const char* path;
  };
  // Clears the request first, because Send has filled it with 0xA5. The line number 7 is a marker:
  // reading it back through SvcGetDumpLineNumber shows that a request was stored.
  auto request = [this](const DumpRequest& row) {
    return Send(SVC_SUP_COMMAND_CREATE_DUMP, sizeof(_tagSVC_SYS_CREATE_DUMP), [&row](uint8_t* p) {
      auto* dump = reinterpret_cast<_tagSVC_SYS_CREATE_DUMP*>(p);
      memset(&dump->request, 0, sizeof dump->request);
      dump->request.ccode = row.ccode;
      dump->request.line = 7;
      strcpy(dump->request.path, row.path);
    });
  };
  char logDir[4096] = {};
  ASSERT_EQ(SvcGetPathMap(PATHLOG, sizeof logDir, logDir), SVC_OK);
  const std::string hostLog = HostPath(logDir);
  ASSERT_FALSE(hostLog.empty());
  // The dump is written into this folder, so it has to exist on the host.
  std::filesystem::create_directories(hostLog);

  SvcSetDumpLineNumber(0);
  // These names try both kinds of slash, a drive, a server path and the parent directory. A
  // refused name must leave the line number at 0.
  for (const char* bad : {"../x", "C:\\x", "..", "sub/x", "..\\x", "\\\\server\\x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(request({0, bad}), SVC_BAD_ARGUMENT);
    EXPECT_EQ(SvcGetDumpLineNumber(), 0u);  // nothing stored
  }
  // "../x" would have landed beside the log folder, and a path taken as relative in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(hostLog).parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists("x"));

  // A trigger is stored and answered with 0 and the path in the log folder.
  ASSERT_EQ(request({64, "later.dmp"}), SVC_OK);
  // 48 bytes of header, 4 for the word that tells whether a dump was written, and 4096 for the
  // path.
  EXPECT_EQ(ReplyLength(), 4148u);
  EXPECT_EQ(Word(reply_, 48), 0u);
  EXPECT_EQ(ReplyText(52), std::string(logDir) + "\\later.dmp");
  EXPECT_EQ(SvcGetDumpCCodeNumber(), 64u);
  EXPECT_EQ(SvcGetDumpLineNumber(), 7u);
  // Only the trigger was stored, so there is no file yet, which matches the 0 in the reply.
  EXPECT_FALSE(std::filesystem::exists(hostLog + "/later.dmp"));

  // Status code 0 dumps at once, readable by the owner only.
  ASSERT_EQ(request({0, ""}), SVC_OK);
  EXPECT_EQ(Word(reply_, 48), 1u);
  // An empty name falls back to kttrace.dmp in the log folder.
  EXPECT_EQ(ReplyText(52), std::string(logDir) + "\\kttrace.dmp");
  struct stat info = {};
  ASSERT_EQ(stat((hostLog + "/kttrace.dmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove(hostLog + "/kttrace.dmp");
  // The stored line and status code are library state that outlives this test, so both go back to
  // 0.
  SvcSetDumpLineNumber(0);
  SvcSetDumpCCodeNumber(0);
}

TEST_F(SupportServiceTest, TransferTestChecksAndSizesItsData) {
  // Sends n data bytes and asks for m in return. The byte at index badByte is spoiled; an index of
  // n or more, such as 255 with n = 4, leaves the data intact.
  auto transfer = [this](uint32_t n, uint32_t m, uint8_t flag, uint8_t badByte) {
    // The data starts at offset 60, so the packet is 60 + n bytes long.
    return Send(SVC_SUP_COMMAND_TRANSFER, 60 + n, [=](uint8_t* p) {
      auto* test = reinterpret_cast<_tagSVC_SYS_TRANSFER*>(p);
      test->requestLength = n;
      test->replyLength = m;
      test->requestFill = 0x11;
      test->replyFill = 0x22;
      test->fillFlag = flag;
      memset(test->data, 0x11, n);
      if (badByte < n) test->data[badByte] = 0x12;
    });
  };
  // Byte 2 holds 0x12 where the request announces 0x11, and the flag asks for the check.
  EXPECT_EQ(transfer(4, 0, 1, 2), SVC_SUP_TRANSFER_MISMATCH);
  EXPECT_EQ(transfer(4, 0, 0, 2), SVC_OK);  // unchecked without the flag
  EXPECT_EQ(ReplyLength(), 60u);
  ASSERT_EQ(transfer(4, 1000, 1, 255), SVC_OK);
  // 60 bytes before the data and the 1000 requested; the first and last data bytes are checked for
  // the reply fill.
  ASSERT_EQ(ReplyLength(), 1060u);
  EXPECT_EQ(reply_[60], 0x22);
  EXPECT_EQ(reply_[1059], 0x22);
  // A data length beyond the packet is refused.
  EXPECT_EQ(Send(SVC_SUP_COMMAND_TRANSFER, 60,
                 [](uint8_t* p) { reinterpret_cast<_tagSVC_SYS_TRANSFER*>(p)->requestLength = 8; }),
            SVC_BAD_ARGUMENT);
}

TEST_F(SupportServiceTest, ConnectionTestMeasuresADownload) {
  TQ::YConnection connection(conn_);
  TQ::YConnectionTest test(connection);
  test.Start(false, 1000, 0);
  test.Stop();
  EXPECT_FALSE(test.IsActive());
  // The run's outcome is read only after Stop, once the test is no longer active.
  EXPECT_NO_THROW(test.CheckError());
  EXPECT_GT(test.GetThroughput(), 0.0);
}

TEST_F(SupportServiceTest, OnlyTheOwningObjectReleasesItsConnection) {
  uint64_t handle = 0;
  {
    TQ::YConnection owner(TQ::YConnect("localinstance"), "test", 0);
    // Kept as a plain number, because it is needed after the owner is gone.
    handle = owner;
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(owner.IsOwned());
    {
      // A copy shares the handle without owning it, and assigning it to itself must not change the
      // handle.
      TQ::YConnection borrowed(owner);
      EXPECT_FALSE(borrowed.IsOwned());
      TQ::YConnection& same = borrowed;
      borrowed = same;
      EXPECT_EQ(uint64_t(borrowed), handle);
    }
    // SVC_OK here means the connection is alive, despite the function's name. The end of the
    // borrowed copy must not have released it.
    EXPECT_EQ(SvcIsConnectionDead(handle), SVC_OK);
    // Self-assignment must neither release the handle nor drop ownership; the ping below shows
    // that the connection still works.
    owner = owner;
    EXPECT_TRUE(owner.IsOwned());
    {
      TQ::YScopeCommand scope(owner, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_PING);
      EXPECT_NO_THROW(owner.SubmitRequest(1, 0));
    }
  }
  // The release runs as a work item: wait (bounded) for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends at the first status other than SVC_OK or after 10 seconds; the check after the loop
  // decides whether the release really happened.
  while (SvcIsConnectionDead(handle) == SVC_OK && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(SvcIsConnectionDead(handle), SVC_CONNECTION_INVALID);
}

TEST_F(SupportServiceTest, AFailedRequestThrowsItsStatus) {
  TQ::YConnection connection(conn_);
  // Command 34 is not served, so the submit has to turn the status SVC_NOT_INITIALISED into an
  // exception.
  TQ::YScopeCommand scope(connection, SVC_SERVICE_ID_SUP, 34);
  try {
    connection.SubmitRequest(0, 0);
    ADD_FAILURE() << "no throw";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), SVC_NOT_INITIALISED);
  }
}

}  // namespace

namespace {

// A standalone process keeps its trace masks until a peer sets them; with
// debugFlagTimeout 0 even that starts no restoring period.
class StandaloneSupportTest : public ::testing::Test {
 protected:
  // Start and TearDown pass the same flags, so what was initialised is also what is shut down.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                                     SVC_INIT_DRIVER_MANAGER | SVC_INIT_STANDALONE;

  static void Start(const char* option) {
    // The machine is named after the running test, which gives each test its own.
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string argument = option;
    char* argv[] = {&program[0], &argument[0], nullptr};
    // With an empty option the count is 1, so the empty string in argv is not seen as an argument.
    // A failed ASSERT leaves only this helper, not the test, so the tests check SupInstance()
    // themselves.
    ASSERT_EQ(SvcInitialize(kFlags, argument.empty() ? 1 : 2, argv), 0u);
  }
  void TearDown() override {
    // The library shuts down before the machine it runs on is removed.
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  // Opens a connection for this one set and releases it at once, so the effects the tests check
  // have to outlast the connection.
  static void SetMasks(const char* masks) {
    uint64_t conn = 0;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), SVC_OK);
    EXPECT_NO_THROW(TQ::YUtil::SetMessageMaskEx(conn, masks));
    SvcReleaseConnection(conn);
  }
};

TEST_F(StandaloneSupportTest, ASetStartsTheRestoringPeriod) {
  Start("");
  ASSERT_NE(SupInstance(), nullptr);
  // Start-up alone does not start the timer; only the set below does.
  EXPECT_FALSE(SupInstance()->IsDebugFlagTimerActive());
  SetMasks("SESSION");
  EXPECT_TRUE(SupInstance()->IsDebugFlagTimerActive());
}

TEST_F(StandaloneSupportTest, ATimeoutOfZeroKeepsTheMasks) {
  Start("-configuration.debugFlagTimeout=0");
  ASSERT_NE(SupInstance(), nullptr);
  SetMasks("SESSION");
  EXPECT_FALSE(SupInstance()->IsDebugFlagTimerActive());
  // The timeout of 0 stops the timer, not the set: SESSION is switched on and nothing is scheduled
  // to restore the old masks.
  EXPECT_NE(SvcGetGlobalDataEx()->traceEnabled[SESSION], 0);
}

}  // namespace
