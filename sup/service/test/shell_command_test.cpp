// Shell commands run on the work pool, and the support commands 16-21 that
// start and follow them for a peer, served in process with the scripted
// catalog answering the ticket login.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/win_path.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/file/test/ticket_suite.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/osd/osd_process.h"
#include "sup/service/service_registry.h"
#include "sup/service/shell_commands.h"
#include "sup/service/support_commands.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"

namespace {

namespace fs = std::filesystem;

// The four ticket words that Start sends unless a test passes others.
const uint32_t kWords[4] = {0x11111111, 0x22222222, 5, 6};
// Ten minutes in milliseconds, far beyond the 30 seconds of WaitFor, so a command started with it
// never ends by its wait time while a test is watching.
constexpr uint32_t kForever = 600000;

uint32_t ShellHandles() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_SHELL_COMMAND, &count);
  return count;
}

// Bounded: a run that never ends fails the test.
bool WaitFor(const std::function<bool()>& done) {
  return runtime_fixture::WaitUntil(done, std::chrono::seconds(30));
}

class ShellCommandTest : public TicketSuite {
 protected:
  // The copy of sleep carries the process id in its name, so finding or killing by that name does
  // not touch another sleep on the machine. The handle baseline is taken after the base set-up, so
  // handles opened there are not counted as leaks.
  void SetUp() override {
    TicketSuite::SetUp();
    sleeper_ = "ktsh" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", temp_ / sleeper_, fs::copy_options::overwrite_existing);
    handles_ = ShellHandles();
  }
  // Kills the sleeper first, because a detached one outlives its handle. The count is compared
  // before the base class tears down its own part.
  void TearDown() override {
    SvcKillProcess(sleeper_.c_str(), 0);
    EXPECT_EQ(ShellHandles(), handles_) << "shell-command handles left";
    TicketSuite::TearDown();
  }

  std::string Windows(const fs::path& host) { return platform::ToWindowsPath(host.string()); }
  // The path is quoted so that a space in the temporary directory does not split it. The sleeper
  // ends by itself after 30 seconds.
  std::string Sleeper() { return "\"" + Windows(temp_ / sleeper_) + "\" 30"; }
  bool SleeperRuns() { return SvcExtFindProcessByName(sleeper_.c_str(), 0, nullptr) == 1; }
  // The file appears only if the command really ran, so a test can prove a refusal by its absence.
  std::string Touch(const char* name) { return "touch \"" + (temp_ / name).string() + "\""; }

  // Waits for the run to end; its status.
  static uint32_t Completion(uint64_t handle) {
    // Returns the status of the last poll, which for an ended run is the status of the run itself,
    // such as SVC_PROCESS_WAIT_ENDED after a kill. On a timeout the expectation fails but the test
    // continues with that last status.
    uint32_t completed = 0, status = 0;
    EXPECT_TRUE(WaitFor([&] {
      status = SvcHasShellCommandCompleted(handle, &completed);
      return completed != 0;
    }));
    return status;
  }

  // Command 16 as a peer sends it, on conn.
  uint32_t Start(uint64_t conn, const std::string& line, uint32_t waitMs, bool detach,
                 uint64_t* handle, const uint32_t* words = kWords) {
    return PrvRemoteStartShellCommand(conn, words, 0, line.c_str(), waitMs, 0, detach, handle);
  }

  std::string sleeper_;
  uint32_t handles_ = 0;
};

TEST_F(ShellCommandTest, RunsKeepTheirStatusAndExitCode) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateShellCommand(0, "sh -c \"exit 3\"", kForever, 0, 0, &handle), SVC_OK);
  ASSERT_NE(handle, 0u);
  // The program's exit code does not affect the run's status: a run that exits with 3 still ends
  // with SVC_OK.
  EXPECT_EQ(Completion(handle), SVC_OK);
  uint32_t code = 0;
  EXPECT_EQ(SvcGetShellCommandReturnCode(handle, &code), SVC_OK);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(SvcReleaseShellCommand(handle), SVC_OK);

  // Wait time 0: the process starts, its exit code is never collected.
  ASSERT_EQ(SvcAllocateShellCommand(0, "sh -c \"exit 3\"", 0, 0, 0, &handle), SVC_OK);
  EXPECT_EQ(Completion(handle), SVC_OK);
  // Set to a value the call should not return, so the 0 read below proves that the call wrote it.
  code = 9;
  EXPECT_EQ(SvcGetShellCommandReturnCode(handle, &code), SVC_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(SvcReleaseShellCommand(handle), SVC_OK);
  EXPECT_NE(SvcReleaseShellCommand(handle), SVC_OK) << "a second release fails on the pin";
}

TEST_F(ShellCommandTest, KillAndAnExpiredWaitStopTheProcessWith171) {
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "kill" : "wait time ran out");
    uint64_t handle = 0;
    ASSERT_EQ(SvcAllocateShellCommand(0, Sleeper().c_str(), kill ? kForever : 300, 0, 0, &handle),
              SVC_OK);
    // The process must be seen before it is stopped, or its later absence would prove nothing. In
    // the second pass it lives only about 300 ms, so the polling has to catch it within that time.
    ASSERT_TRUE(WaitFor([&] { return SleeperRuns(); }));
    uint32_t code = 0;
    if (kill) {
      EXPECT_EQ(SvcGetShellCommandReturnCode(handle, &code), SVC_SHELL_NOT_COMPLETED);
      EXPECT_EQ(SvcKillShellCommand(handle), SVC_OK);
    }
    EXPECT_EQ(Completion(handle), SVC_PROCESS_WAIT_ENDED);
    // Checked without waiting: the process must already be gone when completion is reported.
    EXPECT_FALSE(SleeperRuns());
    EXPECT_EQ(SvcReleaseShellCommand(handle), SVC_OK);
  }
}

TEST_F(ShellCommandTest, ReleaseAndShutdownEndRunningCommands) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateShellCommand(0, Sleeper().c_str(), kForever, 0, 0, &handle), SVC_OK);
  ASSERT_TRUE(WaitFor([&] { return SleeperRuns(); }));
  // Release alone has to stop the process before it returns, since the next line does not wait.
  EXPECT_EQ(SvcReleaseShellCommand(handle), SVC_OK);
  EXPECT_FALSE(SleeperRuns());

  ASSERT_EQ(SvcAllocateShellCommand(0, Sleeper().c_str(), kForever, 0, 0, &handle), SVC_OK);
  ASSERT_TRUE(WaitFor([&] { return SleeperRuns(); }));
  // Shutdown both stops the process and releases the handle, so this test makes no release call
  // for it.
  EXPECT_EQ(PrvDeinitShellCommands(), SVC_OK);
  EXPECT_FALSE(SleeperRuns());
  uint32_t completed = 0;
  EXPECT_NE(SvcHasShellCommandCompleted(handle, &completed), SVC_OK) << "released";
}

TEST_F(ShellCommandTest, ADetachedStartLeavesNoRecordOnceItsRunEnded) {
  uint64_t handle = 7;
  ASSERT_EQ(SvcAllocateShellCommand(0, Sleeper().c_str(), kForever, 0, 1, &handle), SVC_OK);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(WaitFor([&] { return SleeperRuns(); }));
  // The record must go while the sleeper is still in its 30 seconds; the next line depends on that
  // order.
  EXPECT_TRUE(WaitFor([&] { return ShellHandles() == handles_; }));
  EXPECT_TRUE(SleeperRuns()) << "detached: nobody stops it";
}

TEST_F(ShellCommandTest, StartsNeedTheNodeIdAndAGoodTicketAndAreTraced) {
  TraceCapture trace({CRITICAL});
  uint64_t handle = 7;
  EXPECT_EQ(Start(conn_, Touch("early"), kForever, false, &handle), SVC_NO_NODE_ID);
  SetNodeObjectId(CatalogNodeId());
  // The line runs as one program, never through a shell.
  ASSERT_EQ(Start(conn_, "echo a;" + Touch("made"), kForever, false, &handle), SVC_OK);
  // The handle given to a peer has to fit in the lower 32 bits.
  EXPECT_EQ(handle >> 32, 0u);
  uint32_t completed = 0;
  EXPECT_TRUE(WaitFor([&] {
    return PrvRemoteHasShellCommandCompleted(conn_, handle, &completed) == SVC_OK && completed;
  }));
  uint32_t code = 9;
  EXPECT_EQ(PrvRemoteGetShellCommandReturnCode(conn_, handle, &code), SVC_OK);
  EXPECT_EQ(code, 0u);
  // echo received "a;touch" and the path as plain arguments, so it exited with 0 and made no file.
  // A shell would have split the line at the semicolon and run touch.
  EXPECT_FALSE(fs::exists(temp_ / "made"));
  EXPECT_TRUE(trace.Contains("started: echo a;touch"));
  EXPECT_EQ(PrvRemoteReleaseShellCommand(conn_, handle), SVC_OK);
  // A 43 last: the catalog's connection is gone after it.
  for (uint32_t refusal : {36u, 43u}) {
    SCOPED_TRACE(refusal);
    // The catalog's answer to the ticket login becomes the status of the start, so the peer sees
    // the same 36 or 43.
    catalog_->Script(DTBCMD_TICKET_LOGIN, {refusal, {}, -1});
    EXPECT_EQ(Start(conn_, Touch("refused"), kForever, false, &handle), refusal);
    catalog_->Clear();
  }
  EXPECT_EQ(ShellHandles(), handles_);
  EXPECT_FALSE(fs::exists(temp_ / "early"));
  EXPECT_FALSE(fs::exists(temp_ / "refused"));
  EXPECT_TRUE(trace.Contains("refused (")) << "refusals are traced";
}

TEST_F(ShellCommandTest, ACommandLineThatRunsOffThePacketStartsNothing) {
  SetNodeObjectId(CatalogNodeId());
  _tagSYSCMD_HDR* packet = nullptr;
  // Leaves exactly 8 bytes for the text, which the 8 characters of "touch xy" fill with no room
  // for a terminator.
  const uint32_t length = offsetof(_tagSVC_SYS_SHELL_START, commandLine) + 8;
  ASSERT_EQ(
      SvcAllocateCommand(conn_, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_SHELL_START, length, &packet),
      SVC_OK);
  _tagSVC_SYS_SHELL_START* start = reinterpret_cast<_tagSVC_SYS_SHELL_START*>(packet);
  std::memcpy(start->ticket, kWords, sizeof(kWords));
  std::memcpy(start->commandLine, "touch xy", 8);  // no NUL within the packet
  EXPECT_EQ(SvcSubmitRequest(conn_, &packet), SVC_BAD_ARGUMENT);
  SvcReleaseCommand(conn_);
  EXPECT_EQ(ShellHandles(), handles_);
}

TEST_F(ShellCommandTest, OnlyTheOwningConnectionNamesItsCommand) {
  SetNodeObjectId(CatalogNodeId());
  uint64_t handle = 7;
  ASSERT_EQ(Start(conn_, Sleeper(), kForever, true, &handle), SVC_OK);
  EXPECT_EQ(handle, 0u) << "a detached start answers handle 0";
  uint32_t word = 0;
  // Handle 0 names no command, so a peer cannot follow, stop or release a run it started detached.
  EXPECT_NE(PrvRemoteHasShellCommandCompleted(conn_, 0, &word), SVC_OK);
  EXPECT_NE(PrvRemoteKillShellCommand(conn_, 0), SVC_OK);
  EXPECT_NE(PrvRemoteReleaseShellCommand(conn_, 0), SVC_OK);
  EXPECT_NE(PrvRemoteGetShellCommandReturnCode(conn_, 0, &word), SVC_OK);
  EXPECT_NE(PrvRemoteDetachShellCommand(conn_, 0), SVC_OK);
  EXPECT_TRUE(WaitFor([&] { return SleeperRuns(); }));
  // Ends the detached sleeper, which shares its process name with the one started next.
  SvcKillProcess(sleeper_.c_str(), 0);

  ASSERT_EQ(Start(conn_, Sleeper(), kForever, false, &handle), SVC_OK);
  uint64_t other = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), SVC_OK);
  // The handle is live but belongs to conn_, so both calls from the other connection are refused.
  // The kill on conn_ below shows that they left the command usable.
  EXPECT_EQ(PrvRemoteKillShellCommand(other, handle), SVC_BAD_ARGUMENT);
  EXPECT_EQ(PrvRemoteReleaseShellCommand(other, handle), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcReleaseConnection(other), SVC_OK);
  EXPECT_EQ(PrvRemoteKillShellCommand(conn_, handle), SVC_OK);
  EXPECT_TRUE(WaitFor([&] { return !SleeperRuns(); }));
  EXPECT_EQ(PrvRemoteReleaseShellCommand(conn_, handle), SVC_OK);
  // Waits because the record of the detached run goes only once its run has ended, which may be
  // after the kill returns.
  EXPECT_TRUE(WaitFor([&] { return ShellHandles() == handles_; }));
}

}  // namespace
