// Firewall rules on the machine's rule store: Windows 6.1 rules, and
// Windows 5.2 authorized applications.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/com.h"
#include "platform/firewall.h"

namespace {

using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::Root;
using install_machine::SetupLog;

class FirewallRule : public InstallSuite {
 protected:
  // The rule store and the forced failures live in files under the machine's root. Both are
  // removed before the test body runs, because a rule or failure left by an earlier test would
  // upset the counts below. The error_code overload keeps remove from throwing.
  void SetUp() override {
    InstallSuite::SetUp();
    std::error_code ignored;
    std::filesystem::remove(Root() / "firewall.rules", ignored);
    std::filesystem::remove(Root() / "firewall.ini", ignored);
    platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  }
  // Balances the CoInitializeEx that SetUp made on this thread.
  void TearDown() override { platform::CoUninitialize(); }
};

TEST_F(FirewallRule, CreateRunTwiceLeavesOnePairAndRemoveNone) {
  const std::string create =
      "[install]\nfirewall=Create,Agent,$pathTargetRoot$ktwinsvc$binext$\n"
      "[remove]\nfirewall=remove,Agent\n";
  ASSERT_EQ(RunInstall(create), 0u);
  ASSERT_EQ(RunInstall(create), 0u);
  const std::vector<std::string> rules = platform::FirewallRecords();
  // One create makes an inbound rule (1) and an outbound rule (2), so a second run that simply
  // added again would leave four.
  ASSERT_EQ(rules.size(), 2u);
  for (const char* direction : {"\tDirection=1", "\tDirection=2"})
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
      // The closing tab ends the field, so a longer program name would not match.
      return rule.find("\tApplicationName=C:\\T\\win\\x86_64\\ktwinsvc.exe\t") !=
                 std::string::npos &&
             rule.find(direction) != std::string::npos;
    })) << direction;
  EXPECT_NE(
      Read(SetupLog())
          .find(
              "Adding rule -> Create firewall rule for process: C:\\T\\win\\x86_64\\ktwinsvc.exe"),
      std::string::npos);

  YINS::YInstaller installer;
  installer.Initialize(Script(create));
  // The [remove] rule names no program, which is why the trace expected below ends right after the
  // colon and space.
  installer.StartUninstall("C:\\T");
  EXPECT_EQ(install_machine::Finish(installer), 0u);
  EXPECT_TRUE(platform::FirewallRecords().empty());
  EXPECT_NE(Read(SetupLog()).find("Adding rule -> Delete firewall rule for process: \n"),
            std::string::npos);
}

TEST_F(FirewallRule, BadRulesTable) {
  // A create needs a name and a program, while a remove takes just the name. A wrong field count
  // or an unknown action gives 7000; the last row is well formed and is refused for its path.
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

TEST_F(FirewallRule, FirewallFailuresTable) {
  const struct {
    const char* failures;
    const char* rule;
    uint32_t code;
  } rows[] = {
      // A failing add is traced and leaves no rule; the run goes on.
      {"Add=0x80070005\n", "firewall=create,Agent,C:\\T\\a.exe", 0},
      // Reading the rules for the removal fails aloud (access denied, mapped).
      {"get_Rules=0x80070005\n", "firewall=remove,Agent", 99},
  };
  for (const auto& row : rows) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // row's failure replaces the previous one and is on disk before the run starts.
    std::ofstream(Root() / "firewall.ini") << "[fail]\n" << row.failures;
    EXPECT_EQ(RunInstall(std::string("[install]\n") + row.rule + "\n"), row.code) << row.rule;
    EXPECT_TRUE(platform::FirewallRecords().empty()) << row.rule;
  }
}

class FirewallRuleOn52 : public FirewallRule {
 protected:
  // Runs once before the first test of this suite, so the machine already reports 5.2 when SetUp
  // and the installer look at it.
  static void SetUpTestSuite() { StartMachine("[windows]\nmajor=5\nminor=2\nbuild=3790\n"); }
};

TEST_F(FirewallRuleOn52, OneAuthorizedApplication) {
  const std::string create = "[install]\nfirewall=create,Agent,C:\\T\\ktwinsvc.exe\n";
  ASSERT_EQ(RunInstall(create), 0u);
  ASSERT_EQ(RunInstall(create), 0u);
  // Comparing the whole list proves two things: the second run added no duplicate, and the 5.2
  // entry carries no direction.
  EXPECT_EQ(platform::FirewallRecords(),
            (std::vector<std::string>{
                "application\tName=Agent\tProcessImageFileName=C:\\T\\ktwinsvc.exe\tEnabled=1"}));
}

}  // namespace
