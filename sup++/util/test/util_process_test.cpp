// Shell commands run without a shell: macros and environment references
// expanded first, exit codes stored or thrown as Win32 errors, the trace
// line; processes ended by image name.
#include "sup++/util/util_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win_path.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/trace.h"
#include "sup/winext/process_helpers.h"

namespace {

namespace fs = std::filesystem;
namespace U = TQ::YUtil;

// Ending processes and expanding macros both need the function layer running, so every test sits
// on the LibrarySuite base.
class UtilProcess : public LibrarySuite {};

TEST_F(UtilProcess, ExitCodeIsStoredWhenAsked) {
  // Starts at a value other than the expected 5, so the check passes only if the call has written
  // the code.
  uint32_t code = 99;
  U::ExecuteShellCommand("sh -c \"exit 5\"", INFINITE, 0, &code);
  EXPECT_EQ(code, 5u);
  // With a null pointer an exit code of 0 has to return normally, since only a non-zero code is
  // thrown.
  U::ExecuteShellCommand("sh -c \"exit 0\"", INFINITE, 0, nullptr);
}

TEST_F(UtilProcess, ExitCodeWithoutAPlaceIsThrownAsWin32Error) {
  // With nowhere to store it, exit code 5 takes the throwing path. The error keeps the raw 5 as
  // its original code, while its status code is a separate number, and the command text travels
  // along as the error's information.
  const TQ::YError error =
      Thrown([] { U::ExecuteShellCommand("sh -c \"exit 5\"", INFINITE, 0, nullptr); });
  EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_WIN32});
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(error.GetCcode(), 99u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "sh -c \"exit 5\"");
}

TEST_F(UtilProcess, EnvironmentReferencesAreExpandedAndTraced) {
  setenv("KT_UTIL_EXIT", "6", 1);
  // The trace line is written at SOFTBUS, so that mask has to be captured before the command runs.
  TraceCapture trace({SOFTBUS});
  uint32_t code = 0;
  U::ExecuteShellCommand("sh -c \"exit %KT_UTIL_EXIT%\"", INFINITE, 0, &code);
  EXPECT_EQ(code, 6u);
  // The line is traced after expansion, so the 6 stands where the reference stood.
  EXPECT_TRUE(trace.Contains("Executing shell command sh -c \"exit 6\""));
  unsetenv("KT_UTIL_EXIT");
  // An unknown reference stays as written: the argument reaches sh
  // literally, and sh's exit with a bad number is not 0.
  U::ExecuteShellCommand("sh -c \"exit %KT_UTIL_NONE%\"", INFINITE, 0, &code);
  EXPECT_NE(code, 0u);
}

TEST_F(UtilProcess, ProgramThatCannotStartThrowsItsStatus) {
  // The run itself fails here, so the error is of the status kind and not the Win32 kind used for
  // exit codes.
  const TQ::YError error =
      Thrown([] { U::ExecuteShellCommand("kt_no_such_program_anywhere", INFINITE, 0, nullptr); });
  EXPECT_EQ(error.GetType(), uint32_t{TQ::YERROR_KIND_STATUS});
  EXPECT_NE(error.GetCcode(), 0u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "kt_no_such_program_anywhere");
}

TEST_F(UtilProcess, KillProcessEndsEveryProcessOfTheName) {
  // The process id makes the image name unique, so the kill cannot hit another sleep process or a
  // parallel run of this test.
  const std::string name = "ktutilsleep" + std::to_string(getpid());
  const fs::path program = LibraryMachine::root() / name;
  fs::copy_file("/bin/sleep", program);
  const std::string line = "\"" + platform::ToWindowsPath(program.string()) + "\" 60";
  // A wait of 0 returns while the program still sleeps, so after the second call two copies of the
  // same image are running.
  U::ExecuteShellCommand(line.c_str(), 0, 0, nullptr);
  U::ExecuteShellCommand(line.c_str(), 0, 0, nullptr);
  // The answer is 1 although two copies were started: it says whether any runs, not how many.
  ASSERT_EQ(SvcIsProcessRunning(name.c_str(), 0), 1u);
  U::KillProcess(name.c_str(), 1);
  // Still finding a process here would mean that the kill had stopped after the first match.
  EXPECT_EQ(SvcIsProcessRunning(name.c_str(), 0), 0u);
  U::KillProcess(name.c_str(), 1);  // none runs: nothing happens
}

}  // namespace
