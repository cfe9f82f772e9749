// The PowerShell runner over the engine stand-in: what a pipeline sends
// (read back from "powershell.calls"), local and remote runspaces with
// their credentials, result properties and their trace, the failures and
// their mapping, and the hand-over of a runner's private part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgd/y_mgd_driver.h"
#include "mgd/y_mgd_instance.h"
#include "mgd/y_power_shell.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_mgd_mgr.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/trace/error_message.h"
#include "support/mgd_machine.h"

namespace {

using TQ::YString;
using Lines = std::vector<std::string>;

// Takes one YPowerShell through its public calls: choose a snap-in or remote endpoint, add
// commands and parameters, Execute, then read the result count and properties. WriteScript sets
// what the engine accepts and answers, while Calls and RunnerLines give back what the runner sent
// and traced. Commands collect on the runner until an Execute has its runspace; if that cannot be
// opened for want of a snap-in, they wait for the next one. The fixture's runner comes from the
// manager, so it is also listed in the "mgd" instance, which the copy test relies on.
const char kLogonFailure[] = "Logon failure: unknown user name or bad password.";
const char kShell[] = "http://schemas.example.com/powershell/Exchange";
const char kPassword[] = "s3cret!pw";

// One object with a member for each case the property tests need: text, null (no value given), a
// date in ticks, a filled and an empty array, and a boolean. ToString has a value but is a method,
// so looking it up as a property must fail although the name exists.
const char kObjects[] = R"(<powershell>
  <snapin name="S"/>
  <rule command="Get-Thing">
    <answer>
      <object>
        <member name="Name" type="System.String" value="a"/>
        <member name="Nothing" type="System.Object"/>
        <member name="When" type="System.DateTime" ticks="630822816000000000"/>
        <member name="Servers" type="System.String[]"><item>a</item><item>b c</item></member>
        <member name="Empty" type="System.String[]"/>
        <member name="ToString" memberType="Method" type="System.Object" value="x"/>
        <member name="Mounted" type="System.Boolean" value="True"/>
      </object>
    </answer>
  </rule>
</powershell>)";

class PowerShell : public MgdMachine {
 protected:
  // The name and domain are fixed because the endpoint test builds its addresses from them. The
  // framework keys must be there before the allocation, which detects the module by them.
  void SetUp() override {
    Start("[machine]\nname=KTHOST\ndomain=example.com\n");
    InstallFramework();
    runner_ = manager_.AllocatePowerShell(SvcGetGlobalDataEx()->supInstance);
    ASSERT_NE(runner_, nullptr);
  }
  void TearDown() override {
    // The runner has to go before Stop: a released instance deletes the runners it still lists,
    // and deleting this one afterwards would free it twice.
    delete runner_;
    Stop();
  }

  static YMgdInstance* Instance() {
    uint64_t handle = 0;
    SvcFindInstanceEx(nullptr, "mgd", nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                      SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0, &handle);
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return nullptr;
    auto* instance = static_cast<YMgdInstance*>(record->classObject);
    // Only the reference is returned; the object belongs to the running instance, so the pointer
    // is good until Stop.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    return instance;
  }

  static void SetDomain(const std::string& domain) {
    // Opening the stream truncates the file, so the name has to be written again along with the
    // domain. The reload then makes the change visible to a runner that already exists.
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[machine]\nname=KTHOST\ndomain=" << domain << "\n";
    platform::ReloadMachine();
  }

  TQ::YMgdMgr manager_;
  YMgd::YPowerShell* runner_ = nullptr;
};

TEST_F(PowerShell, APipelineIsRecordedAsItRan) {
  WriteScript("<powershell><snapin name=\"S\"/></powershell>");
  runner_->SetPsSnapIn("S");
  runner_->AddCommand("A");
  runner_->AddCommand("B");
  // A literal would also convert to bool, so the recorded -X=1 shows that the text overload was
  // taken. Parameters go to the command added last, which is why B gets all three and A none.
  runner_->AddParameter("-X", "1");
  runner_->AddParameter("-S", "");
  runner_->AddParameter("-B", false);
  runner_->Execute();
  // A runspace line comes first, then one line per command with tabs before its parameters. An
  // empty text leaves the bare name, as in -S, while false is written out as -B=false.
  EXPECT_EQ(Calls(), (Lines{"local S", "A", "B\t-X=1\t-S\t-B=false"}));
  // The commands went with that runspace; each Execute opens a new one.
  runner_->Execute();
  // An empty name clears the snap-in, and the runspace line then shows "-".
  runner_->SetPsSnapIn("");
  runner_->AddCommand("C");
  runner_->AddParameter("-T", YString("two words"));
  runner_->AddParameter("-E", YString());
  runner_->AddParameter("-Y", true);
  runner_->Execute();
  EXPECT_EQ(Calls(), (Lines{"local S", "A", "B\t-X=1\t-S\t-B=false", "local S", "local -",
                            "C\t-T=two words\t-E\t-Y=true"}));
  EXPECT_EQ(runner_->GetResultsCount(), 0u);  // no rule: no objects
}

TEST_F(PowerShell, RemoteEndpointsFollowTheMachinesName) {
  WriteScript(std::string("<powershell>") +
              "<endpoint uri=\"http://KTHOST.example.com/wsman\" shellUri=\"" + kShell + "\"/>" +
              "<endpoint uri=\"http://KTHOST./wsman\" shellUri=\"" + kShell + "\"/>" +
              "<endpoint uri=\"http://EX1/wsman\" shellUri=\"" + kShell + "\"/></powershell>");
  EXPECT_EQ(std::string(runner_->GetHostName()), "KTHOST");
  EXPECT_EQ(std::string(runner_->GetFQDN()), "KTHOST.example.com");
  // An empty host means this machine under its full name, as does the overload without a host.
  runner_->SetRemoteInfo("", "wsman", kShell);
  runner_->SetPsSnapIn("S");  // ignored once remote
  runner_->Execute();
  // The runner was made under the old domain, so the new result shows that the name is put
  // together on each call. It is name, dot, domain; an empty domain leaves the dot, giving
  // "KTHOST.".
  SetDomain("");
  EXPECT_EQ(std::string(runner_->GetFQDN()), "KTHOST.");
  runner_->SetRemoteInfo("wsman", kShell);
  runner_->Execute();
  // A host given by the caller is used as it stands, without the domain.
  runner_->SetRemoteInfo("EX1", "wsman", kShell);
  runner_->Execute();
  EXPECT_EQ(Calls(), (Lines{std::string("remote http://KTHOST.example.com/wsman ") + kShell + " -",
                            std::string("remote http://KTHOST./wsman ") + kShell + " -",
                            std::string("remote http://EX1/wsman ") + kShell + " -"}));
}

TEST_F(PowerShell, CredentialsGoOnlyWithAUserAndThePasswordIsNeverWritten) {
  // Without this level the trace would hold no runner lines, and finding no password in it would
  // prove nothing.
  Enable(POWERSHELL);
  WriteScript(std::string("<powershell>") + "<endpoint uri=\"http://EX1/ps\" shellUri=\"" + kShell +
              "\" user=\"EXAMPLE\\admin\" password=\"" + kPassword + "\"/>" +
              "<endpoint uri=\"http://EX2/ps\" shellUri=\"" + kShell + "\"/></powershell>");
  struct Row {
    const char* host;
    const char* user;
    const char* password;
    uint32_t code;  // 0: runs
    const char* recorded;
  };
  // The second row shows that the user matches without regard to case yet is recorded as given. In
  // the fourth the password has no user, so no credential is sent and EX1 refuses; the fifth makes
  // the same call to EX2, which asks for none and runs. The last sends EX2 a user it does not
  // expect.
  const Row rows[] = {
      {"EX1", "EXAMPLE\\admin", kPassword, 0, "EXAMPLE\\admin"},
      {"EX1", "example\\ADMIN", kPassword, 0, "example\\ADMIN"},
      {"EX1", "EXAMPLE\\admin", "wrong", YMgdDriver::MGD_LOGON_FAILURE, "EXAMPLE\\admin"},
      {"EX1", "", kPassword, YMgdDriver::MGD_LOGON_FAILURE, "-"},  // no credential given
      {"EX2", "", kPassword, 0, "-"},
      {"EX2", "EXAMPLE\\admin", kPassword, YMgdDriver::MGD_LOGON_FAILURE, "EXAMPLE\\admin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " " + row.user + " " + row.password);
    runner_->SetRemoteInfo(row.host, "ps", kShell, row.user, row.password);
    runner_->AddCommand("Get-Thing");
    // The record only grows over the rows, so this count marks where the runspace line of the next
    // Execute will stand.
    const size_t before = Calls().size();
    const uint32_t code = ThrownCode([&] { runner_->Execute(); });
    EXPECT_EQ(code, row.code);
    const Lines calls = Calls();
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls[before],
              std::string("remote http://") + row.host + "/ps " + kShell + " " + row.recorded);
    if (code == YMgdDriver::MGD_LOGON_FAILURE) {
      // ThrownCode gives just the code, so Execute is run again to look at the whole error.
      const TQ::YError error = Thrown([&] { runner_->Execute(); });
      EXPECT_NE(error.GetInfo().GetString().find(kLogonFailure), std::string::npos);
      EXPECT_STREQ(error.GetFunction(), "YMgd::YPowerShell::Execute");
      EXPECT_STREQ(error.GetDescription(), SvcGetErrorMessage(YMgdDriver::MGD_LOGON_FAILURE));
    }
  }
  std::ifstream in(LibraryMachine::root() / "powershell.calls");
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(record.find(kPassword), std::string::npos);
  const std::string trace = TraceText();
  // This proves that the trace was being written, which gives the password check after it its
  // weight.
  EXPECT_NE(trace.find("Determined Hostname: EX1"), std::string::npos);
  EXPECT_EQ(trace.find(kPassword), std::string::npos);
}

TEST_F(PowerShell, PropertiesReadAsText) {
  WriteScript(kObjects);
  runner_->AddCommand("Get-Thing");
  runner_->Execute();
  ASSERT_EQ(runner_->GetResultsCount(), 1u);
  struct Row {
    const char* property;
    const char* text;
  };
  // GetProperty gives raw text: null becomes empty, a date its ticks, and an array its type name
  // instead of its items. DumpProperties formats the same members differently.
  const Row rows[] = {
      {"Name", "a"},
      {"name", "a"},  // member names without case, as PowerShell
      {"Nothing", ""},
      {"When", "630822816000000000"},
      {"Servers", "System.String[]"},
      {"Mounted", "True"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(std::string(runner_->GetProperty(row.property, 0)), row.text) << row.property;
}

TEST_F(PowerShell, DumpPropertiesTracesEachPropertyMember) {
  Enable(POWERSHELL);
  WriteScript(kObjects);
  runner_->AddCommand("Get-Thing");
  runner_->Execute();
  // The Execute has already traced lines of its own; the dump is what comes after this mark.
  const size_t before = RunnerLines().size();
  runner_->DumpProperties(0);
  const Lines all = RunnerLines();
  const Lines dump(all.begin() + static_cast<long>(before), all.end());
  const std::string hyphens(55, '-');
  // Builds the block expected for one property: begin line, type, member kind, name, the value
  // lines and the end line.
  auto property = [&](const std::string& name, const std::string& type, const Lines& value) {
    Lines lines = {"----[Begin:" + name + "]" + hyphens, " TypeNameOfValue:" + type,
                   " MemberType:Property", " Name:" + name};
    lines.insert(lines.end(), value.begin(), value.end());
    // The line feed after the end line: the trace file keeps no empty lines.
    lines.push_back("----[End:" + name + "]" + hyphens);
    return lines;
  };
  // The blocks follow the order of the members in the script, and ToString has none because it is
  // a method. Null gives " null" in place of a value line, and an empty array gives its heading
  // with no items. The ticks that GetProperty returns appear here as a date.
  Lines expected;
  for (const Lines& part : {
           property("Name", "System.String", {"Value: a"}),
           property("Nothing", "System.Object", {" null"}),
           property("When", "System.DateTime", {"Value: 1/1/2000 12:00:00 AM"}),
           property("Servers", "System.String[]", {" Values:", "    (0) a", "    (1) b c"}),
           property("Empty", "System.String[]", {" Values:"}),
           property("Mounted", "System.Boolean", {"Value: True"}),
       })
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(dump, expected);
}

TEST_F(PowerShell, RulesAnswerInTurnByTheLastCommand) {
  WriteScript(R"(<powershell>
    <rule command="Get-Database"><parameter name="-Identity" value="DB1"/>
      <answer><object><member name="N" type="System.String" value="first"/></object></answer>
      <answer><object><member name="N" type="System.String" value="second"/></object>
              <object><member name="N" type="System.String" value="third"/></object></answer>
    </rule>
    <rule command="get-database">
      <answer><object><member name="N" type="System.String" value="any"/></object></answer>
    </rule>
  </powershell>)");
  struct Step {
    const char* identity;  // null: none given
    bool piped;            // another command after it
    uint32_t count;
    const char* first;
  };
  // DB1 matches the first rule, which gives "first", then "second", and then repeats its last
  // answer. DB2 and the step without an identity fall through to the second rule, whose command
  // name differs in case. In the piped step Format-List is the last command and has no rule, so no
  // objects come back.
  const Step steps[] = {
      {"DB1", false, 1, "first"}, {"DB2", false, 1, "any"},  {"DB1", false, 2, "second"},
      {nullptr, false, 1, "any"}, {"DB1", true, 0, nullptr}, {"DB1", false, 2, "second"},
  };
  for (const Step& step : steps) {
    runner_->AddCommand("Get-Database");
    if (step.identity) runner_->AddParameter("-Identity", step.identity);
    if (step.piped) runner_->AddCommand("Format-List");
    runner_->Execute();
    ASSERT_EQ(runner_->GetResultsCount(), step.count);
    // The piped step has no object, and asking for index 0 would throw.
    if (step.first) {
      EXPECT_EQ(std::string(runner_->GetProperty("N", 0)), step.first);
    }
  }
}

TEST_F(PowerShell, FailuresAreMappedAndLeaveTheRunnerUsable) {
  // Before any Execute there are no results: null reference, a facility
  // the module does not map.
  TQ::YError error = Thrown([&] { runner_->GetResultsCount(); });
  // 0x80004003 lies outside facility 0x13, so the module's mapping leaves it alone; the 0x80131502
  // further down lies inside and becomes MGD_HOST_FAILURE.
  EXPECT_EQ(error.GetOriginalCcode(), 0x80004003u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_COM));
  EXPECT_NE(error.GetCcode(), uint32_t(YMgdDriver::MGD_HOST_FAILURE));
  EXPECT_STREQ(error.GetFunction(), "YMgd::YPowerShell::GetResultsCount");

  // A parameter without a command: out of range, mapped, nothing added.
  error = Thrown([&] { runner_->AddParameter("-X", "1"); });
  EXPECT_EQ(error.GetOriginalCcode(), 0x80131502u);
  EXPECT_EQ(error.GetCcode(), uint32_t(YMgdDriver::MGD_HOST_FAILURE));
  EXPECT_STREQ(error.GetDescription(), SvcGetErrorMessage(YMgdDriver::MGD_HOST_FAILURE));
  EXPECT_STREQ(error.GetFunction(), "YMgd::YPowerShell::AddParameter");
  EXPECT_NE(error.GetInfo().GetString().find("ArgumentOutOfRangeException"), std::string::npos);

  // A missing snap-in fails the Execute and keeps the commands for the next.
  runner_->SetPsSnapIn("S");
  runner_->AddCommand("Get-Thing");
  EXPECT_EQ(ThrownCode([&] { runner_->Execute(); }), uint32_t(YMgdDriver::MGD_HOST_FAILURE));
  // The attempt to open the runspace is recorded, but the pipeline was never reached, so Get-Thing
  // is not.
  EXPECT_EQ(Calls(), (Lines{"local S"}));
  WriteScript(kObjects);
  // No command is added here: Get-Thing in the record must be the one kept from the failed call.
  runner_->Execute();
  EXPECT_EQ(Calls(), (Lines{"local S", "local S", "Get-Thing"}));
  EXPECT_EQ(runner_->GetResultsCount(), 1u);

  // Index and property lookups as .NET fails them.
  EXPECT_EQ(Thrown([&] { runner_->GetProperty("Name", 1); }).GetOriginalCcode(), 0x80131502u);
  EXPECT_EQ(Thrown([&] { runner_->DumpProperties(1); }).GetOriginalCcode(), 0x80131502u);
  // A property that does not exist throws, whereas one that exists with a null value reads as
  // empty text.
  EXPECT_EQ(Thrown([&] { runner_->GetProperty("Absent", 0); }).GetOriginalCcode(), 0x80004003u);
  EXPECT_EQ(Thrown([&] { runner_->GetProperty("ToString", 0); }).GetOriginalCcode(),
            0x80004003u);  // a method, not a property
}

TEST_F(PowerShell, AnExceptionAnswerFailsTheExecuteAndEmptiesTheResults) {
  const std::string logon = std::string("System.Management.Automation.RuntimeException: ") +
                            kLogonFailure + "\n   at Run()";
  // The rule's three answers are used up in order, one for each Execute below: an object, an
  // exception with the logon sentence, and one with the sentence in lower case.
  WriteScript(R"(<powershell><rule command="Get-Thing">
    <answer><object><member name="N" type="System.String" value="x"/></object></answer>
    <answer><exception hresult="0x80131509" text=")" +
              logon + R"("/></answer>
    <answer><exception hresult="0x80131509" text="logon failure: unknown user name or bad password."/></answer>
  </rule></powershell>)");
  runner_->AddCommand("Get-Thing");
  runner_->Execute();
  EXPECT_EQ(runner_->GetResultsCount(), 1u);
  runner_->AddCommand("Get-Thing");
  TQ::YError error = Thrown([&] { runner_->Execute(); });
  EXPECT_EQ(error.GetCcode(), uint32_t(YMgdDriver::MGD_LOGON_FAILURE));
  // The info keeps the whole exception text, including the line after the sentence, though the
  // mapping looks for the sentence alone.
  EXPECT_EQ(std::string(error.GetInfo().GetString()), logon);
  // The object from the first Execute is gone. The count is 0 and does not throw, unlike on a
  // runner that has never executed.
  EXPECT_EQ(runner_->GetResultsCount(), 0u);
  // The sentence in other letter case is a plain host failure.
  runner_->AddCommand("Get-Thing");
  EXPECT_EQ(ThrownCode([&] { runner_->Execute(); }), uint32_t(YMgdDriver::MGD_HOST_FAILURE));
}

TEST_F(PowerShell, AtMask500NothingIsTracedButFailuresStillRaise) {
  Enable(POWERSHELL);
  const size_t lines = RunnerLines().size();
  // The size of the whole trace, so that lines outside the runner's own prefix are noticed too.
  const size_t failures = TraceText().size();
  // The level stays enabled for the process; it is this runner's own mask that silences it.
  runner_->SetMessageMask(MAX);
  runner_->AddCommand("A");
  runner_->Execute();
  EXPECT_EQ(RunnerLines().size(), lines);
  // The Execute returned no objects, so index 0 is already out of range.
  EXPECT_EQ(ThrownCode([&] { runner_->GetProperty("N", 0); }),
            uint32_t(YMgdDriver::MGD_HOST_FAILURE));
  EXPECT_EQ(TraceText().size(), failures);
  // At POWERSHELL again the same steps are traced.
  runner_->SetMessageMask(POWERSHELL);
  runner_->AddCommand("A");
  runner_->Execute();
  const Lines now = RunnerLines();
  const Lines traced(now.begin() + static_cast<long>(lines), now.end());
  // The first line comes from AddCommand itself, the rest from Execute. A is added to the pipeline
  // once, so the command run under the higher mask has not stayed behind.
  EXPECT_EQ(traced, (Lines{"AddCommand: A", "Creating Runspace", "Creating Pipeline",
                           "Adding command to Pipeline: A", "Invoking Pipeline"}));
}

TEST_F(PowerShell, ACopyTakesThePrivatePartAndItsPlaceInTheList) {
  WriteScript(kObjects);
  YMgdInstance* instance = Instance();
  ASSERT_EQ(instance->GetPowerShellCount(), 1u);
  // Copying moves the worker instead of doubling it: the copy takes over the listed part, the
  // count stays 1 and the source is left empty.
  auto* copy = new YMgd::YPowerShell(*runner_);
  EXPECT_EQ(instance->GetPowerShellCount(), 1u);
  // The source keeps no worker.
  EXPECT_EQ(ThrownCode([&] { runner_->AddCommand("Get-Thing"); }), uint32_t(SVC_BAD_ARGUMENT));
  copy->AddCommand("Get-Thing");
  copy->Execute();
  EXPECT_EQ(copy->GetResultsCount(), 1u);

  YMgd::YPowerShell* other = manager_.AllocatePowerShell(SvcGetGlobalDataEx()->supInstance);
  EXPECT_EQ(instance->GetPowerShellCount(), 2u);
  *other = *copy;  // other's own worker goes; copy's results come with its part
  // Two were listed. The assignment drops other's own worker and moves copy's into its place,
  // which leaves one.
  EXPECT_EQ(instance->GetPowerShellCount(), 1u);
  EXPECT_EQ(other->GetResultsCount(), 1u);
  // copy gave its worker away in the assignment, so deleting it unlists nothing.
  delete copy;
  EXPECT_EQ(instance->GetPowerShellCount(), 1u);
  // other holds the last worker, the one runner_ started with. TearDown still deletes runner_,
  // which has none left.
  delete other;
  EXPECT_EQ(instance->GetPowerShellCount(), 0u);
}

}  // namespace
