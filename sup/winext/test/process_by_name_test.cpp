// Processes found by image name (whole names only), in a session or any,
// ended one by one; privileges and the machine's restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "sup/core/global_data.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_process.h"
#include "sup/winext/win_ext_service.h"
#include "support/trace_capture.h"

namespace fs = std::filesystem;

namespace {

// Copies of sleep under a name no other process has; every process started
// is ended and its handle closed at the end.
class ProcessByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt_by_name_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("KT_MACHINE", dir_.c_str(), 1);
    platform::ReloadMachine();
    name_ = "ktnap" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", dir_ / name_);
  }
  void TearDown() override {
    for (HANDLE p : started_) {
      platform::TerminateProcess(p, 0);
      platform::WaitForProcess(p, INFINITE);
      platform::CloseProcess(p);
    }
    unsetenv("KT_MACHINE");
    platform::ReloadMachine();
    fs::remove_all(dir_);
  }
  // Starts the copy (through setsid: in a session of its own).
  uint32_t Start(bool ownSession = false) {
    std::string line = (ownSession ? "setsid " : "") + (dir_ / name_).string() + " 60";
    uint32_t pid = 0;
    HANDLE p = platform::CreateProcess(line, &pid);
    EXPECT_NE(p, nullptr) << line;
    if (p) started_.push_back(p);
    return pid;
  }
  // setsid makes the session and then becomes the program; wait (bounded)
  // until both have happened.
  bool WaitUntilRunning(uint32_t pid, uint32_t session) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (getsid(static_cast<pid_t>(pid)) == static_cast<pid_t>(session) &&
          fs::read_symlink(exe, error).filename() == name_)
        return true;
      std::this_thread::yield();
    }
    return false;
  }

  fs::path dir_;
  std::string name_;
  std::vector<HANDLE> started_;
};

TEST_F(ProcessByNameTest, WholeImageNamesMatchWithoutCase) {
  const uint32_t pid = Start();
  std::string upper = name_;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct Row {
    std::string name;
    uint32_t found;
  };
  const Row rows[] = {
      {name_, 1},
      {upper, 1},
      {name_ + ".exe", 1},
      {upper + ".EXE", 1},
      {name_.substr(0, name_.size() - 1), 0},  // a prefix is not the name
      {name_ + "0", 0},
      {name_ + ".ex", 0},
      {"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t found = 0;
    EXPECT_EQ(SvcExtFindProcessByName(row.name.c_str(), 0, &found), row.found);
    if (row.found) EXPECT_EQ(found, pid);
  }
  EXPECT_EQ(SvcExtFindProcessByName(nullptr, 0, nullptr), 0u);
}

TEST_F(ProcessByNameTest, TheCallingProcessIsNeverFound) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string image = fs::path(self).filename().string();
  uint32_t pid = 0;
  // Another instance of this program may run; this one is never the answer.
  if (SvcExtFindProcessByName(image.c_str(), 0, &pid)) EXPECT_NE(pid, uint32_t(getpid()));
}

TEST_F(ProcessByNameTest, ASessionLimitsTheSearch) {
  uint32_t own = 0;
  ASSERT_TRUE(platform::CurrentSessionId(&own));
  const uint32_t pid = Start(true);
  ASSERT_TRUE(WaitUntilRunning(pid, pid)) << "setsid did not make a session";

  EXPECT_EQ(SvcExtFindProcessByName(name_.c_str(), own, nullptr), 0u);
  uint32_t found = 0;
  EXPECT_EQ(SvcExtFindProcessByName(name_.c_str(), pid, &found), 1u);
  EXPECT_EQ(found, pid);
  EXPECT_EQ(SvcIsProcessRunning(name_.c_str(), 0), 1u);
  EXPECT_EQ(SvcIsProcessRunning(name_.c_str(), 1), 0u) << "not in our session";

  Start();
  EXPECT_EQ(SvcIsProcessRunning(name_.c_str(), 1), 1u);
}

TEST_F(ProcessByNameTest, KillEndsEveryProcessOfTheName) {
  Start();
  Start();
  const uint32_t alone = Start(true);
  ASSERT_TRUE(WaitUntilRunning(alone, alone));
  EXPECT_EQ(SvcKillProcess(name_.c_str(), 1000), 0u);
  EXPECT_EQ(SvcIsProcessRunning(name_.c_str(), 0), 0u);
  // Every one has ended.
  for (HANDLE p : started_) EXPECT_EQ(platform::WaitForProcess(p, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(SvcKillProcess(name_.c_str(), 0), 0u) << "none left is no failure";
}

TEST_F(ProcessByNameTest, TerminatingAMissingProcessIsTracedAndMapped) {
  TraceCapture trace({CRITICAL});
  // Ids above the kernel's limit never name a process.
  EXPECT_EQ(SvcExtTerminateProcess(0x7FFFFFF0, 0), 122u);
  EXPECT_TRUE(trace.Contains("Sup: Failed to open process with SYNC/PROCESS_TERMINATE rights 87"));
}

TEST(Privileges, KnownNamesAreEnabledOthersGive97) {
  _tagSYSGLB* g = SvcGetGlobalDataEx();
  const uint32_t savedType = g->osType;
  g->osType = 2;
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeBackupPrivilege", SE_PRIVILEGE_ENABLED), 0u);
  EXPECT_EQ(SvcExtAdjustPrivilege(u"sedebugprivilege", 0), 0u);
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeNoSuchPrivilege", SE_PRIVILEGE_ENABLED), 97u);
  EXPECT_EQ(SvcExtAdjustPrivilege(nullptr, SE_PRIVILEGE_ENABLED), 97u);
  // Windows 9x has no privileges: nothing to do.
  g->osType = 5;
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeNoSuchPrivilege", SE_PRIVILEGE_ENABLED), 0u);
  g->osType = savedType;
}

TEST_F(ProcessByNameTest, RebootIsRecordedForTheMachineNotDone) {
  EXPECT_TRUE(platform::ShutdownRequests().empty());
  EXPECT_EQ(SvcRebootMachine(), 0u);
  EXPECT_EQ(SvcExtShutdown(platform::EWX_SHUTDOWN | platform::EWX_FORCE), 0u);
  EXPECT_EQ(platform::ShutdownRequests(), (std::vector<uint32_t>{2, 5}));
}

}  // namespace
