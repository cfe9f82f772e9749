// The directory database, the boot configuration and the replicated
// SYSVOL objects through ktwinsvc and "ktspeer": a directory restore on a
// normally started machine refused before any file is written; the
// export of a recording bcdedit (on the PATH) backed up and removed; an
// authoritative DFS restore's options; and the FRS restore's service
// stop and start around a BurFlags mark in the SYSTEM hive file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/hive_merge.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "platform/machine.h"
#include "platform/service_table.h"

namespace {

// One limit for backups and restores alike, since both go through Ktspeer.
constexpr int kRunMs = 240000;
// Written from the root of the SYSTEM hive file, hence ControlSet001: CurrentControlSet is a link
// that exists only in a running registry, not in the file.
const char kFrsParameters[] = "\\ControlSet001\\Services\\NtFrs\\Parameters";
// Only backslashes separate keys here. "Backup/Restore" is a single key whose name holds a slash.
const char kFrsKey[] =
    "\\ControlSet001\\Services\\NtFrs\\Parameters\\Backup/Restore\\Process at Startup";

// The files text is nested as it stands, and an empty one leaves a component that names no files.
// Nothing is escaped, so the arguments must already be fit for XML attributes.
std::string Component(const char* name, const char* logicalPath, const char* caption,
                      const std::string& files = "") {
  return std::string("<component name=\"") + name + "\" logicalPath=\"" + logicalPath +
         "\" caption=\"" + caption + "\" type=\"2\">" + files + "</component>";
}
std::string File(const char* folder, const char* spec) {
  return std::string("<file path=\"") + folder + "\" spec=\"" + spec + "\" recursive=\"0\"/>";
}

// The DFSR and FRS writers each hold two SYSVOL components that differ only in the case of the
// caption or the logical path, and a third that is no SYSVOL share. Just the first of each names a
// file. With ntds false the directory's writer is left out and the others keep their numbers 2 to
// 4.
std::string Writers(bool ntds = true) {
  std::string writers = "<writers>\n";
  if (ntds)
    writers += WriterXml("b2014c9e-8711-4c5c-a5a9-3cf384484757", "a7a7a7a7", 1, "NTDS",
                         Component("ntds", "", "", File("C:\\ntds", "ntds.dit")));
  return writers +
         WriterXml("be000cbe-11fe-4426-9c58-531aa6355fc4", "a7a7a7a7", 2, "ASR",
                   Component("asr", "", "")) +
         WriterXml("2707761b-2324-473d-88eb-eb007a359533", "a7a7a7a7", 3, "DFSR",
                   Component("s1", "", "SYSVOL Share", File("C:\\sysvol\\dfs", "a.txt")) +
                       Component("s2", "", "SYSVOL share") + Component("d", "", "Data")) +
         WriterXml("d76f5a28-3092-4589-ba48-2958fb88ce29", "a7a7a7a7", 4, "FRS",
                   Component("f1", "SYSVOL", "", File("C:\\sysvol\\frs", "f.txt")) +
                       Component("f2", "sysvol", "") + Component("f3", "Other", "")) +
         "</writers>\n";
}

// Each test runs one agent after another over the same machine folder and the same store, so what
// one agent backed up a later one can restore. Between agents the tests change files, the hive or
// the service table to set the scene for the next.
class DirectoryObjectsCommandTest : public AppMachineTest {
 protected:
  void SetUp() override {
    AppMachineTest::SetUp();
    MakeWriterMachine(Writers());
    Write("C/ntds/ntds.dit", "database");
    Write("C/sysvol/dfs/a.txt", "dfs");
    Write("C/sysvol/frs/f.txt", "frs");
  }

  // Replaces what the file held. The stream is a temporary that closes at the end of its
  // statement, so the data is in the file when this returns.
  void Write(const std::string& path, const std::string& data) {
    const fs::path file = machine_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
  }
  // A missing file reads as an empty string, so a comparison with expected contents fails for it
  // too.
  std::string Read(const std::string& path) {
    std::ifstream in(machine_ / path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Edits the hive file itself, and the tests do so only while no agent runs.
  void MergeSystem(const std::string& reg) {
    MergeIntoHive(Machine(), System(), root_ / "system.reg", reg);
  }
  std::string System() const { return (machine_ / "C/Windows/System32/config/SYSTEM").string(); }
  // The key of the service's restore settings, with its parents.
  void MergeFrsKey() {
    // Each parent key is listed before its child. No BurFlags value is written, so a value found
    // after a restore was put there by that restore.
    const std::string parameters = kFrsParameters;
    MergeSystem("[\\ControlSet001\\Services\\NtFrs]\n\n[" + parameters + "]\n\n[" + parameters +
                "\\Backup/Restore]\n\n[" + kFrsKey + "]\n");
  }
  // The service "ntfrs", running.
  void AddFrsService() {
    // Opening truncates the file, so ntfrs is the only service in it. The state it starts with is
    // the one FrsState must find again after the restore.
    std::ofstream(machine_ / "services")
        << "[ntfrs]\ndisplay=File Replication\nbinary=\"C:\\Windows\\system32\\ntfrs.exe\"\n"
           "start=2\nstate=4\n";
  }
  // Asks the service table from the test's own process, which therefore has to be pointed at this
  // machine and reloaded to see what the agent changed. If a query fails, state stays 0 and does
  // not pass for running.
  uint32_t FrsState() {
    setenv("KT_MACHINE", Machine().c_str(), 1);
    platform::ReloadMachine();
    HANDLE manager = nullptr, service = nullptr;
    uint32_t state = 0;
    EXPECT_EQ(platform::OpenServiceManager("", &manager), 0u);
    EXPECT_EQ(platform::OpenService(manager, "ntfrs", &service), 0u);
    EXPECT_EQ(platform::QueryServiceState(service, &state), 0u);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return state;
  }
  // The quotes keep the blanks and backslashes of the key from the shell. Error text is joined to
  // the output, so a missing value gives a message instead of a number.
  std::string BurFlags() {
    return RunShell("hivexget '" + System() + "' '" + kFrsKey + "' BurFlags 2>&1").out;
  }

  Run Backup(const std::string& path) {
    return Ktspeer({"backup", target_, path, "--store", store_}, kRunMs);
  }
  Run Restore(const std::string& path, bool authoritative = false) {
    std::vector<std::string> words = {"restore", target_, path, "--store", store_};
    if (authoritative) words.push_back("--authoritative");
    return Ktspeer(words, kRunMs);
  }
  // A backup of the object through an agent of its own.
  void BackUp(const std::string& path) {
    HostProcess host = StartAgent("INIT,CRITICAL");
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run backup = Backup(path);
    EXPECT_EQ(backup.code, 0) << backup.output << TraceText("app");
    StopAgent(host);
  }
  // Keeps the lines that begin with the call's name: rfind from position 0 can match nowhere else.
  // With no calls file the list is empty.
  std::vector<std::string> RestoreOptionCalls() {
    std::vector<std::string> calls;
    std::istringstream in(Read("vss/calls"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("IVssBackupComponents::SetRestoreOptions", 0) == 0) calls.push_back(line);
    return calls;
  }
};

// The same restore is tried twice from one backup, first on a normally started machine and then
// with the safe boot option set in the hive.
TEST_F(DirectoryObjectsCommandTest, TheDirectoryRestoresOnlyInItsRestoreMode) {
  BackUp("System State/Active Directory");
  // Differs from the stored "database", so the file tells whether a restore wrote to it.
  Write("C/ntds/ntds.dit", "changed");
  {
    HostProcess host = StartAgent("INIT,CRITICAL,VAM_EXC");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run refused = Restore("System State/Active Directory");
    EXPECT_NE(refused.code, 0) << refused.output;
    // The agent is stopped before its trace is read, so the refusal is looked for in the finished
    // trace.
    StopAgent(host);
    const std::string trace = TraceText("app");
    EXPECT_NE(trace.find("YAcdObject: Exception - Original: 3128"), std::string::npos) << trace;
    EXPECT_EQ(Read("C/ntds/ntds.dit"), "changed") << "nothing written";
  }
  // Set between the two agents, so the second one starts on a machine that already carries the
  // option.
  MergeSystem(
      "[\\ControlSet001\\Control\\SafeBoot]\n\n[\\ControlSet001\\Control\\SafeBoot\\Option]\n"
      "\"OptionValue\"=dword:00000002\n");
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run restored = Restore("System State/Active Directory");
  EXPECT_EQ(restored.code, 0) << restored.output << TraceText("app");
  StopAgent(host);
  EXPECT_EQ(Read("C/ntds/ntds.dit"), "database");
}

TEST_F(DirectoryObjectsCommandTest, TheBootConfigurationExportIsBackedUpAndRemoved) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // Writes the export where C: lies, whatever Windows path it is given.
  std::ofstream(bin / "bcdedit") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '"
                                 << (root_ / "bcdedit.log").string() << "'\n"
                                 << "echo store > '" << (machine_ / "C" / "bootcfg").string()
                                 << "'\n";
  // Without the execute bit the search along the PATH would pass the script over.
  chmod((bin / "bcdedit").c_str(), 0755);
  // Copied into a string, because the pointer from getenv may not outlive the setenv below.
  const std::string saved = getenv("PATH");
  // The script's folder goes first, so it is found ahead of any other bcdedit. The agent inherits
  // this PATH when it starts.
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  HostProcess host = StartAgent("INIT,CRITICAL");
  // Kept in a variable and asserted only after the PATH is put back, since a failing ASSERT would
  // leave the test with the changed one.
  const bool runs = AgentRuns();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(runs) << host.output() << TraceText("app");
  const Run backup = Backup("System State/Boot Configuration Data");
  StopAgent(host);
  EXPECT_EQ(backup.code, 0) << backup.output << TraceText("app");
  EXPECT_NE(backup.output.find("bootcfg "), std::string::npos) << backup.output;
  // The peer's output above shows that the export was there to be sent, so its absence now means
  // it was removed, not that it was never made.
  EXPECT_FALSE(fs::exists(machine_ / "C" / "bootcfg"));
  // The script logs one argument a line, so the first two lines are the first two arguments of its
  // first call.
  std::ifstream log(root_ / "bcdedit.log");
  std::string verb, path;
  std::getline(log, verb);
  std::getline(log, path);
  EXPECT_EQ(verb, "/EXPORT");
  // The export goes to a volume name rather than a drive letter, which a shell script could not
  // open as a path.
  EXPECT_EQ(path.rfind("\\\\?\\Volume{", 0), 0u) << path;
}

TEST_F(DirectoryObjectsCommandTest, AnAuthoritativeDfsRestoreSetsEveryComponentsOptions) {
  BackUp("System State/Distributed File System Replication");
  for (const bool authoritative : {false, true}) {
    SCOPED_TRACE(authoritative);
    // Clears the calls of the backup or of the round before, so the count below belongs to this
    // restore alone.
    fs::remove(machine_ / "vss" / "calls");
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run restore = Restore("System State/Distributed File System Replication", authoritative);
    EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
    StopAgent(host);
    // Every component the restore knows of the writer: those of the
    // backup's document, the share's.
    const std::vector<std::string> calls = RestoreOptionCalls();
    // A plain restore sets no options at all; the authoritative one makes exactly one call.
    EXPECT_EQ(calls.size(), authoritative ? 1u : 0u) << Read("vss/calls");
    for (const std::string& call : calls)
      EXPECT_NE(call.find("\"Authoritative\"=\"All\""), std::string::npos) << call;
  }
}

// The service and its key are added after the backup, so only the restore meets them.
TEST_F(DirectoryObjectsCommandTest, TheFrsRestoreStopsTheServiceAndMarksTheReplica) {
  BackUp("System State/File Replication Service");
  AddFrsService();
  MergeFrsKey();
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_FRS");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run restore = Restore("System State/File Replication Service");
  EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
  // The job's end starts the service again; stopping the agent waits for it.
  StopAgent(host);
  const std::string trace = TraceText("app");
  // Each search starts where the last line was found, so the four lines must come in this order:
  // the mark is made while the service is stopped.
  size_t at = 0;
  for (const char* line :
       {"Stopping ntfrs service", "Performing non-authoritative restore of frs shares",
        "Successfully marked BurFlags for non-authoritative restore", "Starting ntfrs service"}) {
    at = trace.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << trace;
    // Once a line is missing there is no position to go on from, and the later lines would fail as
    // well.
    if (at == std::string::npos) break;
  }
  EXPECT_EQ(FrsState(), platform::SERVICE_RUNNING);
  // 210 is 0xD2 (13 * 16 + 2), the BurFlags value for a non-authoritative restore.
  EXPECT_EQ(BurFlags(), "210\n");
}

// The service is stopped and started as in the plain restore, but the mark is left out.
// MergeFrsKey wrote no value, so BurFlags must not read 210 afterwards.
TEST_F(DirectoryObjectsCommandTest, AnAuthoritativeFrsRestoreLeavesBurFlags) {
  BackUp("System State/File Replication Service");
  AddFrsService();
  MergeFrsKey();
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_FRS");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run restore = Restore("System State/File Replication Service", true);
  EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
  StopAgent(host);
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Stopping ntfrs service"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Performing authoritative restore of frs shares"), std::string::npos);
  EXPECT_NE(trace.find("Starting ntfrs service"), std::string::npos);
  EXPECT_EQ(trace.find("Marking BurFlags"), std::string::npos);
  EXPECT_EQ(FrsState(), platform::SERVICE_RUNNING);
  EXPECT_NE(BurFlags(), "210\n");
}

// Neither AddFrsService nor MergeFrsKey is called, so both the start and the mark fail. The two
// failures are traced, yet the restore still ends with 0.
TEST_F(DirectoryObjectsCommandTest, WithoutTheServiceOrItsKeyTheFrsRestoreGoesOn) {
  BackUp("System State/File Replication Service");
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_FRS");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  // Changed after the backup, so "frs" at the end can only have come from the store.
  Write("C/sysvol/frs/f.txt", "changed");
  const Run restore = Restore("System State/File Replication Service");
  EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
  StopAgent(host);
  const std::string trace = TraceText("app");
  // Stopping a service that is not there has nothing to do.
  EXPECT_EQ(trace.find("Failed to stop ntfrs service "), std::string::npos) << trace;
  for (const char* line : {"Failed to start ntfrs service ",
                           "Failed to update BurFlags for non-authoritative restore "})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  EXPECT_EQ(Read("C/sysvol/frs/f.txt"), "frs") << "the restore completed";
}

}  // namespace
