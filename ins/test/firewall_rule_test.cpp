// Firewall rules and the application firewall functions under them, on the
// machine's rule store: Windows 6.1 rules, and Windows 5.2 authorized
// applications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/com.h"
#include "platform/firewall.h"
#include "sup++/win/firewall_rules.h"
#include "sup/test/support/trace_capture.h"

namespace {

using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::Root;
using install_machine::SetupLog;

class FirewallRule : public InstallSuite {
 protected:
  void SetUp() override {
    InstallSuite::SetUp();
    std::error_code ignored;
    std::filesystem::remove(Root() / "firewall.rules", ignored);
    std::filesystem::remove(Root() / "firewall.ini", ignored);
    platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  }
  void TearDown() override { platform::CoUninitialize(); }
};

const char kInbound[] =
    "rule\tName=Agent\tDescription=Agent: lets the backup server reach the agent on TCP port "
    "5120\tApplicationName=C:\\T\\win\\x86_64\\ktwinsvc.exe\tProtocol=6\tLocalPorts=5120\t"
    "Grouping=Varnolt Backup Agent\tProfiles=2147483647\tAction=1\tEnabled=1\tDirection=1";
const char kOutbound[] =
    "rule\tName=Agent\tDescription=Agent: lets the backup server reach the agent\t"
    "ApplicationName=C:\\T\\win\\x86_64\\ktwinsvc.exe\tProtocol=6\t"
    "Grouping=Varnolt Backup Agent\tProfiles=2147483647\tAction=1\tEnabled=1\tDirection=2";

TEST_F(FirewallRule, CreateRunTwiceLeavesOnePairAndRemoveNone) {
  const std::string create =
      "[install]\nfirewall=Create,Agent,$pathTargetRoot$ktwinsvc$binext$\n"
      "[remove]\nfirewall=remove,Agent\n";
  ASSERT_EQ(RunInstall(create), 0u);
  ASSERT_EQ(RunInstall(create), 0u);
  EXPECT_EQ(platform::FirewallRecords(), (std::vector<std::string>{kInbound, kOutbound}));
  EXPECT_NE(
      Read(SetupLog())
          .find(
              "Adding rule -> Create firewall rule for process: C:\\T\\win\\x86_64\\ktwinsvc.exe"),
      std::string::npos);

  YINS::YInstaller installer;
  installer.Initialize(Script(create));
  installer.StartUninstall("C:\\T");
  EXPECT_EQ(install_machine::Finish(installer), 0u);
  EXPECT_TRUE(platform::FirewallRecords().empty());
  EXPECT_NE(Read(SetupLog()).find("Adding rule -> Delete firewall rule for process: \n"),
            std::string::npos);
}

TEST_F(FirewallRule, BadRulesTable) {
  const struct {
    const char* rule;
    uint32_t code;
  } rows[] = {
      {"firewall=create", 7000},
      {"firewall=create,Agent", 7000},
      {"firewall=remove,Agent,C:\\T\\a.exe", 7000},
      {"firewall=open,Agent", 7000},
      // Only a program of the run's target goes through.
      {"firewall=create,Agent,C:\\Windows\\System32\\cmd.exe", 36},
  };
  for (const auto& row : rows)
    EXPECT_EQ(RunInstall(std::string("[install]\n") + row.rule + "\n"), row.code) << row.rule;
  EXPECT_TRUE(platform::FirewallRecords().empty());
}

TEST_F(FirewallRule, FunctionsAddPairsAndRemoveEveryRuleOfTheName) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\T\\win\\x86_64\\ktwinsvc.exe", "Agent");
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\T\\win\\x86_64\\ktwinsvc.exe", "Agent");
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\Other\\other.exe", "Other");
  EXPECT_EQ(platform::FirewallRecords().size(), 6u);
  TQ::YWinUtil::RemoveApplicationFirewallRule("agent");
  const std::vector<std::string> left = platform::FirewallRecords();
  ASSERT_EQ(left.size(), 2u);
  for (const std::string& record : left) EXPECT_NE(record.find("Name=Other\t"), std::string::npos);
  // A name without rules changes nothing.
  TQ::YWinUtil::RemoveApplicationFirewallRule("Agent");
  EXPECT_EQ(platform::FirewallRecords(), left);
}

TEST_F(FirewallRule, FailingInboundAddLeavesNoRule) {
  std::ofstream(Root() / "firewall.ini") << "[fail]\nAdd=0x80070005\n";
  TraceCapture trace({CRITICAL});
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\T\\a.exe", "Agent");
  EXPECT_TRUE(platform::FirewallRecords().empty());
  EXPECT_TRUE(trace.Contains("AddApplicationFirewallRule_V6"));
  EXPECT_EQ(RunInstall("[install]\nfirewall=create,Agent,C:\\T\\a.exe\n"), 0u);
  EXPECT_TRUE(platform::FirewallRecords().empty());

  // Reading the rules for a removal fails aloud.
  std::ofstream(Root() / "firewall.ini") << "[fail]\nget_Rules=0x80070005\n";
  EXPECT_EQ(RunInstall("[install]\nfirewall=remove,Agent\n"), 99u) << "access denied, mapped";
}

class FirewallRuleOn52 : public FirewallRule {
 protected:
  static void SetUpTestSuite() { StartMachine("[windows]\nmajor=5\nminor=2\nbuild=3790\n"); }
};

TEST_F(FirewallRuleOn52, OneAuthorizedApplication) {
  const std::string create = "[install]\nfirewall=create,Agent,C:\\T\\ktwinsvc.exe\n";
  ASSERT_EQ(RunInstall(create), 0u);
  ASSERT_EQ(RunInstall(create), 0u);
  EXPECT_EQ(platform::FirewallRecords(),
            (std::vector<std::string>{
                "application\tName=Agent\tProcessImageFileName=C:\\T\\ktwinsvc.exe\tEnabled=1"}));
  TQ::YWinUtil::RemoveApplicationFirewallRule("C:\\T\\KTWINSVC.EXE");
  EXPECT_TRUE(platform::FirewallRecords().empty());
}

TEST_F(FirewallRuleOn52, StoppedFirewallServiceChangesNothing) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\T\\ktwinsvc.exe", "Agent");
  std::ofstream(Root() / "firewall.ini") << "[fail]\nget_CurrentProfile=0x800706D9\n";
  TraceCapture trace({CRITICAL});
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\T\\other.exe", "Other");
  TQ::YWinUtil::RemoveApplicationFirewallRule("C:\\T\\ktwinsvc.exe");
  EXPECT_EQ(platform::FirewallRecords().size(), 1u);
  int stopped = 0;
  for (const std::string& text : trace.Texts())
    if (text.find("Windows Firewall service not running") != std::string::npos) ++stopped;
  EXPECT_EQ(stopped, 2);
  // Any other failure is thrown.
  std::ofstream(Root() / "firewall.ini") << "[fail]\nget_CurrentProfile=0x80070005\n";
  EXPECT_EQ(RunInstall("[install]\nfirewall=remove,Agent\n"), 99u) << "access denied, mapped";
}

}  // namespace
