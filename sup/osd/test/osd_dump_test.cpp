// Dumps of the process: where they go, who may read them, what they hold.
#include "sup/osd/osd_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup/config/path_map.h"
#include "sup/winext/process_helpers.h"
#include "support/trace_capture.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a machine tree of its own and points the log directory into it, so default dumps
// land where the test can read them. The path map outlives a test, hence the saved entry.
class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("KT_MACHINE", dir_.c_str(), 1);
    platform::ReloadMachine();
    // Has to be read before the entry is replaced below, or TearDown would restore the temporary
    // directory.
    SvcGetPathMap(PATHLOG, sizeof savedLog_, savedLog_);
    fs::create_directories(dir_ / "log");
    ASSERT_EQ(SvcSetPathMap(PATHLOG, Windows(dir_ / "log").c_str()), 0u);
  }
  void TearDown() override {
    // An empty saved text means there was no entry to put back, so null is passed in its place.
    SvcSetPathMap(PATHLOG, savedLog_[0] ? savedLog_ : nullptr);
    unsetenv("KT_MACHINE");
    platform::ReloadMachine();
    fs::remove_all(dir_);
  }
  static std::string Windows(const fs::path& p) { return platform::ToWindowsPath(p.string()); }
  static std::string Read(const fs::path& p) {
    std::ifstream file(p);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static mode_t Mode(const fs::path& p) {
    // The check does not stop the helper; a missing file is reported as a failure of the test that
    // asked.
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    // Keeps the permission bits with set-id and sticky, and drops the file type, so the value
    // compares directly with 0600.
    return st.st_mode & 07777;
  }

  fs::path dir_;
  char savedLog_[4096];
};

TEST_F(DumpTest, DefaultDumpGoesToTheLogDirectoryForItsOwnerOnly) {
  TraceCapture trace({CRITICAL});
  ASSERT_EQ(SvcCreateDump(""), 0u);
  // An empty path selects this default name in the directory of the PATHLOG entry.
  const fs::path dump = dir_ / "log" / "kttrace.dmp";
  ASSERT_TRUE(fs::exists(dump));
  EXPECT_EQ(Mode(dump), 0600u);
  const std::string text = Read(dump);
  EXPECT_NE(text.find("Process: " + std::to_string(getpid())), std::string::npos);
  // The dump carries an access violation code although nothing crashed: it was asked for by a
  // plain call.
  EXPECT_NE(text.find("Exception: 0xC0000005"), std::string::npos);
  EXPECT_NE(text.find("\nThreads:\n"), std::string::npos);
  EXPECT_NE(text.find("\nModules:\n"), std::string::npos);
  EXPECT_NE(text.find("ktwinsup.so"), std::string::npos) << "the library is a module";
  EXPECT_NE(text.find("\nStack:\n"), std::string::npos);
  EXPECT_TRUE(trace.Contains("SvcCreateDump called with path = "));

  // A null path is taken like an empty one, and the dump that already lies there does not make the
  // call fail.
  ASSERT_EQ(SvcCreateDump(nullptr), 0u);
  EXPECT_TRUE(fs::exists(dump));
}

TEST_F(DumpTest, ExistingFileIsReplacedAndClosedToOthers) {
  const fs::path dump = dir_ / "mine.dmp";
  // The old content is long and readable by others. Afterwards no run of x may be left, which
  // would betray an overwrite without truncation, and the mode must have been tightened, not
  // inherited.
  std::ofstream(dump) << std::string(100000, 'x');
  fs::permissions(dump, fs::perms(0644));
  TraceCapture trace({CRITICAL});
  ASSERT_EQ(SvcCreateDump(Windows(dump).c_str()), 0u);
  EXPECT_TRUE(trace.Contains("SvcCreateDump called with path = " + Windows(dump)));
  EXPECT_EQ(Mode(dump), 0600u);
  EXPECT_EQ(Read(dump).find("xxxx"), std::string::npos);
}

TEST_F(DumpTest, FailuresAreTracedAndNothingOutsideIsTouched) {
  TraceCapture trace({CRITICAL});
  const fs::path missing = dir_ / "no" / "such" / "dir" / "x.dmp";
  // The parent directories are not created for the dump; their absence is an error with status 16.
  EXPECT_EQ(OsdCreateDump(Windows(missing).c_str()), 16u);
  EXPECT_TRUE(trace.Contains("Error creating dump file"));

  // A link at the dump's place is not followed.
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ / "link.dmp");
  // Following the link would overwrite the target, so the call has to fail and the text "keep" has
  // to survive.
  EXPECT_NE(OsdCreateDump(Windows(dir_ / "link.dmp").c_str()), 0u);
  EXPECT_EQ(Read(target), "keep");

  uint32_t status = 0;
  // With null arguments the function's own return value is 1, and the reason, 36, comes through
  // the status pointer.
  EXPECT_EQ(OsdWriteMiniDump(nullptr, nullptr, &status), 1u);
  EXPECT_EQ(status, 36u);
}

TEST(ErrorDescription, UnknownTextsGiveAnEmptyBuffer) {
  char text[64] = "stale";
  // The function returns the caller's buffer, so the result can be used in an expression. An
  // unknown number empties it, removing the stale text; with no buffer the result is null.
  EXPECT_EQ(SvcGetErrorDescription(0x7FFF, sizeof text, text), text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(SvcGetErrorDescription(1, 0, nullptr), nullptr);
}

}  // namespace
