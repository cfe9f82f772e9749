// ktwinscl as a caller meets it: the staged launcher run in a temporary
// application tree, against a scripted service program that prints its
// arguments and exits with a code it is given, and against the staged
// ktwinsvc itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "svc/test/support/host_process.h"

namespace {

class LauncherTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    app_ = root_ / "app";
    fs::create_directories(app_ / "win" / "x86_64");
    fs::create_symlink(KT_STAGE_DIR "/ktwinscl", app_ / "ktwinscl");
  }

  // The scripted service program: "<count>:<arguments joined by |>", a
  // mark that it ran, and the exit code of the file "code" beside it.
  void ScriptService(int mode = 0755) {
    const fs::path program = app_ / "win" / "x86_64" / "ktwinsvc";
    std::ofstream(program) << "#!/bin/bash\n"
                              "here=$(dirname \"$0\")\n"
                              "touch \"$here/ran\"\n"
                              "IFS='|'; echo \"$#:$*\"\n"
                              "exit $(cat \"$here/code\" 2>/dev/null || echo 0)\n";
    chmod(program.c_str(), static_cast<mode_t>(mode));
  }
  void SetServiceExitCode(int code) { std::ofstream(app_ / "win" / "x86_64" / "code") << code; }
  bool ServiceRan() const { return fs::exists(app_ / "win" / "x86_64" / "ran"); }

  void WriteMachine(const std::string& ini) {
    std::ofstream(root_ / "machine" / "machine.ini") << ini;
  }

  // The Windows form of a path of the tree, as the launcher names it.
  static std::string WindowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }

  // Runs the launcher; its exit code, with its output in *output.
  int Launch(const std::vector<std::string>& args, std::string* output) {
    HostProcess launcher((app_ / "ktwinscl").string(), args, Machine());
    const int code = launcher.WaitForExit();
    *output = launcher.output();
    return code;
  }

  fs::path app_;
};

TEST_F(LauncherTest, ChoosesTheServiceProgramOfTheArchitecture) {
  const std::string x86Path = WindowsPath(app_ / "win" / "x86" / "ktwinsvc.exe");
  const std::string longValue(300, 'q');
  struct Case {
    const char* name;
    std::string machine;
    int exitCode;
    std::string output;
    bool started;
  } cases[] = {
      {"AMD64", "[windows]\narchitecture=AMD64\n", 0, "1:go\n", true},
      {"EM64T", "[windows]\narchitecture=EM64T\n", 0, "1:go\n", true},
      {"lower case", "[windows]\narchitecture=amd64\n", 0, "1:go\n", true},
      {"32-bit view of a 64-bit machine",
       "[windows]\narchitecture=X86\n[environment]\nPROCESSOR_ARCHITEW6432=AMD64\n", 0, "1:go\n",
       true},
      // No x86 build is staged.
      {"X86", "[windows]\narchitecture=X86\n", 2, "Error accessing file " + x86Path + "\n", false},
      {"IA64", "[windows]\narchitecture=ia64\n", 255,
       "Processor architecture IA64 is not supported\n", false},
      {"neither variable", "[windows]\narchitecture=\n", 255,
       "Failed to determine processor architecture\n", false},
      // Read within its buffer: cut to 127 characters, then refused.
      {"300 characters", "[windows]\narchitecture=" + longValue + "\n", 255,
       "Processor architecture " + std::string(127, 'Q') + " is not supported\n", false},
  };
  ScriptService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app_ / "win" / "x86_64" / "ran");
    WriteMachine(c.machine);
    std::string output;
    EXPECT_EQ(Launch({"go"}, &output), c.exitCode);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(ServiceRan(), c.started);
  }
}

TEST_F(LauncherTest, ReturnsTheServiceExitCodeAndPassesItsArguments) {
  ScriptService();
  // 6.1 starts through the shell, 5.2 creates the process directly.
  for (const char* version : {"[windows]\nmajor=6\nminor=1\n", "[windows]\nmajor=5\nminor=2\n"}) {
    SCOPED_TRACE(version);
    WriteMachine(version);
    std::string output;
    // The host keeps exit codes modulo 256.
    for (int code : {0, 7, -3}) {
      SetServiceExitCode(code);
      EXPECT_EQ(Launch({"a"}, &output), code & 0xFF);
    }
    SetServiceExitCode(0);
    struct Args {
      std::vector<std::string> given;
      const char* received;
    } rows[] = {
        {{"a", "", "b"}, "2:a|b\n"},
        {{"", "a"}, "1:a\n"},
        // Joined unquoted, so a blank splits an argument.
        {{"x y"}, "2:x|y\n"},
        {{}, "0:\n"},
    };
    for (const Args& row : rows) {
      EXPECT_EQ(Launch(row.given, &output), 0);
      EXPECT_EQ(output, row.received);
    }
  }
}

TEST_F(LauncherTest, ReportsStartFailures) {
  const std::string target = WindowsPath(app_ / "win" / "x86_64" / "ktwinsvc.exe");
  std::string output;
  // Missing: the status query's error number.
  EXPECT_EQ(Launch({}, &output), 2);
  EXPECT_EQ(output, "Error accessing file " + target + "\n");

  // Present but not runnable.
  ScriptService(0644);
  WriteMachine("[windows]\nmajor=6\nminor=1\n");
  EXPECT_EQ(Launch({}, &output), 5);
  EXPECT_EQ(output, "Error launching, Error [OS:5, Exec:5] '" + target + "'\n");
  WriteMachine("[windows]\nmajor=5\nminor=2\n");
  EXPECT_EQ(Launch({}, &output), 255);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(ServiceRan());
}

TEST_F(LauncherTest, KeepsItsBounds) {
  ScriptService();
  std::string output;
  // 4,095 characters fit; one more is refused before anything starts.
  const std::string half(2047, 'a');
  EXPECT_EQ(Launch({half, half}, &output), 0);
  EXPECT_TRUE(ServiceRan());
  fs::remove(app_ / "win" / "x86_64" / "ran");
  EXPECT_EQ(Launch({half, half + "a"}, &output), 255);
  EXPECT_EQ(output, "Arguments too long\n");
  EXPECT_FALSE(ServiceRan());

  // A "%" in the tree's own path is printed as it is.
  const fs::path odd = root_ / "100%s %d";
  fs::create_directories(odd);
  fs::create_symlink(KT_STAGE_DIR "/ktwinscl", odd / "ktwinscl");
  HostProcess launcher((odd / "ktwinscl").string(), {}, Machine());
  EXPECT_EQ(launcher.WaitForExit(), 2);
  EXPECT_EQ(launcher.output(),
            "Error accessing file " + WindowsPath(odd / "win" / "x86_64" / "ktwinsvc.exe") + "\n");
}

// The first child process of pid, as the kernel lists it.
pid_t ChildOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

TEST_F(LauncherTest, StartsTheStagedServiceFromTheApplicationRoot) {
  fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinsvc", app_ / "win" / "x86_64" / "ktwinsvc");
  fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinsup.so",
                     app_ / "win" / "x86_64" / "ktwinsup.so");
  fs::create_directory_symlink(KT_STAGE_DIR "/resource", app_ / "resource");
  fs::create_directories(app_ / "log");
  const std::string peer = MakeTree("peer", "ktspeer");
  const std::string port = std::to_string(FreeLoopbackPort());
  const std::string ready = "ktwinsvc: ready on port " + port + ",";

  // How the service program ends when run directly and stopped by SIGTERM.
  int directCode = -1;
  {
    HostProcess direct((app_ / "win" / "x86_64" / "ktwinsvc").string(),
                       {"-configuration.port=" + port}, Machine());
    ASSERT_TRUE(direct.WaitForText(ready)) << direct.output();
    ASSERT_EQ(kill(direct.pid(), SIGTERM), 0);
    directCode = direct.WaitForExit();
  }

  HostProcess launcher((app_ / "ktwinscl").string(), {"-configuration.port=" + port}, Machine());
  ASSERT_TRUE(launcher.WaitForText(ready)) << launcher.output();
  HostProcess ping(peer, {"ping", "127.0.0.1:" + port}, Machine());
  EXPECT_EQ(ping.WaitForExit(), 0) << ping.output();
  EXPECT_NE(ping.output().find("ktspeer: ping reply from 127.0.0.1:" + port), std::string::npos)
      << ping.output();

  const pid_t service = ChildOf(launcher.pid());
  ASSERT_GT(service, 0);
  ASSERT_EQ(kill(service, SIGTERM), 0);
  EXPECT_EQ(launcher.WaitForExit(), directCode) << launcher.output();
}

}  // namespace
