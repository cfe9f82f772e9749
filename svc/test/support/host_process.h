// A program of the staged tree run as a separate process, with its
// standard output and error read by the test, and a temporary application
// tree for it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 30000;

class HostProcess {
 public:
  // Runs program with args; its standard output and error are read by the
  // test.
  HostProcess(const std::string& program, std::vector<std::string> args,
              const std::string& machine) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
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
  // or -1 when it did not end within waitMs or ended by a signal.
  int WaitForExit(int waitMs = kWaitMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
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

// Application trees of staged programs in a temporary root, removed at the
// end: each tree links the program and the library, never copies them.
class StagedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid()));
    fs::create_directories(root_ / "machine" / "C");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The path of program in a new tree named tree.
  std::string MakeTree(const std::string& tree, const std::string& program) {
    const fs::path bin = root_ / tree / "win" / "x86_64";
    fs::create_directories(bin);
    fs::create_directories(root_ / tree / "log");
    fs::create_symlink(std::string(KT_STAGE_DIR "/win/x86_64/") + program, bin / program);
    // Module "sup" is the library beside the program: the same file.
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinsup.so", bin / "ktwinsup.so");
    // The message catalogues of the staged tree.
    fs::create_directory_symlink(KT_STAGE_DIR "/resource", root_ / tree / "resource");
    return (bin / program).string();
  }

  std::string Machine() const { return (root_ / "machine").string(); }

  std::string TraceText(const std::string& tree) const {
    std::ifstream in(root_ / tree / "log" / "kttrace.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Once the process-global logger is open, lines go to the trace file.
  bool WaitForTrace(const std::string& tree, const std::string& text) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (TraceText(tree).find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  fs::path root_;
};

}  // namespace
