// Command lines run as processes: how they split into arguments, that no
// shell sees them, exit codes, waits that run out or are cancelled.
#include "sup/osd/osd_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/win_path.h"
#include "sup/config/path_map.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"
#include "support/trace_capture.h"

namespace fs = std::filesystem;

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

// Backslashes before a quote halve, and an odd one left over makes the quote literal. So a\\\"b
// with three backslashes gives one backslash and a plain quote, while a\\"b c" with two gives one
// backslash and a quote that opens, which keeps the space inside the argument. Within quotes, a
// doubled quote stands for one.
const SplitCase kSplitCases[] = {
    {"prog a  b\tc", {"prog", "a", "b", "c"}},
    {"  prog  ", {"prog"}},
    {"", {}},
    {R"("C:\Program Files\x.exe" /q)", {R"(C:\Program Files\x.exe)", "/q"}},
    // The program name knows no escapes; an open quote takes the rest.
    {R"("C:\dir\" arg)", {R"(C:\dir\)", "arg"}},
    {R"("open prog a)", {"open prog a"}},
    {R"(prog "a b" c)", {"prog", "a b", "c"}},
    {R"(prog a"b c"d)", {"prog", "ab cd"}},
    {R"(prog "" x)", {"prog", "", "x"}},
    {R"(prog "a""b")", {"prog", R"(a"b)"}},
    {R"(prog "open arg)", {"prog", "open arg"}},
    // Backslashes are literal unless a quote follows them.
    {R"(prog a\b a\\b a\)", {"prog", R"(a\b)", R"(a\\b)", R"(a\)"}},
    {R"(prog a\"b)", {"prog", R"(a"b)"}},
    {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
    {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
    // Nothing is special to a shell.
    {"prog a;b $HOME `x` >out |y", {"prog", "a;b", "$HOME", "`x`", ">out", "|y"}},
};

TEST(CommandLineSplit, FollowsTheWindowsArgumentRules) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.args);
  }
}

// A temporary directory with copies of host programs under names no other
// process has, reachable as Z:\... paths.
class OsdProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kt_osd_process_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The reload must follow the setenv, because it is what makes the platform layer take up the
    // new directory.
    setenv("KT_MACHINE", dir_.c_str(), 1);
    platform::ReloadMachine();
    // The process id in the name keeps lookups and kills by name from touching sleepers of another
    // test run.
    sleeper_ = "ktsleep" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", dir_ / sleeper_);
  }
  // Kills any sleeper a failed test left behind before its directory goes. The variable is cleared
  // before the reload, so that later tests don't work on a removed directory.
  void TearDown() override {
    SvcKillProcess(sleeper_.c_str(), 0);
    unsetenv("KT_MACHINE");
    platform::ReloadMachine();
    fs::remove_all(dir_);
  }
  std::string Windows(const fs::path& host) { return platform::ToWindowsPath(host.string()); }
  // Sleeper(30) gives the quoted Windows path of the copied program, followed by 30. The quotes
  // keep the path one argument whatever the directory is called.
  std::string Sleeper(uint32_t seconds) {
    return "\"" + Windows(dir_ / sleeper_) + "\" " + std::to_string(seconds);
  }

  fs::path dir_;
  std::string sleeper_;
};

using Clock = std::chrono::steady_clock;

// Measured on a steady clock, so a change of the system time can't upset the limits the tests
// check.
uint64_t MsSince(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST_F(OsdProcessTest, ArgumentsReachTheProgramLiterally) {
  const std::string d = dir_.string();
  // Each name holds something a shell would act on: a semicolon, an escaped quote, a space inside
  // quotes, a variable and a redirection. touch creates one file per argument, so the files found
  // afterwards show exactly how the line was split.
  std::string line =
      "touch " + d + "/a;b " + d + "/q\\\"uote \"" + d + "/sp ace\" " + d + "/$HOME " + d + "/x>y";
  // Starts at 99 so that the 0 checked below must have been written by the call.
  uint32_t exitCode = 99;
  ASSERT_EQ(OsdExecuteShellCommand(line.c_str(), 10000, 0, nullptr, nullptr, &exitCode), 0u);
  EXPECT_EQ(exitCode, 0u);
  for (const char* name : {"a;b", "q\"uote", "sp ace", "$HOME", "x>y"})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  // What a shell would have made of the line.
  for (const char* name : {"a", "x", "y", "uote"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
}

TEST_F(OsdProcessTest, ExitCodeIsReportedOrReturned) {
  uint32_t exitCode = 0;
  EXPECT_EQ(OsdExecuteShellCommand("sh -c \"exit 5\"", 10000, 2, nullptr, nullptr, &exitCode), 0u);
  EXPECT_EQ(exitCode, 5u);
  // Without a place for it, the exit code is the result.
  EXPECT_EQ(OsdExecuteShellCommand("sh -c \"exit 5\"", 10000, 2, nullptr, nullptr, nullptr), 5u);
  // "name.exe" runs the host program "name".
  EXPECT_EQ(OsdExecuteShellCommand("SH.EXE -c \"exit 3\"", 10000, 2, nullptr, nullptr, &exitCode),
            0u);
  EXPECT_EQ(exitCode, 3u);
}

TEST_F(OsdProcessTest, ProcessOutlivingItsWaitIsEndedWith171) {
  auto start = Clock::now();
  // Must still be 77 at the end: when the wait runs out, no exit code is stored.
  uint32_t exitCode = 77;
  EXPECT_EQ(OsdExecuteShellCommand(Sleeper(30).c_str(), 1000, 0, nullptr, nullptr, &exitCode),
            171u);
  uint64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 1000u);  // two steps of 500 ms
  EXPECT_LT(elapsed, 30000u) << "ended before the sleeper's own end";
  EXPECT_EQ(exitCode, 77u);
  EXPECT_EQ(SvcExtFindProcessByName(sleeper_.c_str(), 0, nullptr), 0u) << "still running";
}

uint32_t g_cancelCalls = 0;
// Returns whatever number the caller's data points to, so one function serves both cases: non-zero
// cancels the wait, 0 lets it go on. The counter shows how often the wait asked, and each use
// resets it first.
uint32_t CancelAtOnce(void* data) {
  ++g_cancelCalls;
  return *static_cast<uint32_t*>(data);
}

TEST_F(OsdProcessTest, CancelTestStopsTheWaitAfterOneStep) {
  g_cancelCalls = 0;
  uint32_t answer = 1;
  auto start = Clock::now();
  // With an INFINITE wait only the callback can end this. It is asked after the first 500 ms step,
  // hence one call and at least 500 ms, and a cancelled process is ended with the same 171 as one
  // that runs out of time.
  EXPECT_EQ(
      OsdExecuteShellCommand(Sleeper(30).c_str(), INFINITE, 0, CancelAtOnce, &answer, nullptr),
      171u);
  EXPECT_EQ(g_cancelCalls, 1u);
  EXPECT_GE(MsSince(start), 500u);
  EXPECT_EQ(SvcExtFindProcessByName(sleeper_.c_str(), 0, nullptr), 0u);

  // A test that answers 0 lets the process finish.
  g_cancelCalls = 0;
  answer = 0;
  uint32_t exitCode = 9;
  EXPECT_EQ(
      OsdExecuteShellCommand(Sleeper(1).c_str(), INFINITE, 0, CancelAtOnce, &answer, &exitCode),
      0u);
  EXPECT_EQ(exitCode, 0u);
  // Only a lower bound, since the number of steps that fit into the sleeper's one second depends
  // on timing.
  EXPECT_GE(g_cancelCalls, 1u);
}

TEST_F(OsdProcessTest, NoWaitReturnsAtOnce) {
  auto start = Clock::now();
  EXPECT_EQ(OsdExecuteShellCommand(Sleeper(30).c_str(), 0, 0, nullptr, nullptr, nullptr), 0u);
  // Far below the sleeper's 30 seconds, yet generous enough for a busy machine, so only a real
  // wait fails here.
  EXPECT_LT(MsSince(start), 5000u);
  EXPECT_EQ(SvcExtFindProcessByName(sleeper_.c_str(), 0, nullptr), 1u);
  EXPECT_EQ(SvcKillProcess(sleeper_.c_str(), 0), 0u);
  EXPECT_EQ(SvcExtFindProcessByName(sleeper_.c_str(), 0, nullptr), 0u);
}

TEST_F(OsdProcessTest, StartFailuresAreTracedAndMapped) {
  TraceCapture trace({CRITICAL});
  const std::string missing = "kt-no-such-program-" + std::to_string(getpid()) + " x";
  EXPECT_EQ(OsdExecuteShellCommand(missing.c_str(), 1000, 0, nullptr, nullptr, nullptr), 16u);
  // The number in brackets is the system error, 2 for a file that doesn't exist. The trace quotes
  // the whole command line, arguments included.
  EXPECT_TRUE(trace.Contains("Unable to run command " + missing + " (2)"));
  // A directory is no program.
  const std::string folder = "\"" + Windows(dir_) + "\"";
  EXPECT_EQ(OsdExecuteShellCommand(folder.c_str(), 1000, 0, nullptr, nullptr, nullptr), 99u);
  EXPECT_EQ(OsdExecuteShellCommand("", 1000, 0, nullptr, nullptr, nullptr), 122u);
  // Too long a line is refused, never cut into another command.
  const std::string longLine = "touch " + std::string(4100, 'x');
  EXPECT_EQ(OsdExecuteShellCommand(longLine.c_str(), 1000, 0, nullptr, nullptr, nullptr), 96u);
}

TEST_F(OsdProcessTest, PathIndexPutsTheProgramBehindTheDirectory) {
  // The space in the directory matters: the combined path works only if the call puts quotes
  // around directory and program together.
  fs::create_directories(dir_ / "with space");
  fs::copy_file("/bin/sh", dir_ / "with space" / "ktsh");
  const std::string root = Windows(dir_ / "with space");
  char saved[4096];
  // The path map outlives the test, so the old root is kept here and put back at the end, with
  // null standing for an empty one.
  SvcGetPathMap(PATHROOT, sizeof saved, saved);
  ASSERT_EQ(SvcSetPathMap(PATHROOT, root.c_str()), 0u);

  char ran[512];
  uint32_t exitCode = 0;
  EXPECT_EQ(SvcExecuteShellCommandExEx(PATHROOT, "ktsh.exe -c \"exit 7\"", 10000, 1, &exitCode,
                                       nullptr, nullptr, sizeof ran, ran),
            0u);
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(std::string(ran), "\"" + root + "\\ktsh.exe\" -c \"exit 7\"");

  // A quoted program part, and a copy cut to its size.
  char cut[8];
  EXPECT_EQ(SvcExecuteShellCommandExEx(PATHROOT, "\"ktsh\" -c \"exit 0\"", 10000, 1, nullptr,
                                       nullptr, nullptr, sizeof cut, cut),
            0u);
  // The buffer of 8 holds 7 characters and the terminator. The cut affects only this copy, as the
  // command itself still ran and returned 0.
  EXPECT_EQ(std::string(cut), ("\"" + root).substr(0, 7));

  // A null copy buffer of size 0 gives 96, the code of the overlong line, and not the 16 of a
  // program that can't be found.
  EXPECT_EQ(SvcExecuteShellCommandExEx(PATHROOT, "x", 0, 1, nullptr, nullptr, nullptr, 0, nullptr),
            96u);
  SvcSetPathMap(PATHROOT, saved[0] ? saved : nullptr);
}

TEST_F(OsdProcessTest, SimpleFormsWaitWithoutLimitOrNotAtAll) {
  auto start = Clock::now();
  EXPECT_EQ(SvcExecuteShellCommand(Sleeper(30).c_str(), 0), 0u);
  EXPECT_LT(MsSince(start), 5000u);
  EXPECT_EQ(SvcKillProcess(sleeper_.c_str(), 0), 0u);
  // A wait that is not 0 waits for the end.
  EXPECT_EQ(SvcExecuteShellCommandEx("sh -c \"exit 4\"", 1, 0), 4u);
}

}  // namespace
