// The support instance's event-log export and WMI monitors, and the client
// classes of the node, session and shell commands, served in process with
// the scripted catalog answering ticket logins.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/event_log.h"
#include "platform/machine.h"
#include "platform/types.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/sup_instance.h"
#include "sup++/service/y_node_info.h"
#include "sup++/service/y_remote_wmi_monitor.h"
#include "sup++/service/y_session_info.h"
#include "sup++/service/y_shell_command.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/file/test/ticket_suite.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"

namespace {

namespace fs = std::filesystem;

// Drives the support instance over local connections and checks what its commands leave behind:
// exported files, monitors and processes. The fixture builds on TicketSuite and allocates one
// monitor before the tests, so that the subscription the instance keeps already exists. Results
// that follow a closed connection or a started process are polled with WaitFor, because they need
// not be there when the call returns. Tests that change shared state, such as the refusals, the
// global flags or the channel file, put it back themselves.
constexpr uint32_t kWmiMonitorType = 0xF001C;
const _tagDTBTKT kTicket = {0x11111111, 0x22222222, 5, 6};
// Asks for one property of one class; the monitor test finds it again as the Version attribute of
// an entry under Win32_BIOS.
const char kBiosQuery[] = "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>";

// Bounded: a run that never ends fails the test.
bool WaitFor(const std::function<bool()>& done) {
  return runtime_fixture::WaitUntil(done, std::chrono::seconds(30));
}

// Counts the monitors in this process, where the instance runs too. A failed call leaves 0.
uint32_t Monitors() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(kWmiMonitorType, &count);
  return count;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The instance names its files by Windows paths; the tests need the matching host path to open
// them.
fs::path Host(const TQ::YString& windows) {
  std::string host;
  EXPECT_EQ(platform::ToHostPath(windows.c_str(), &host), 0u);
  return host;
}

class SupInstanceServicesTest : public TicketSuite {
 protected:
  // The instance keeps the subscription of its first monitor to the end.
  static void SetUpTestSuite() {
    TicketSuite::SetUpTestSuite();
    ScriptedCatalog catalog;
    uint64_t conn = 0;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), SVC_OK);
    // The client object outlives the release of its connection below, so the wait shows that the
    // instance deletes the monitor without being asked by the client.
    TQ::YRemoteWmiMonitor first(TQ::YConnection(conn), kTicket, kBiosQuery, 1000);
    EXPECT_EQ(SvcReleaseConnection(conn), SVC_OK);
    EXPECT_TRUE(WaitFor([] { return Monitors() == 0; }));
  }
  // A header-only command of the support service on conn.
  static uint32_t Send(uint64_t conn, uint32_t commandId) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, SVC_SERVICE_ID_SUP, commandId, 48, &packet);
    if (status == SVC_OK) status = SvcSubmitRequest(conn, &packet);
    // Runs after a failed submit as well, so the connection can carry the next command.
    SvcReleaseCommand(conn);
    return status;
  }
  static uint64_t NewConnection() {
    uint64_t conn = 0;
    EXPECT_EQ(SvcAllocateLocalInstanceConnection(&conn), SVC_OK);
    return conn;
  }
};

TEST_F(SupInstanceServicesTest, ExportedLogsAreSharedAndGoWithTheirLastHolder) {
  const fs::path root = platform::MachineRoot();
  std::ofstream(root / "eventlog", std::ios::binary) << "application records\n";
  fs::create_directories(root / "C" / "Windows" / "System32" / "winevt" / "Logs");
  const fs::path system = root / "C" / "Windows" / "System32" / "winevt" / "Logs" / "System.evtx";
  // The text has a zero inside, so its length is given: 6 for "system", 1 for the zero and 7 for
  // "records" make 14. Without it the string would end at "system" and the test would not show
  // that the copy is binary.
  std::ofstream(system, std::ios::binary) << std::string("system\0records", 14);
  // Tells the platform layer which file backs the System channel, so the export can be compared
  // with that file.
  std::ofstream(root / "channels.ini")
      << "System=%SystemRoot%\\System32\\winevt\\Logs\\System.evtx\n";
  const fs::path application = Host(TQ::YSupInstance::ExportedLogPath("Application"));
  const fs::path exported = Host(TQ::YSupInstance::ExportedLogPath("System"));
  EXPECT_EQ(application.extension(), ".evtx");

  const uint64_t second = NewConnection();
  EXPECT_EQ(Send(conn_, SVC_SUP_COMMAND_EXPORT_LOG), SVC_OK);
  EXPECT_EQ(Read(application), "application records\n");
  EXPECT_EQ(Read(exported), Read(system));
  // A second holder shares the first export.
  std::ofstream(root / "eventlog", std::ios::binary) << "newer";
  // The source now reads "newer", so finding the old text afterwards proves that the second
  // request did not export again.
  EXPECT_EQ(Send(second, SVC_SUP_COMMAND_EXPORT_LOG), SVC_OK);
  EXPECT_EQ(Read(application), "application records\n");

  EXPECT_EQ(Send(conn_, SVC_SUP_COMMAND_RELEASE_LOG), SVC_OK);
  EXPECT_TRUE(fs::exists(application)) << "the second holder still has them";
  // The second holder never sends the release command; closing its connection must have the same
  // effect through the event handler.
  EXPECT_EQ(SvcReleaseConnection(second), SVC_OK);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(application) && !fs::exists(exported); }));
  fs::remove(root / "channels.ini");
}

TEST_F(SupInstanceServicesTest, AFailedExportGivesItsErrorAndLeavesNoFile) {
  const fs::path application = Host(TQ::YSupInstance::ExportedLogPath("Application"));
  const struct {
    const char* what;
    uint32_t open, backup;
  } refusals[] = {{"open refused", ERROR_ACCESS_DENIED, 0}, {"backup refused", 0, ERROR_DISK_FULL}};
  // In the first case opening the log fails, in the second the backup of an opened log. Both
  // strike at Application, the log exported first. A failed export adds no holder, so the second
  // round tries to export again instead of sharing.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    platform::SetEventLogBackupRefusal(refusal.open, refusal.backup);
    EXPECT_NE(Send(conn_, SVC_SUP_COMMAND_EXPORT_LOG), SVC_OK);
    EXPECT_FALSE(fs::exists(application));
  }
  // The refusal is state of the platform layer and would otherwise reach later tests.
  platform::SetEventLogBackupRefusal(0, 0);
}

TEST_F(SupInstanceServicesTest, AMonitorSamplesForItsConnectionAndGoesWithIt) {
  // Counts are compared with this start value, so the test does not depend on there being no other
  // monitors.
  const uint32_t before = Monitors();
  {
    const uint64_t owner = NewConnection();
    TQ::YRemoteWmiMonitor monitor(TQ::YConnection(owner), kTicket, kBiosQuery, 1000);
    EXPECT_EQ(Monitors(), before + 1);
    const TQ::YString sample = monitor.GetXmlData();
    TiXmlDocument document;
    document.Parse(sample.c_str());
    ASSERT_FALSE(document.Error()) << sample.c_str();
    const TiXmlElement* entry =
        document.RootElement()->FirstChildElement("Win32_BIOS")->FirstChildElement("entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->Attribute("Version"), "GENERIC - 1");

    // Another connection may not sample it.
    _tagSYSCMD_HDR* packet = nullptr;
    ASSERT_EQ(
        SvcAllocateCommand(conn_, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_WMI_UPDATE, 56, &packet),
        SVC_OK);
    // The handle is valid but belongs to the owner connection, while the command goes out on
    // conn_, so the owner check has to refuse it.
    reinterpret_cast<_tagSVC_SYS_WMI_MONITOR_UPDATE*>(packet)->handle = monitor.GetHandle();
    EXPECT_EQ(SvcSubmitRequest(conn_, &packet), SVC_BAD_ARGUMENT);
    SvcReleaseCommand(conn_);

    // One copy is taken while the connection lives and another after it has gone. Neither may keep
    // the monitor alive, and sampling through the later one must throw.
    TQ::YRemoteWmiMonitor copy(monitor);
    EXPECT_EQ(SvcReleaseConnection(owner), SVC_OK);
    EXPECT_TRUE(WaitFor([&] { return Monitors() == before; }));
    TQ::YRemoteWmiMonitor onAnother(copy);
    EXPECT_THROW(onAnother.GetXmlData(), TQ::YError) << "the connection is gone";
  }
}

TEST_F(SupInstanceServicesTest, ARefusedTicketAllocatesNoMonitor) {
  const uint32_t before = Monitors();
  // The catalog answers the login with 36, which AllocateWmiMonitor passes on before it creates a
  // monitor; hence the unchanged count below.
  catalog_->Script(DTBCMD_TICKET_LOGIN, {36, {}, -1});
  try {
    TQ::YRemoteWmiMonitor monitor(TQ::YConnection(conn_), kTicket, kBiosQuery, 1000);
    ADD_FAILURE() << "allocated";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), 36u);
  }
  EXPECT_EQ(Monitors(), before);
}

TEST_F(SupInstanceServicesTest, NodeInfoReportsTheDisasterRecoveryMode) {
  // Braces are needed here: with parentheses the line would declare a function taking a
  // YConnection named conn_.
  TQ::YNodeInfo node{TQ::YConnection(conn_)};
  EXPECT_FALSE(node.IsInDrMode());
  // The command is served in this process, so it sees the flag. The flag is cleared before the
  // first ASSERT, which could leave the test early and keep it set for others.
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  const TQ::YString xml = node.GetAllAttributesXML();
  SvcGetGlobalDataEx()->flags &= ~SVC_INIT_WINPE;
  TiXmlDocument document;
  document.Parse(xml.c_str());
  ASSERT_FALSE(document.Error()) << xml.c_str();
  EXPECT_STREQ(document.FirstChild()->ToDeclaration()->Version(), "1.0");
  EXPECT_STREQ(document.FirstChild()->ToDeclaration()->Encoding(), "utf-8");
  EXPECT_STREQ(document.RootElement()->Value(), "IsInDrMode");
  EXPECT_STREQ(document.RootElement()->GetText(), "true");
}

// With a count of 0, index 0 is already out of range, so the smallest index there is must be
// refused.
TEST_F(SupInstanceServicesTest, SessionInfoWithoutSessionsRefusesEveryIndex) {
  TQ::YSessionInfo sessions{TQ::YConnection(conn_)};
  EXPECT_EQ(sessions.GetSessionCount(), 0u);
  try {
    sessions.GetSessionHostName(0);
    ADD_FAILURE() << "no session 0";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), 36u);
  }
}

TEST_F(SupInstanceServicesTest, ShellCommandClassesRunAndStopTheirProcesses) {
  // The process id in the name keeps the search by name from counting a sleep started by anything
  // else.
  const std::string sleeper = "ktys" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", temp_ / sleeper, fs::copy_options::overwrite_existing);
  // Quoted so that a space in the temporary path does not split the command. The 30 seconds also
  // bound how long a process can linger if stopping it fails.
  const std::string line = "\"" + platform::ToWindowsPath((temp_ / sleeper).string()) + "\" 30";
  // True for exactly one match, so a second copy running by mistake counts as a failure too.
  auto runs = [&] { return SvcExtFindProcessByName(sleeper.c_str(), 0, nullptr) == 1; };
  {
    TQ::YShellCommand local{TQ::YString(line.c_str())};
    ASSERT_TRUE(WaitFor(runs));
  }
  EXPECT_FALSE(runs()) << "the destructor ends the process";

  SetNodeObjectId(CatalogNodeId());
  // The shell ends at once with 4, a value that cannot be mistaken for the 0 of a normal end.
  TQ::YRemoteShellCommand remote(TQ::YConnection(conn_), kTicket, 0, "sh -c \"exit 4\"", 600000, 0,
                                 false);
  EXPECT_NE(remote.GetHandle(), 0u);
  EXPECT_TRUE(WaitFor([&] { return remote.HasCompleted(); }));
  EXPECT_EQ(remote.GetReturnCode(), 4u);
  // The same object starts a second command after the first has completed, which shows that it can
  // be used again.
  remote.StartShellCommand(TQ::YConnection(conn_), kTicket, 0, line.c_str(), 600000, 0, false);
  ASSERT_TRUE(WaitFor(runs));
  // Must stop the process and clear the handle while the object itself lives on; the local class
  // above did its stopping in the destructor.
  remote.Release();
  EXPECT_EQ(remote.GetHandle(), 0u);
  EXPECT_FALSE(runs());
  // Cleans up if an expectation above failed and left the process running.
  SvcKillProcess(sleeper.c_str(), 0);
}

}  // namespace
