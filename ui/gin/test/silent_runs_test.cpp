// The staged ktwingin as a process without a display: silent installs,
// upgrades and removals of the agent's own install script from the staged
// tree into an empty machine, and the runs that end before any window.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sup/test/support/free_port.h"
#include "sup/test/support/shell_output.h"
#include "svc/test/support/host_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kStage = KT_STAGE_DIR;
const char kProduct[] = "C/Program Files/Varnolt/Varnolt Backup Agent";
const int kRunMs = 600000;
// A script that installs nothing.
const char kEmptyScript[] = "[install]\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SilentRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the program takes Qt's offscreen platform itself.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    root_ = fs::temp_directory_path() / ("gin_silent_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "C" / "Windows" / "Temp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The staged program's exit code; its output on a surprise.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    HostProcess run(program, args, root_.string());
    const int code = run.WaitForExit(kRunMs);
    output_ = run.output();
    return code;
  }
  int RunStaged(const std::vector<std::string>& args) {
    return Run(kStage + "/win/x86_64/ktwingin", args);
  }

  // Media of the test's own: the staged program and catalogues, and the
  // install script given (none when empty). The program's path.
  std::string Media(const std::string& script) {
    const fs::path media = root_ / "media";
    fs::remove_all(media);
    fs::create_directories(media / "win" / "x86_64");
    for (const char* file : {"ktwingin", "ktwinsup.so"})
      fs::create_symlink(kStage + "/win/x86_64/" + file, media / "win" / "x86_64" / file);
    fs::create_directories(media / "resource");
    for (const auto& entry : fs::directory_iterator(kStage + "/resource"))
      fs::create_symlink(entry.path(), media / "resource" / entry.path().filename());
    fs::create_directories(media / "config");
    std::ofstream(media / "config" / "ktconfig.ini") << "";
    if (!script.empty()) std::ofstream(media / "config" / "ktinstall.ini") << script;
    return (media / "win" / "x86_64" / "ktwingin").string();
  }

  std::string RootPath() const {
    return ShellOutput("hivexget '" + (root_ / "C/Windows/System32/config/SOFTWARE").string() +
                       "' '\\Varnolt\\Varnolt Backup Agent' RootPath 2>/dev/null || echo '!'");
  }
  fs::path Product() const { return root_ / kProduct; }

  fs::path root_;
  std::string output_;
};

TEST_F(SilentRuns, InstallUpgradeAndRemoveWithoutAWindow) {
  const std::string installed = "C:\\Program Files\\Varnolt\\Varnolt Backup Agent\\win\\x86_64\\\n";
  const struct {
    std::vector<std::string> args;
    const char* rootPath;
  } rows[] = {
      // Options compare without case.
      {{"-SILENT=yes", "-Install=YES"}, installed.c_str()},
      {{"-silent=Yes", "-upgrade=Yes"}, installed.c_str()},
      // Install wins over remove; installed, it upgrades.
      {{"-silent=Yes", "-install=Yes", "-remove=Yes"}, installed.c_str()},
      {{"-silent=Yes", "-remove=Yes"}, "!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    ASSERT_EQ(RunStaged(row.args), 0) << output_;
    EXPECT_EQ(RootPath(), row.rootPath);
    if (row.rootPath != installed.c_str()) continue;
    const std::string config = Read(Product() / "config" / "ktconfig.ini");
    EXPECT_NE(config.find("[installControl]"), std::string::npos) << config;
    EXPECT_NE(config.find("installedVersion=1.0.01-rel"), std::string::npos) << config;
    EXPECT_NE(config.find("buildNumber=1"), std::string::npos) << config;

    const std::string port = std::to_string(FreeLoopbackPort());
    HostProcess agent((Product() / "win" / "x86_64" / "ktwinsvc").string(),
                      {"-configuration.port=" + port}, root_.string());
    ASSERT_TRUE(agent.WaitForText("ktwinsvc: ready on port " + port + ",")) << agent.output();
    HostProcess ping(kStage + "/win/x86_64/ktspeer", {"ping", "127.0.0.1:" + port}, root_.string());
    EXPECT_EQ(ping.WaitForExit(), 0) << ping.output();
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    agent.WaitForExit();
  }
  EXPECT_FALSE(fs::exists(Product()));
}

TEST_F(SilentRuns, FailuresBeforeAnyWindowEndWithTheirCode) {
  // Without the installer's catalogue: 29, the file that does not open.
  const std::string program = Media(kEmptyScript);
  fs::remove(root_ / "media" / "resource" / "ktxxxgin.msg");
  EXPECT_EQ(Run(program, {}), 29) << output_;

  // Without the script even the wizard's run ends by itself: no window
  // waits for an answer.
  EXPECT_NE(Run(Media(""), {}), 0) << output_;
  EXPECT_NE(Run(Media(""), {"-silent=Yes", "-install=Yes"}), 0) << output_;
  // A rule with three fields: 7000, which the host keeps as 88.
  EXPECT_EQ(Run(Media("[install]\nprocess=start,a,b\n"), {"-silent=Yes", "-install=Yes"}), 88)
      << output_;
}

}  // namespace
