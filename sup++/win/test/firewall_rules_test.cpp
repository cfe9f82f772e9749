// The application firewall functions on the machine's rule store: rules
// of Windows 6.1, authorized applications of Windows 5.2.
#include "sup++/win/firewall_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/firewall.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

// One library start with the support library's texts, on a machine of the
// Windows version the suite names.
class FirewallFunctions : public ::testing::Test {
 protected:
  // Given to both the start and the deinitialization, so the two always name the same services.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  // The order matters: the Windows version must stand in machine.ini and be reloaded before the
  // library starts, and the texts are loaded into the started library. Taking the root from the
  // current suite's name gives the 6.1 and the 5.2 suite a machine each.
  static void StartMachine(const std::string& windows) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::ofstream(LibraryMachine::root() / "machine.ini") << windows;
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    ASSERT_EQ(LoadStagedCatalogue("xxxsup"), 0u);
  }
  static void SetUpTestSuite() { StartMachine("[windows]\nmajor=6\nminor=1\n"); }
  // Undoes StartMachine in reverse: texts, library, then the machine's directory.
  static void TearDownTestSuite() {
    SvcUnloadMessage(40);
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // The machine lives for the whole suite, so each test first drops the rules and the failure
  // script of the one before. A file that isn't there is no error. COM is initialized here once
  // for each CoUninitialize in TearDown.
  void SetUp() override {
    std::error_code ignored;
    std::filesystem::remove(LibraryMachine::root() / "firewall.rules", ignored);
    std::filesystem::remove(LibraryMachine::root() / "firewall.ini", ignored);
    platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  }
  void TearDown() override { platform::CoUninitialize(); }

  // Each line is a call's name and the result it fails with. Opening the file truncates it, so a
  // second Script replaces the first and calls it no longer names succeed again.
  static void Script(const std::string& failures) {
    std::ofstream(LibraryMachine::root() / "firewall.ini") << "[fail]\n" << failures;
  }
};

// The comparison also fixes the order, inbound first. The inbound record (Direction=1) carries
// LocalPorts=5120 and names the port in its description; the outbound one (Direction=2) has
// neither.
TEST_F(FirewallFunctions, AddMakesAnInboundAndAnOutboundRule) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  EXPECT_EQ(
      platform::FirewallRecords(),
      (std::vector<std::string>{
          "rule\tName=Agent\tDescription=Agent: lets the backup server reach the agent on TCP "
          "port 5120\tApplicationName=C:\\A\\agent.exe\tProtocol=6\tLocalPorts=5120\t"
          "Grouping=Varnolt Backup Agent\tProfiles=2147483647\tAction=1\tEnabled=1\tDirection=1",
          "rule\tName=Agent\tDescription=Agent: lets the backup server reach the agent\t"
          "ApplicationName=C:\\A\\agent.exe\tProtocol=6\tGrouping=Varnolt Backup Agent\t"
          "Profiles=2147483647\tAction=1\tEnabled=1\tDirection=2"}));
}

// Adding doesn't look for an existing rule: three calls, two with the same name and image, give 3
// * 2 = 6 records. Removal ignores case, so "agent" takes the four records of "Agent" and leaves
// the two of "Other".
TEST_F(FirewallFunctions, RemoveTakesEveryRuleOfTheName) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\B\\other.exe", "Other");
  EXPECT_EQ(platform::FirewallRecords().size(), 6u);
  TQ::YWinUtil::RemoveApplicationFirewallRule("agent");
  const std::vector<std::string> left = platform::FirewallRecords();
  ASSERT_EQ(left.size(), 2u);
  // The tab closes the field, so a longer name that only begins with "Other" would not pass.
  for (const std::string& record : left) EXPECT_NE(record.find("Name=Other\t"), std::string::npos);
  // A name without rules changes nothing.
  TQ::YWinUtil::RemoveApplicationFirewallRule("Agent");
  EXPECT_EQ(platform::FirewallRecords(), left);
}

// On 6.1 a failing add is traced and swallowed. A removal throws when the rule collection can't be
// had, but only traces when the Remove call itself fails. In each row the store must end as it was
// before the call.
TEST_F(FirewallFunctions, FailuresTable) {
  const struct {
    const char* failures;
    bool removes;        // the call under test: remove, else add
    uint32_t thrown;     // 0: returns
    const char* traced;  // the function whose failure is traced
  } rows[] = {
      // A failing inbound rule: no rule at all, the outbound one not tried.
      {"Add=0x80004005\n", false, 0, "TQ::YWinUtil::AddApplicationFirewallRule_V6"},
      {"get_Rules=0x80004005\n", false, 0, "TQ::YWinUtil::AddApplicationFirewallRule_V6"},
      {"get_Rules=0x80004005\n", true, 0x80004005,
       "TQ::YWinUtil::RemoveApplicationFirewallRule_V6"},
      {"Remove=0x80004005\n", true, 0, "TQ::YWinUtil::RemoveApplicationFirewallRule_V6"},
  };
  for (const auto& row : rows) {
    // The fixture's SetUp runs once per test, not per row, so it is called by hand to clear the
    // rules and the last row's script. The TearDown at the end of the loop body keeps the COM
    // calls paired.
    SetUp();
    // Must come before Script, or the scripted failure could hit this preparation instead of the
    // call under test.
    if (row.removes) TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
    const std::vector<std::string> before = platform::FirewallRecords();
    Script(row.failures);
    TraceCapture trace({CRITICAL});
    uint32_t thrown = 0;
    try {
      if (row.removes)
        TQ::YWinUtil::RemoveApplicationFirewallRule("Agent");
      else
        TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
    } catch (const TQ::YError& error) {
      // Stays 0 when the call returns, which is what a 0 in the row's thrown column asks for.
      thrown = error.GetOriginalCcode();
    }
    EXPECT_EQ(thrown, row.thrown) << row.failures;
    EXPECT_EQ(platform::FirewallRecords(), before) << row.failures;
    EXPECT_TRUE(trace.Contains(row.traced)) << row.failures;
    TearDown();
  }
}

// Before 6.0: the authorized applications of the current profile.
class FirewallFunctionsOn52 : public FirewallFunctions {
 protected:
  // Hides the base's function of the same name, so this suite starts on 5.2; the teardown is
  // inherited.
  static void SetUpTestSuite() { StartMachine("[windows]\nmajor=5\nminor=2\nbuild=3790\n"); }
};

// Unlike the 6.1 rules, a second add for the same image leaves one record, without port or
// direction. The argument of the removal is compared with the image path, ignoring case: "Agent"
// removes nothing, "C:\A\AGENT.EXE" removes the record.
TEST_F(FirewallFunctionsOn52, OneApplicationPerImageRemovedByItsImage) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  EXPECT_EQ(platform::FirewallRecords(),
            (std::vector<std::string>{
                "application\tName=Agent\tProcessImageFileName=C:\\A\\agent.exe\tEnabled=1"}));
  TQ::YWinUtil::RemoveApplicationFirewallRule("Agent");
  EXPECT_EQ(platform::FirewallRecords().size(), 1u) << "removed by image, not by name";
  TQ::YWinUtil::RemoveApplicationFirewallRule("C:\\A\\AGENT.EXE");
  EXPECT_TRUE(platform::FirewallRecords().empty());
}

// This one result of get_CurrentProfile counts as a stopped service: add and remove both return
// normally and each traces the text once, hence the count of 2.
TEST_F(FirewallFunctionsOn52, StoppedFirewallServiceChangesNothing) {
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\A\\agent.exe", "Agent");
  Script("get_CurrentProfile=0x800706D9\n");
  TraceCapture trace({CRITICAL});
  TQ::YWinUtil::AddApplicationFirewallRule("C:\\B\\other.exe", "Other");
  TQ::YWinUtil::RemoveApplicationFirewallRule("C:\\A\\agent.exe");
  EXPECT_EQ(platform::FirewallRecords().size(), 1u);
  int stopped = 0;
  for (const std::string& text : trace.Texts())
    if (text.find("Windows Firewall service not running") != std::string::npos) ++stopped;
  EXPECT_EQ(stopped, 2);

  // Any other failure is thrown.
  Script("get_CurrentProfile=0x80004005\n");
  EXPECT_EQ(Thrown([] {
              TQ::YWinUtil::RemoveApplicationFirewallRule("C:\\A\\agent.exe");
            }).GetOriginalCcode(),
            0x80004005u);
  // Replaces the script, so get_CurrentProfile works again and only Add fails. Here the failure
  // reaches the caller, where the 6.1 function only traces it.
  Script("Add=0x80004005\n");
  const TQ::YError added =
      Thrown([] { TQ::YWinUtil::AddApplicationFirewallRule("C:\\B\\other.exe", "Other"); });
  EXPECT_EQ(added.GetOriginalCcode(), 0x80004005u);
  EXPECT_STREQ(added.GetFunction(), "TQ::YWinUtil::AddApplicationFirewallRule_V5");
  EXPECT_EQ(added.GetType(), uint32_t{TQ::YERROR_KIND_COM});
  EXPECT_EQ(added.GetMessageMask(), CRITICAL);
  // Still the agent's record from the start of the test: none of the later calls changed the
  // store.
  EXPECT_EQ(platform::FirewallRecords().size(), 1u);
}

}  // namespace
