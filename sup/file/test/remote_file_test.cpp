// The remote file commands served by the library's own support instance:
// over local-instance connections for the packets, and over a loopback
// session for the clients and for a peer that goes away.
#include "sup/file/remote_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/file/file_copy.h"
#include "sup/file/remote_file_records.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/test/support/free_port.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/node_object_id.h"
#include "sup/test/support/session_command.h"
#include "sup/thread/events.h"
#include "sup/thread/work_pool.h"

namespace {

namespace fs = std::filesystem;

// The same mask goes to SvcInitialize and SvcDeinitialize, so a flag added here reaches both ends
// of the suite.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER;
// 21 bytes in all. The section line and its CR LF fill bytes 0 to 9, so "key" starts at offset 10;
// the reads at fixed offsets below rely on that.
const char kDetect[] = "[detect]\r\nkey=value\r\n";

// The status is dropped, so a failed query counts as 0 files.
uint32_t FileHandles() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_FILE, &count);
  return count;
}

// Polls done on the calling thread, yielding between tries, and returns false once 20 seconds have
// passed. It is for state that another thread changes, where a single check could come too early.
template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class RemoteFileTest : public ::testing::Test {
 protected:
  // Runs once per suite, so RemoteSessionTest inherits it and sets up a machine and a port of its
  // own. The port must be chosen before SvcInitialize, which receives it as an option.
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    const fs::path app = LibraryMachine::root() / "C" / "App";
    fs::create_directories(app / "config" / "sub");
    // Binary mode keeps the CR LF pairs as written, so the file's length equals strlen(kDetect).
    std::ofstream(app / "config" / "ktdetect.ini", std::ios::binary) << kDetect;
    // These files exist on disk so that a refusal by name (36) can be told from a file that is not
    // there (16).
    std::ofstream(app / "config" / "ktconfig.ini") << "[configuration]\n";
    std::ofstream(app / "config" / "sub" / "KtConfig.ini") << "x";
    std::ofstream(app / "config" / "ktprofile.key") << "key";
    fs::create_directories(LibraryMachine::root() / "C" / "outside");
    std::ofstream(LibraryMachine::root() / "C" / "outside" / "secret") << "secret";
    port() = FreeLoopbackPort();
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string portArg = "-configuration.port=" + std::to_string(port());
    // The arguments are writable strings because argv holds char pointers. The closing null is not
    // part of the count of 2.
    char* argv[] = {&program[0], &portArg[0], nullptr};
    ASSERT_EQ(SvcInitialize(kFlags, 2, argv), 0u);
    // The link needs its parent folder temp, which no earlier line here creates by name, so its
    // place after SvcInitialize matters. It leads out of PATHTEMP and backs the "out\\secret" row
    // of the refusals.
    fs::create_directory_symlink(LibraryMachine::root() / "C" / "outside",
                                 LibraryMachine::root() / "C" / "App" / "temp" / "out");
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  static uint32_t& port() {
    static uint32_t value = 0;
    return value;
  }

 public:
  // Public because OpenTwo is a free function and cannot reach the protected port().
  static uint32_t Port() { return port(); }

 protected:
  // Two connections let a test try a handle on one that was opened on the other. The FILE count is
  // taken last and is the level to which TearDown expects the test to return.
  void SetUp() override {
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), 0u);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other_), 0u);
    files_ = FileHandles();
  }
  void TearDown() override {
    EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
    EXPECT_EQ(SvcReleaseConnection(other_), 0u);
    EXPECT_EQ(FileHandles(), files_) << "FILE handles left open";
  }

  // One support command on conn; the reply's commandLength bytes land in
  // reply_.
  uint32_t Send(uint64_t conn, uint32_t commandId, uint32_t length,
                const std::function<void(uint8_t*)>& fill) {
    return SendSessionCommand(conn, SVC_SERVICE_ID_SUP, commandId, length, fill, &reply_);
  }
  // Reads a 32-bit reply field by memcpy, since the byte buffer promises no alignment. A reply too
  // short to hold the field gives 0.
  uint32_t Word(size_t offset) const {
    uint32_t value = 0;
    if (reply_.size() >= offset + 4) memcpy(&value, reply_.data() + offset, 4);
    return value;
  }
  // The request carries the folder index at byte 48 and the path with its NUL from byte 52. No
  // check is made that the path fits in SVC_REMOTE_OPEN_LENGTH, so callers must keep it short. The
  // handle comes back at byte 48 of the reply.
  uint32_t Open(uint64_t conn, uint32_t index, const std::string& path, uint32_t* handle) {
    uint32_t status =
        Send(conn, SVC_SUP_COMMAND_OPEN_FILE, SVC_REMOTE_OPEN_LENGTH, [&](uint8_t* p) {
          memcpy(p + 48, &index, 4);
          memcpy(p + 52, path.c_str(), path.size() + 1);
        });
    *handle = Word(48);
    return status;
  }
  // The request holds the handle at 48, the 64-bit offset at 52 and the length at 60. The offset
  // is not on an 8-byte boundary, hence the memcpy. The reply has the byte count at 48 and the
  // data from 52.
  uint32_t Read(uint64_t conn, uint32_t handle, uint64_t offset, uint32_t length) {
    return Send(conn, SVC_SUP_COMMAND_READ_FILE, SVC_REMOTE_READ_LENGTH, [&](uint8_t* p) {
      memcpy(p + 48, &handle, 4);
      memcpy(p + 52, &offset, 8);
      memcpy(p + 60, &length, 4);
    });
  }
  uint32_t Close(uint64_t conn, uint32_t handle) {
    return Send(conn, SVC_SUP_COMMAND_CLOSE_FILE, SVC_REMOTE_CLOSE_LENGTH,
                [&](uint8_t* p) { memcpy(p + 48, &handle, 4); });
  }
  // The data is whatever follows the 52 fixed bytes, so a reply of 52 bytes or fewer gives an
  // empty string.
  std::string ReplyData() const {
    return reply_.size() > 52 ? std::string(reply_.begin() + 52, reply_.end()) : std::string();
  }

  uint64_t conn_ = 0;
  uint64_t other_ = 0;
  uint32_t files_ = 0;
  std::vector<uint8_t> reply_;
};

// The second path shows that a leading "." part is accepted, unlike the ".." parts in the table of
// refusals.
TEST_F(RemoteFileTest, AnAllowedFileIsOpenedReadAndClosed) {
  for (const char* path : {"ktdetect.ini", "./ktdetect.ini"}) {
    SCOPED_TRACE(path);
    uint32_t handle = 0;
    ASSERT_EQ(Open(conn_, PATHCONFIG, path, &handle), 0u);
    EXPECT_EQ(reply_.size(), 52u);
    // Asks for far more than the file holds; the count in the reply is the 21 bytes really read.
    ASSERT_EQ(Read(conn_, handle, 0, 4096), 0u);
    EXPECT_EQ(Word(48), strlen(kDetect));
    EXPECT_EQ(ReplyData(), kDetect);
    ASSERT_EQ(Read(conn_, handle, 10, 3), 0u);
    EXPECT_EQ(ReplyData(), "key");
    // At and past the end: no bytes, the fixed reply alone.
    for (uint64_t offset : {uint64_t{strlen(kDetect)}, uint64_t{1} << 40}) {
      ASSERT_EQ(Read(conn_, handle, offset, 100), 0u);
      EXPECT_EQ(Word(48), 0u);
      EXPECT_EQ(reply_.size(), 52u);
    }
    EXPECT_EQ(Close(conn_, handle), 0u);
    EXPECT_EQ(reply_.size(), 48u);
    // Closing twice must fail; the test does not depend on which status is given.
    EXPECT_NE(Close(conn_, handle), 0u);  // no longer allocated
  }
}

TEST_F(RemoteFileTest, SlashesWorkAsBackslashes) {
  fs::create_directories(LibraryMachine::root() / "C" / "App" / "config" / "deep" / "er");
  std::ofstream(LibraryMachine::root() / "C" / "App" / "config" / "deep" / "er" / "f") << "F";
  for (const char* path : {"deep/er/f", "deep\\er\\f", "deep/er\\f"}) {
    SCOPED_TRACE(path);
    uint32_t handle = 0;
    ASSERT_EQ(Open(conn_, PATHCONFIG, path, &handle), 0u);
    ASSERT_EQ(Read(conn_, handle, 0, 10), 0u);
    EXPECT_EQ(ReplyData(), "F");
    EXPECT_EQ(Close(conn_, handle), 0u);
  }
}

// Three statuses are told apart: 170 for a folder index that is not served, 36 for a path that is
// refused, and 16 for an acceptable path with no file behind it. A path like "..\\x" gets 36
// although no such file was made, so the rule on the path decides before the lookup does.
TEST_F(RemoteFileTest, ReadsOutsideTheAllowedDirectoriesAreRefusedAndOpenNothing) {
  const struct {
    uint32_t index;
    const char* path;
    uint32_t status;
  } rows[] = {
      {8, "ktdetect.ini", 170},
      {10, "ktdetect.ini", 170},
      {39, "ktdetect.ini", 170},
      {0, "C:\\App\\config\\ktdetect.ini", 170},
      {PATHCONFIG, "..\\x", 36},
      {PATHCONFIG, "a\\..\\b", 36},
      {PATHCONFIG, "C:\\x", 36},
      {PATHCONFIG, "\\x", 36},
      {PATHCONFIG, "  /x", 36},
      {PATHCONFIG, "\\\\srv\\s\\x", 36},
      {PATHCONFIG, "KTCONFIG.INI", 36},
      {PATHCONFIG, "sub\\KtConfig.ini", 36},
      {PATHCONFIG, "ktprofile.key", 36},
      {PATHTEMP, "out\\secret", 36},  // a link to a folder outside
      {PATHCONFIG, "missing", 16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    uint32_t handle = 0;
    EXPECT_EQ(Open(conn_, row.index, row.path, &handle), row.status);
    // A refused open still answers with the full fixed reply of 52 bytes.
    EXPECT_EQ(reply_.size(), 52u);
    EXPECT_EQ(FileHandles(), files_);
  }
}

// The handle's value alone is not enough: the other connection gets 36 for both read and close.
// The later read on the first connection proves that the refused close did not take effect.
TEST_F(RemoteFileTest, HandlesServeOnlyTheConnectionThatOpenedThem) {
  uint32_t handle = 0;
  ASSERT_EQ(Open(conn_, PATHCONFIG, "ktdetect.ini", &handle), 0u);
  EXPECT_EQ(Read(other_, handle, 0, 10), 36u);
  EXPECT_EQ(Close(other_, handle), 36u);
  ASSERT_EQ(Read(conn_, handle, 0, 8), 0u);  // still open
  EXPECT_EQ(ReplyData(), "[detect]");
  EXPECT_EQ(Close(conn_, handle), 0u);
}

TEST_F(RemoteFileTest, RequestsThatBreakTheirPacketBoundsTouchNoFile) {
  const fs::path target = LibraryMachine::root() / "C" / "App" / "config" / "ktdetect.ini";
  uint32_t handle = 0;
  ASSERT_EQ(Open(conn_, PATHCONFIG, "ktdetect.ini", &handle), 0u);
  // The path runs to the end of the command without its NUL.
  EXPECT_EQ(Send(conn_, SVC_SUP_COMMAND_OPEN_FILE, 60,
                 [](uint8_t* p) {
                   const uint32_t index = PATHCONFIG;
                   memcpy(p + 48, &index, 4);
                   // The command is 60 bytes long and the path starts at 52, so these 8 characters
                   // fill it to the last byte and leave no room for a NUL.
                   memcpy(p + 52, "ktdetect", 8);
                 }),
            36u);
  // Only the handle opened at the start of the test may be counted.
  EXPECT_EQ(FileHandles(), files_ + 1);
  // A write that claims more data than arrived.
  EXPECT_EQ(Send(conn_, SVC_SUP_COMMAND_WRITE_FILE, 64 + 4,
                 [&](uint8_t* p) {
                   // Five bytes are claimed while 68 - 64 = 4 are present.
                   const uint32_t length = 5;
                   memcpy(p + 48, &handle, 4);
                   memcpy(p + 60, &length, 4);
                   memcpy(p + 64, "XXXX", 4);
                 }),
            36u);
  EXPECT_EQ(reply_.size(), 53u);
  // A read whose reply length would wrap around 32 bits.
  EXPECT_EQ(Read(conn_, handle, 0, 0xFFFFFFF0u), 36u);
  // The reply would need 52 + 0xFFFFFFF0 bytes, which wraps to 36 in 32 bits, less than the fixed
  // part itself. The refusal carries the fixed 52 bytes with a count of 0.
  EXPECT_EQ(reply_.size(), 52u);
  EXPECT_EQ(Word(48), 0u);
  // Short fixed parts.
  EXPECT_EQ(
      Send(conn_, SVC_SUP_COMMAND_READ_FILE, 60, [&](uint8_t* p) { memcpy(p + 48, &handle, 4); }),
      36u);
  // The handle occupies bytes 48 to 51, so a length of 50 cuts it in half. In the same way the
  // 60-byte read above ends just before its length field.
  EXPECT_EQ(Send(conn_, SVC_SUP_COMMAND_CLOSE_FILE, 50, [](uint8_t*) {}), 36u);
  // Reads the file from disk without going through the library, so a stray "XXXX" from the refused
  // write would show.
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kDetect);
  EXPECT_EQ(Close(conn_, handle), 0u);
}

TEST_F(RemoteFileTest, OpenWithATicketNeedsTheNodesIdAndACatalog) {
  const uint32_t words[4] = {1, 2, 3, 4};
  const uint32_t files = FileHandles();
  // A non-zero start value makes it visible that a failed open sets the handle to 0.
  uint64_t remote = 7;
  EXPECT_EQ(PrvRemoteOpenFileWithTicket(conn_, PATHCONFIG, words, 13, "ktdetect.ini", &remote),
            104u);
  EXPECT_EQ(remote, 0u);
  // With the id but no catalog in this process the ticket cannot log in.
  SetNodeObjectId(CatalogNodeId());
  remote = 7;
  EXPECT_NE(PrvRemoteOpenFileWithTicket(conn_, PATHCONFIG, words, 13, "ktdetect.ini", &remote), 0u);
  // Put back before the remaining checks, because the 104 above is expected only while no id is
  // set.
  SetNodeObjectId({});
  EXPECT_EQ(remote, 0u);
  EXPECT_EQ(FileHandles(), files);
}

// The library's own client against its own listener: the remote FILE
// handle, the copy from a peer, and the clean-up when the peer goes.
class RemoteSessionTest : public RemoteFileTest {
 protected:
  // EXPECT is used because an ASSERT cannot return from a function that has a value. On failure
  // the caller sees the status reported here and must check for 0 itself.
  static uint64_t Connect() {
    uint64_t conn = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(SvcAllocateConnectionByString(target.c_str(), "Remote file test", 0, &conn), 0u);
    return conn;
  }
  // Returns once the detached release has finished on the client's side. The serving side may
  // still be busy with its own clean-up.
  static void Drop(uint64_t conn) {
    uint64_t work = 0;
    ASSERT_EQ(SvcReleaseConnectionDetached(conn, &work), 0u);
    SvcWaitForWorkToComplete(&work);
  }
};

TEST_F(RemoteSessionTest, AFileHandleOverAConnectionReadsThePeersFile) {
  const uint64_t conn = Connect();
  ASSERT_NE(conn, 0u);
  uint64_t file = 0;
  ASSERT_EQ(SvcOpenFileEx(conn, PATHCONFIG, "ktdetect.ini", 13, &file), 0u);
  char buffer[64] = {};
  // In and out: the buffer's size goes in, the number of bytes read comes back, and only that many
  // are compared.
  uint32_t length = sizeof(buffer);
  ASSERT_EQ(SvcReadFileEx(file, 0, &length, buffer), 0u);
  EXPECT_EQ(std::string(buffer, length), kDetect);
  uint64_t size = 0;
  // The length query is not available on a handle over a connection, so a status of 105 is
  // expected.
  EXPECT_EQ(SvcGetFileLength(file, &size), 105u);
  EXPECT_EQ(SvcCloseFile(file), 0u);
  // A copy whose source is on the peer.
  ASSERT_EQ(SvcCopyFileEx(conn, PATHCONFIG, "ktdetect.ini", 0, PATHTEMP, "copied.ini", 0), 0u);
  // Client and server share one process and one folder tree, so the copy can be checked directly
  // on disk.
  std::ifstream in(LibraryMachine::root() / "C" / "App" / "temp" / "copied.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kDetect);
  // Refusals come back as the open's status.
  EXPECT_EQ(SvcOpenFileEx(conn, PATHCONFIG, "ktconfig.ini", 13, &file), 36u);
  EXPECT_EQ(file, 0u);
  Drop(conn);
}

// The serving side's files: FILE handles owned by a connection.
std::vector<uint64_t> ServedFiles(uint64_t* owner) {
  std::vector<uint64_t> served;
  uint64_t handle = 0;
  while (SvcGetNextResource(HANDLE_TYPE_FILE, &handle) == 0 && handle != 0) {
    uint32_t type = 0;
    uint64_t by = 0;
    if (SvcGetOwner(HANDLE_TYPE_FILE, handle, &type, &by) == 0 && type == HANDLE_TYPE_CONNECTION) {
      served.push_back(handle);
      *owner = by;
    }
  }
  return served;
}

// A session with two files open on its serving side, and their owner.
void OpenTwo(uint64_t* conn, uint64_t* first, uint64_t* second, uint64_t* owner) {
  const std::string target = "127.0.0.1:" + std::to_string(RemoteFileTest::Port());
  ASSERT_EQ(SvcAllocateConnectionByString(target.c_str(), "Remote file test", 0, conn), 0u);
  ASSERT_EQ(SvcOpenFileEx(*conn, PATHCONFIG, "ktdetect.ini", 13, first), 0u);
  ASSERT_EQ(SvcOpenFileEx(*conn, PATHCONFIG, "./ktdetect.ini", 13, second), 0u);
  ASSERT_EQ(ServedFiles(owner).size(), 2u);
}

// The event is raised by hand while the session is still up, so the closing of files is tested
// apart from a real disconnect.
TEST_F(RemoteSessionTest, AGoneServerConnectionHasItsFilesClosed) {
  uint64_t conn = 0, first = 0, second = 0, owner = 0;
  ASSERT_NO_FATAL_FAILURE(OpenTwo(&conn, &first, &second, &owner));
  // A connection of this process to a peer (second argument 1) is not the
  // serving side's.
  _tagVariant data[2] = {};
  SetVariantQword(&data[0], owner);
  data[1].type = VARIANT_U32;
  data[1].value.u32 = 1;
  // The same event is raised twice with the same owner: with 1 both files stay, with 0 both are
  // closed. The checks follow without waiting, so they rely on the handling being done when
  // SvcRaiseEvent returns.
  ASSERT_EQ(SvcRaiseEvent(0x3000F, data), 0u);
  EXPECT_EQ(ServedFiles(&owner).size(), 2u);
  data[1].value.u32 = 0;
  ASSERT_EQ(SvcRaiseEvent(0x3000F, data), 0u);
  EXPECT_TRUE(ServedFiles(&owner).empty());
  // The peer's handles are gone: its reads fail, its close too.
  char buffer[8];
  uint32_t length = sizeof(buffer);
  EXPECT_NE(SvcReadFileEx(first, 0, &length, buffer), 0u);
  // The closes report failure, yet they must still free the client's records, or TearDown would
  // find FILE handles left over.
  EXPECT_NE(SvcCloseFile(first), 0u);
  EXPECT_NE(SvcCloseFile(second), 0u);
  Drop(conn);
}

TEST_F(RemoteSessionTest, APeerThatDropsItsSessionHasItsFilesClosed) {
  uint64_t conn = 0, first = 0, second = 0, owner = 0;
  ASSERT_NO_FATAL_FAILURE(OpenTwo(&conn, &first, &second, &owner));
  Drop(conn);
  // Drop waits only for the client's release, so the serving side's clean-up has to be polled for.
  EXPECT_TRUE(WaitUntil([&] { return ServedFiles(&owner).empty(); }))
      << "the serving side's files stay open";
  // The client records go with their close, which can no longer reach the
  // peer.
  EXPECT_NE(SvcCloseFile(first), 0u);
  EXPECT_NE(SvcCloseFile(second), 0u);
}

}  // namespace
