// The agent's own install script, run by the staged ktinsrun from the
// staged tree into an empty machine: install, start the installed agent,
// upgrade over it, remove it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/firewall.h"
#include "platform/machine.h"
#include "platform/service_table.h"
#include "sup/test/support/free_port.h"
#include "sup/test/support/shell_output.h"
#include "svc/test/support/host_process.h"

namespace {

namespace fs = std::filesystem;
using install_machine::Read;

const std::string kStage = KT_STAGE_DIR;
// Relative to the machine's root folder, where drive C: is the folder "C".
const char kProduct[] = "C/Program Files/Varnolt/Varnolt Backup Agent";
// Ten minutes in milliseconds, for each run of ktinsrun.
const int kRunMs = 600000;

class ProjectScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ktinstall_test_" + std::to_string(getpid()));
    // An earlier process with the same id may have left its folder behind, and the test needs an
    // empty machine.
    fs::remove_all(root_);
    fs::create_directories(root_ / "C" / "Windows" / "Temp");
    // This process reads the machine's service table and rule store.
    previousMachine_ = std::getenv("KT_MACHINE") ? std::getenv("KT_MACHINE") : "";
    // The variable has to be set before the reload, which makes the platform layer in this process
    // take up the new root.
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
  }
  void TearDown() override {
    // Empty stands for "was not set", so the variable is removed again rather than set to an empty
    // text.
    if (previousMachine_.empty())
      unsetenv("KT_MACHINE");
    else
      setenv("KT_MACHINE", previousMachine_.c_str(), 1);
    platform::ReloadMachine();
    // With an error code the removal cannot throw out of the teardown when a file is still held.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // ktinsrun's exit code; its output on failure.
  int Ktinsrun(const std::string& mode) {
    HostProcess run(kStage + "/win/x86_64/ktinsrun", {kStage + "/config/ktinstall.ini", mode},
                    root_.string());
    const int code = run.WaitForExit(kRunMs);
    // Records the failure with the program's output. The caller's own assertion on the returned
    // code is what stops the test.
    EXPECT_EQ(code, 0) << mode << "\n" << run.output();
    return code;
  }
  fs::path Product() const { return root_ / kProduct; }
  bool Diff(const fs::path& a, const fs::path& b) const {
    // diff exits with 0 only when the trees are equal. Its listing goes to stderr so that it shows
    // in the test's output, and the quotes are needed for the spaces in the product path.
    return system(("diff -r '" + a.string() + "' '" + b.string() + "' >&2").c_str()) == 0;
  }
  std::string RootPath() const {
    // A missing key or value makes hivexget fail, and the fallback then yields "!" and a line end.
    // That is what the check after the removal expects.
    return ShellOutput("hivexget '" + (root_ / "C/Windows/System32/config/SOFTWARE").string() +
                       "' '\\Varnolt\\Varnolt Backup Agent' RootPath 2>/dev/null || echo '!'");
  }
  // The agent's services of the table, with their program paths.
  std::vector<std::string> AgentServices() const {
    std::vector<std::string> services;
    HANDLE manager = nullptr, service = nullptr;
    platform::OpenServiceManager("", &manager);
    // A service that cannot be opened leaves the list empty, so comparing the list checks both
    // that the service exists and which program it runs.
    if (platform::OpenService(manager, "ktagent", &service) == 0) {
      platform::ServiceConfig config;
      platform::QueryServiceConfig(service, &config);
      services.push_back(config.binaryPath);
      platform::CloseServiceHandle(service);
    }
    platform::CloseServiceHandle(manager);
    return services;
  }

  fs::path root_;
  std::string previousMachine_;
};

TEST_F(ProjectScript, InstallsRunsUpgradesAndRemovesTheAgent) {
  ASSERT_EQ(Ktinsrun("install"), 0);
  EXPECT_TRUE(Diff(kStage + "/win/x86_64", Product() / "win" / "x86_64"));
  EXPECT_TRUE(Diff(kStage + "/resource", Product() / "resource"));
  // The configuration only gains the installed version.
  std::string config = Read(Product() / "config" / "ktconfig.ini");
  // Both texts lose their carriage returns before the comparison, so line ends do not count as a
  // difference.
  config.erase(std::remove(config.begin(), config.end(), '\r'), config.end());
  const std::string record = "\n[installControl]\nbuildNumber=1\ninstalledVersion=1.0.01-rel\n";
  // The record must be there as one block with exactly these values. Once it is cut out, the rest
  // has to equal the staged file, which proves that nothing else was changed.
  const size_t at = config.find(record);
  ASSERT_NE(at, std::string::npos) << config;
  config.erase(at, record.size());
  std::string staged = Read(kStage + "/config/ktconfig.ini");
  staged.erase(std::remove(staged.begin(), staged.end(), '\r'), staged.end());
  EXPECT_EQ(config, staged);
  EXPECT_EQ(RootPath(), "C:\\Program Files\\Varnolt\\Varnolt Backup Agent\\win\\x86_64\\\n");
  const std::vector<std::string> agent = {
      "\"C:\\Program Files\\Varnolt\\Varnolt Backup Agent\\win\\x86_64\\ktwinsvc.exe\""};
  EXPECT_EQ(AgentServices(), agent);
  EXPECT_EQ(platform::FirewallRecords().size(), 2u);

  {
    // A free port keeps the agent clear of whatever else listens on the host.
    const std::string port = std::to_string(FreeLoopbackPort());
    HostProcess agentProcess((Product() / "win" / "x86_64" / "ktwinsvc").string(),
                             {"-configuration.port=" + port}, root_.string());
    // The ping may only go out once the agent reports that it is ready, or it could fail for being
    // early.
    ASSERT_TRUE(agentProcess.WaitForText("ktwinsvc: ready on port " + port + ","))
        << agentProcess.output();
    HostProcess ping(kStage + "/win/x86_64/ktspeer", {"ping", "127.0.0.1:" + port}, root_.string());
    EXPECT_EQ(ping.WaitForExit(), 0) << ping.output();
    // The agent is ended and waited for before the next install, so the upgrade does not replace
    // files of a running program.
    ASSERT_EQ(kill(agentProcess.pid(), SIGTERM), 0);
    agentProcess.WaitForExit();
  }

  // Installed: the second run upgrades the installed copy in place.
  ASSERT_EQ(Ktinsrun("install"), 0);
  EXPECT_EQ(AgentServices(), agent);
  // Still two: the upgrade must not add a second set of rules beside the first.
  EXPECT_EQ(platform::FirewallRecords().size(), 2u);

  ASSERT_EQ(Ktinsrun("remove"), 0);
  EXPECT_FALSE(fs::exists(Product()));
  // The product key's value must be gone as well, not just the files.
  EXPECT_EQ(RootPath(), "!\n");
  EXPECT_TRUE(AgentServices().empty());
  EXPECT_TRUE(platform::FirewallRecords().empty());
}

}  // namespace
