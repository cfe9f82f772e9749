// The staged ktwinpem as a process on the offscreen platform: the agent it
// hosts, a start without its catalogue, and a failed WinPE start-up that
// leaves the operator a command prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "sup++/core/y_error.h"
#include "support/wizard_machine.h"
#include "svc/test/support/host_process.h"

namespace {

using wizard_test::Slurp;
using wizard_test::WriteRecorder;

// Runs the staged ktwinpem as a child process and judges it from outside, by its exit code, its
// answer to a ping and the files that recording programs leave behind. SetUp prepares the
// machine's drives, the offscreen platform, a PATH that starts with the recorders and a free port,
// all before a test starts the wizard; TearDown restores PATH. Each test builds a program tree
// with WizardTree and starts the wizard from it on that port.
class WizardHostTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path machine = root_ / "machine";
    std::ofstream(machine / "machine.ini") << "[drives]\nC=C\nX=X\n";
    WriteRecorder(root_ / "bin" / "wpeutil", root_ / "wpeutil.log");
    WriteRecorder(root_ / "bin" / "cmd", root_ / "cmd.log");
    savedPath_ = getenv("PATH");
    setenv("PATH", ((root_ / "bin").string() + ":" + savedPath_).c_str(), 1);
    port_ = std::to_string(FreeLoopbackPort());
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KT_TOOL_EXIT");
    StagedTreeTest::TearDown();
  }

  // The wizard's tree: the program, the libraries beside it and, unless
  // left out, each staged catalogue and the banner.
  std::string WizardTree(const std::string& leaveOut = "") {
    const fs::path bin = root_ / "app" / "win" / "x86_64";
    fs::create_directories(bin);
    fs::create_directories(root_ / "app" / "log");
    for (const char* file : {"ktwinpem", "ktwinsup.so", "ktwingui.so"})
      fs::create_symlink(std::string(KT_STAGE_DIR "/win/x86_64/") + file, bin / file);
    const fs::path resource = root_ / "app" / "resource";
    fs::create_directories(resource);
    // The resources are linked one by one so that a single one can be left out; a name that
    // matches no entry leaves the tree whole.
    for (const auto& entry : fs::directory_iterator(KT_STAGE_DIR "/resource"))
      if (entry.path().filename() != leaveOut)
        fs::create_symlink(entry.path(), resource / entry.path().filename());
    return (bin / "ktwinpem").string();
  }

  // Runs a separate ping program to its end and takes exit code 0 as the answer. A failure may
  // only mean that the agent is not up yet, so the caller repeats it.
  bool PingAnswers() {
    const std::string peer = KT_STAGE_DIR "/win/x86_64/ktspeer";
    HostProcess ping(peer, {"ping", "127.0.0.1:" + port_}, Machine());
    return ping.WaitForExit() == 0;
  }

  std::string savedPath_;
  std::string port_;
};

TEST_F(WizardHostTest, ServesAsTheAgentWhileItsWindowShows) {
  HostProcess wizard(WizardTree(), {"-configuration.port=" + port_, "-drDebug"}, Machine());
  ASSERT_GT(wizard.pid(), 0);
  bool answered = false;
  // Waiting for each ping to end paces the attempts without a sleep. With WNOHANG, waitpid returns
  // 0 while the child still runs, so a wizard that ends early stops the test at once.
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    answered = PingAnswers();
    ASSERT_EQ(waitpid(wizard.pid(), nullptr, WNOHANG), 0) << wizard.output();
  }
  EXPECT_TRUE(answered) << wizard.output();
  EXPECT_FALSE(fs::exists(root_ / "wpeutil.log"));  // -drDebug
}

TEST_F(WizardHostTest, WithoutItsCatalogueEndsWith29BeforeAnyWindow) {
  HostProcess wizard(WizardTree("ktxxxpem.msg"), {"-configuration.port=" + port_}, Machine());
  EXPECT_EQ(wizard.WaitForExit(), 29) << wizard.output();
  // The window's start-up never ran.
  EXPECT_FALSE(fs::exists(root_ / "wpeutil.log"));
}

TEST_F(WizardHostTest, FailedNetworkStartEndsOnlyAfterTheOperatorsPrompt) {
  // The prompt at X: records its start and ends when the test lets it.
  const fs::path prompt = root_ / "machine" / "X" / "Windows" / "System32" / "cmd.exe";
  const fs::path promptLog = root_ / "prompt.log";
  const fs::path letGo = root_ / "let-go";
  // Opening a FIFO for reading blocks until someone opens it for writing, so the prompt's script
  // stays at its read until the test writes to this file.
  ASSERT_EQ(mkfifo(letGo.c_str(), 0600), 0);
  fs::create_directories(prompt.parent_path());
  std::ofstream(prompt) << "#!/bin/sh\necho \"started $*\" >> '" << promptLog.string()
                        << "'\nread line < '" << letGo.string() << "'\necho ended >> '"
                        << promptLog.string() << "'\n";
  chmod(prompt.c_str(), 0755);
  // Makes the recorders fail, and with them wpeutil's InitializeNetwork. The prompt's own script
  // does not read the variable.
  setenv("KT_TOOL_EXIT", "1", 1);

  HostProcess wizard(WizardTree(), {"-configuration.port=" + port_}, Machine());
  ASSERT_GT(wizard.pid(), 0);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (Slurp(promptLog).empty() && Clock::now() < deadline) std::this_thread::yield();
  // The space before the line end is what an empty argument list leaves, so this also checks that
  // the prompt got no arguments.
  EXPECT_EQ(Slurp(promptLog), "started \n");
  EXPECT_EQ(Slurp(root_ / "wpeutil.log"), "InitializeNetwork\n");
  // Still waiting for its prompt.
  EXPECT_EQ(waitpid(wizard.pid(), nullptr, WNOHANG), 0);
  std::ofstream(letGo) << "go\n";

  TQ::YError failure(400, 1, TQ::YERROR_KIND_WIN32, 0, "", "", nullptr);
  // An exit status keeps only the low eight bits, so the error's code is cut to them before
  // comparing.
  EXPECT_EQ(wizard.WaitForExit(), static_cast<int>(failure.GetCcode() & 0xFF)) << wizard.output();
  EXPECT_EQ(Slurp(promptLog), "started \nended\n");
}

}  // namespace
