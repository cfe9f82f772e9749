// The staged ktwinsvc as a process: it starts the library in a temporary
// application tree, runs until a console signal, and stops cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 30000;

class HostProcess {
 public:
  // Runs program with args; its standard error is read by the test.
  HostProcess(const std::string& program, std::vector<std::string> args,
              const std::string& machine) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 2);
      setenv("KT_MACHINE", machine.c_str(), 1);
      std::vector<char*> argv;
      std::string name = program;
      argv.push_back(&name[0]);
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    err_ = fds[0];
  }

  ~HostProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }

  // Reads standard error until it holds text or ends; false on time-out or
  // end without the text.
  bool WaitForText(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // Reads to the end of standard error and reaps the process; its exit code,
  // or -1 when it did not end in time or ended by a signal.
  int WaitForExit() {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (ReadSome(deadline)) {
    }
    if (!eof_) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    if (eof_) return false;
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd pfd = {err_, POLLIN, 0};
    if (poll(&pfd, 1, left) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(err_, buffer, sizeof(buffer));
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  std::string output_;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("host_test_" + std::to_string(getpid()));
    fs::create_directories(root_ / "app" / "win" / "x86_64");
    fs::create_directories(root_ / "app" / "log");
    fs::create_directories(root_ / "machine" / "C");
    // The program is linked, not copied, so it finds the staged library.
    program_ = (root_ / "app" / "win" / "x86_64" / "ktwinsvc").string();
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinsvc", program_);
    // Module "sup" is the library beside the program: the same file.
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinsup.so",
                       root_ / "app" / "win" / "x86_64" / "ktwinsup.so");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Machine() const { return (root_ / "machine").string(); }

  std::string TraceText() const {
    std::ifstream in(root_ / "app" / "log" / "kttrace.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Once the process-global logger is open, lines go to the trace file.
  bool WaitForTrace(const std::string& text) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (TraceText().find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  fs::path root_;
  std::string program_;
};

TEST_F(HostTest, RunsUntilTerminatedAndExitsCleanly) {
  // RESOURCE: the shutdown reports blocks and handles left alive.
  HostProcess host(program_, {"-debug.debugOutput=INIT,MODULE,RESOURCE"}, Machine());
  ASSERT_GT(host.pid(), 0);
  // Before the trace file is open, start-up lines reach standard error.
  ASSERT_TRUE(host.WaitForText("Svc: Initializing Basic Services")) << host.output();
  ASSERT_TRUE(WaitForTrace("Svc: ktwinsvc is running")) << TraceText() << host.output();
  EXPECT_TRUE(fs::is_directory(root_ / "app" / "temp"));

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  const std::string trace = TraceText();
  for (const char* line :
       {"YLog: <!---Log opened: ", "Sup: Completed initialization of: Basic Services",
        "Svc: ktwinsvc is stopping", "Svc: Deinitializing Basic Services", "Log closed---!>",
        // The support library's own module and instance.
        "Mod: Driver sup has been loaded", "of driver sup has been started",
        "Sup: Auto detecting profile instances for key sup", "of driver sup has been stopped",
        "of driver sup has been released", "Mod: Driver sup has been unloaded"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  // A clean run leaves nothing unreleased to report.
  EXPECT_EQ(trace.find("Unreleased object"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("was not released"), std::string::npos) << trace;
  EXPECT_EQ(host.output().find("was not released"), std::string::npos) << host.output();
}

TEST_F(HostTest, FailedStartUpExitsWithStatus) {
  HostProcess host(program_, {"-configuration.scrambleKey=bad"}, Machine());
  ASSERT_GT(host.pid(), 0);
  EXPECT_EQ(host.WaitForExit(), 1);
  EXPECT_NE(host.output().find("ktwinsvc: start-up failed with status 36"), std::string::npos)
      << host.output();
}

}  // namespace
