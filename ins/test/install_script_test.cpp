/*
 * Runs small scripts through the installer to pin down how sections are loaded, counted and
 * executed. Start loads [install], follows section= lines into further sections, and then runs the
 * collected rules in order. A script that cannot be loaded throws YError, while a rule that fails
 * during the run shows in the code from Finish; RunInstall returns both as a number. The setup log
 * shows the order, with an Adding line at load time and an Executing line at run time. The last
 * two tests use the rule manager directly, without a run.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ins/directory_rule.h"
#include "ins/file_rule.h"
#include "ins/installer.h"
#include "ins/test/support/install_machine.h"
#include "sup++/test/support/thrown.h"

namespace {

using install_machine::InOrder;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;

class InstallScript : public InstallSuite {};

TEST_F(InstallScript, LoadingTable) {
  // Including S loads [S] and then [S.x86_64], so a loop can close through either. Section names
  // are compared without case: section=a inside [B] leads back to [A]. Empty fields are dropped
  // before fields are counted, so copy,,a, is two fields and too few for a file rule.
  const struct {
    const char* name;
    const char* script;
    uint32_t code;
    uint32_t ruleCount;  // counted rules, when loading succeeds
    std::initializer_list<std::string> logLines;
  } rows[] = {
      {"type matched exactly",
       "[install]\nFile=copy,a,b,c\n",
       7000,
       0,
       {"Unknown rule File copy,a,b,c"}},
      {"Windows type matched exactly",
       "[install]\nRegistry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\X\n",
       7000,
       0,
       {"Unknown rule Registry create,HKEY_LOCAL_MACHINE,SOFTWARE\\X"}},
      {"include before the including line",
       "[install]\ndirectory=create,C:\\T\\first\nsection=S\ndirectory=create,C:\\T\\after\n"
       "[S]\ndirectory=create,C:\\T\\s\n[S.x86_64]\ndirectory=create,C:\\T\\s64\n",
       0,
       4,
       {"Processing section -> install", "Adding rule -> Create path C:\\T\\first",
        "Processing section -> S", "Adding rule -> Create path C:\\T\\s",
        "Adding rule -> Create path C:\\T\\s64", "Adding rule -> Include section S",
        "Adding rule -> Create path C:\\T\\after"}},
      {"self include", "[install]\nsection=install\n", 7000, 0, {"Processing section -> install"}},
      {"include loop through another",
       "[install]\nsection=A\n[A]\nsection=B\n[B]\nsection=a\n",
       7000,
       0,
       {"Processing section -> A", "Processing section -> B"}},
      {"include loop through the processor variant",
       "[install]\nsection=S\n[S.x86_64]\nsection=S\n",
       7000,
       0,
       {"Processing section -> S"}},
      {"empty field dropped",
       "[install]\ndirectory=create,,C:\\T\\d\n",
       0,
       1,
       {"Adding rule -> Create path C:\\T\\d"}},
      {"empty field makes too few", "[install]\nfile=copy,,a,\n", 7000, 0, {}},
      {"loaded twice runs twice",
       "[install]\nsection=S\nsection=S\n[S]\ndirectory=create,C:\\T\\x\n",
       0,
       2,
       {"Adding rule -> Create path C:\\T\\x", "Adding rule -> Include section S",
        "Adding rule -> Create path C:\\T\\x", "Adding rule -> Include section S",
        "Executing rule -> Create path C:\\T\\x", "Executing rule -> Include section S",
        "Executing rule -> Create path C:\\T\\x"}},
      {"process and service rules count",
       "[install]\nprocess=stop,ktins-not-running.exe\nservice=stop,KtInsAbsent\n",
       0,
       2,
       {}},
      {"process rule with three fields", "[install]\nprocess=start,a,b\n", 7000, 0, {}},
      {"service rule with three fields",
       "[install]\nservice=install,a,b\n",
       7000,
       0,
       {"Invalid service rule detected install,a,b"}},
  };
  for (const auto& row : rows) {
    // A fresh installer for the row, because rules and counts stay with an installer across
    // starts.
    YINS::YInstaller installer;
    uint32_t code = 0;
    // Both calls sit in the try block, so a load error is caught whichever of them throws it.
    try {
      installer.Initialize(Script(row.script));
      installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
    } catch (const TQ::YError& error) {
      code = error.GetCcode();
    }
    EXPECT_EQ(code, row.code) << row.name;
    if (code == 0) {
      // Include rules are logged and executed but not counted: including S twice gives two Create
      // path rules and a count of 2.
      EXPECT_EQ(installer.GetMaxCount(), row.ruleCount) << row.name;
      // Lets the run end before the log is read, as the Executing lines are written during it.
      install_machine::Finish(installer);
    }
    EXPECT_TRUE(InOrder(Read(SetupLog()), row.logLines)) << row.name << "\n" << Read(SetupLog());
  }
}

// Sections that include the next: 64 levels load, a 65th is refused.
std::string NestedSections(int depth) {
  // The script has depth + 1 levels, since [install] sits above S1. For depth 3 it reads install,
  // S1, S2, S3, and S3 holds the one directory rule.
  std::string script = "[install]\nsection=S1\n";
  for (int i = 1; i < depth; ++i)
    script += "[S" + std::to_string(i) + "]\nsection=S" + std::to_string(i + 1) + "\n";
  return script + "[S" + std::to_string(depth) + "]\ndirectory=create,C:\\T\\deep\n";
}

TEST_F(InstallScript, NestingIsBounded) {
  // 63 sections below [install] make 64 levels, the most that load; the folder from the deepest
  // one proves the whole chain was followed.
  EXPECT_EQ(RunInstall(NestedSections(63)), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(install_machine::Host("C:\\T\\deep")));
  EXPECT_EQ(RunInstall(NestedSections(64)), 7000u);
  // A very long chain must end in the same error as one that is a single level too deep.
  EXPECT_EQ(RunInstall(NestedSections(5000)), 7000u);
}

TEST_F(InstallScript, CountsAndSecondStartKeepsTheRules) {
  YINS::YInstaller installer;
  ASSERT_EQ(RunInstall(installer,
                       "[install]\nsection=S\ndirectory=create,C:\\T\\b\n"
                       "[S]\ndirectory=create,C:\\T\\a\n"),
            0u);
  EXPECT_EQ(installer.GetMaxCount(), 2u);
  EXPECT_EQ(installer.GetCompletedCount(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(install_machine::Host("C:\\T\\a")));
  // Starting again loads the two rules a second time on top of those already held. Four rules then
  // run, and the completed count goes from 2 to 2 + 4 = 6.
  installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
  EXPECT_EQ(install_machine::Finish(installer), 0u);
  // The first run's rules run again, and the count goes on from there.
  EXPECT_EQ(installer.GetMaxCount(), 4u);
  EXPECT_EQ(installer.GetCompletedCount(), 6u);
}

TEST_F(InstallScript, FailedRuleEndsTheRunUncounted) {
  YINS::YInstaller installer;
  EXPECT_EQ(RunInstall(installer,
                       "[install]\ndirectory=create,C:\\T\\a\n"
                       "service=pause,KtInsAbsent\ndirectory=create,C:\\T\\b\n"),
            7000u);
  // A maximum of 3 shows that service=pause passes loading and fails when it runs. The one
  // completed rule is the first directory; the failing rule is not counted and the third is not
  // started.
  EXPECT_EQ(installer.GetMaxCount(), 3u);
  EXPECT_EQ(installer.GetCompletedCount(), 1u);
  EXPECT_FALSE(std::filesystem::exists(install_machine::Host("C:\\T\\b")));
}

TEST_F(InstallScript, RuleStatesPerClass) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\n"));
  YINS::YInstallRuleManager& manager = installer.GetRuleManager();
  // These rules are built straight on the manager and are not run; they serve as keys for the
  // state lookup.
  YINS::YDirectoryRule one(&manager, "create,C:\\T\\1");
  YINS::YDirectoryRule two(&manager, "create,C:\\T\\2");
  YINS::YFileRule file(&manager, "copy,a,b,c");
  // Asking for a state before one is set throws; there is no empty default.
  EXPECT_EQ(ThrownCode([&] { manager.GetRuleState(&one); }), 64u);
  manager.SetRuleState(&one, TQ::YVariant(uint32_t(7)));
  // A state belongs to the class, not the rule.
  EXPECT_EQ(manager.GetRuleState(&two), TQ::YVariant(uint32_t(7)));
  // The state set through a directory rule does not reach the file rule, which is of another
  // class.
  EXPECT_EQ(ThrownCode([&] { manager.GetRuleState(&file); }), 64u);
}

TEST_F(InstallScript, StatusTexts) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\n"));
  std::vector<std::pair<std::string, double>> reports;
  installer.SetCallback(
      [&](const TQ::YString& text, double percent) { reports.emplace_back(text, percent); });
  YINS::YInstallRuleManager& manager = installer.GetRuleManager();
  // The status text rounds the percentage up, so 37.2 reads 38%, and NO_PERCENT leaves the
  // brackets out.
  const struct {
    double percent;
    const char* status;
  } rows[] = {
      {37.2, "Copying (38%)"},
      {100.0, "Copying (100%)"},
      {0.0, "Copying (0%)"},
      {YINS::YInstallRuleManagerBase::NO_PERCENT, "Copying"},
  };
  for (const auto& row : rows) {
    manager.SetCurrentRuleStatus("Copying", row.percent);
    EXPECT_EQ(installer.GetStatus(), row.status) << row.percent;
  }
  manager.SetCurrentRuleStatus("Plain");
  EXPECT_EQ(installer.GetStatus(), "Plain");
  // Four rows and the Plain call make five reports. The callback gets the unrounded 37.2, and the
  // call without a percentage passes NO_PERCENT, which is 4294967295.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].second, 37.2);
  EXPECT_EQ(reports[4], std::make_pair(std::string("Plain"), 4294967295.0));
}

}  // namespace
