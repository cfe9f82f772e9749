// ktspeer exec and wmi against ktwinsvc with its catalog: a shell command
// runs for the logged-in user as one program, never through a shell; a
// ticket of other words starts nothing; a WMI monitor gives its sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "sup++/test/support/runtime_fixture.h"

namespace {

// Bounded: a run that never ends fails the test.
bool WaitFor(const std::function<bool()>& done) {
  return runtime_fixture::WaitUntil(done, std::chrono::seconds(30));
}

// Each test starts an agent, sends it ktspeer runs and judges the outcome by the run's exit code
// and output and, where it matters, by files on disk and the agent's trace.
class RemoteCommandHostTest : public CatalogPeerTest {
 protected:
  // Passes the words on unchanged, unlike Peer, which puts "catalog" in front of them.
  Run Remote(const std::vector<std::string>& args) {
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }
};

TEST_F(RemoteCommandHostTest, ExecRunsOneProgramForATicketHolder) {
  HostProcess host = StartAgent("INIT,REGISTRAR,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_TRUE(WaitForTrace("app", "Reg: Registration completed")) << TraceText("app");

  // The command's exit code travels in the output text: ktspeer itself ends with 0 because the
  // request worked, although the command ended with 3.
  Run run = Remote({"exec", target_, "--wait", "600000", "sh -c \"exit 3\""});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("status 0, exit code 3"), std::string::npos) << run.output;
  // The same command without --wait reports 0 instead of 3, since nobody waited to collect its
  // exit code.
  run = Remote({"exec", target_, "sh -c \"exit 3\""});
  EXPECT_NE(run.output.find("exit code 0"), std::string::npos) << "never collected\n" << run.output;

  const fs::path made = root_ / "made";
  // A shell would split this at the semicolon and create the file. Run as one program, echo just
  // gets "a;touch" and the path as arguments and still ends with 0, so only the missing file tells
  // the two apart.
  run = Remote({"exec", target_, "--wait", "600000", "echo a;touch " + made.string()});
  EXPECT_NE(run.output.find("status 0, exit code 0"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(made));

  const fs::path refused = root_ / "refused";
  // The command would create the file if it ran, so its absence shows that the refusal came before
  // any start.
  run = Remote(
      {"exec", target_, "--ticket", "1,2,3,4", "--wait", "600000", "touch " + refused.string()});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("failed: status"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(refused));
  // The agent writes its trace in another process, so the line is waited for rather than looked up
  // once.
  EXPECT_TRUE(WaitForTrace("app", "Shell command from 127.0.0.1")) << TraceText("app");
  EXPECT_NE(TraceText("app").find("refused ("), std::string::npos);
  StopAgent(host);
}

TEST_F(RemoteCommandHostTest, WmiPrintsASampleOfTheMachine) {
  HostProcess host = StartAgent();
  ASSERT_TRUE(AgentRuns()) << host.output();
  const fs::path query = root_ / "query.xml";
  // The temporary stream closes at the end of this statement, so the whole query is on disk before
  // ktspeer reads it.
  std::ofstream(query) << "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>";
  const Run run = Remote({"wmi", target_, query.string()});
  EXPECT_EQ(run.code, 0) << run.output;
  const size_t at = run.output.find("<wmiClassQueryResults");
  ASSERT_NE(at, std::string::npos) << run.output;
  const size_t end = run.output.find("</wmiClassQueryResults>", at);
  ASSERT_NE(end, std::string::npos) << run.output;
  const fs::path sample = root_ / "sample.xml";
  // 23 is the length of "</wmiClassQueryResults>", so the cut keeps the closing tag and xmllint
  // gets a complete document.
  std::ofstream(sample) << run.output.substr(at, end + 23 - at);
  EXPECT_EQ(std::system(("xmllint --noout " + sample.string()).c_str()), 0);
  EXPECT_NE(run.output.find("Version=\"GENERIC - 1\""), std::string::npos) << run.output;

  const Run refused = Remote({"wmi", target_, query.string(), "--ticket", "1,2,3,4"});
  EXPECT_EQ(refused.code, 1) << refused.output;
  StopAgent(host);
}

TEST_F(RemoteCommandHostTest, ExportedLogsAreFetchedAndGoWithTheirLastHolder) {
  const fs::path machine = Machine();
  std::ofstream(machine / "eventlog", std::ios::binary) << "application records\n";
  std::ofstream(machine / "eventlog.System", std::ios::binary) << "system records\n";
  HostProcess host = StartAgent();
  ASSERT_TRUE(AgentRuns()) << host.output();
  // An export run stays alive after printing its line, so the test waits for the text and not for
  // an exit. Both peers then hold the exported logs at the same time.
  HostProcess first(peer_, {"eventlog", "export", target_}, Machine());
  ASSERT_TRUE(first.WaitForText("eventlog exported")) << first.output();
  HostProcess second(peer_, {"eventlog", "export", target_}, Machine());
  ASSERT_TRUE(second.WaitForText("eventlog exported")) << second.output();

  for (const char* name : {"Application", "System"}) {
    SCOPED_TRACE(name);
    const fs::path got = root_ / (std::string(name) + ".got");
    const Run run = Remote({"get", target_, std::string("temp:") + name + ".evtx", got.string()});
    EXPECT_EQ(run.code, 0) << run.output;
    const fs::path log = machine / (std::string(name) == "System" ? "eventlog.System" : "eventlog");
    EXPECT_EQ(std::system(("cmp -s " + got.string() + " " + log.string()).c_str()), 0);
  }
  const fs::path exported = root_ / "app" / "temp" / "Application.evtx";
  EXPECT_TRUE(fs::exists(exported));
  // SIGKILL gives the peer no chance to let go by itself, so the agent has to act on the lost
  // session. StartAgent sets the session repair settings to 0, which ends that session at once.
  ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
  first.WaitForExit();
  const Run run = Remote({"get", target_, "temp:Application.evtx", (root_ / "again").string()});
  EXPECT_EQ(run.code, 0) << "the second holder keeps them\n" << run.output;
  ASSERT_EQ(kill(second.pid(), SIGKILL), 0);
  second.WaitForExit();
  // The agent removes the file some time after the peer has died, so its absence is polled for.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(exported); }));
  StopAgent(host);
}

}  // namespace
