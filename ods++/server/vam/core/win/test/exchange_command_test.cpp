// The Exchange writer containers through ktwinsvc and ktspeer, over the
// machines of scripts/app-machine: the databases the discovery makes and
// binds, what the shell is asked, the recovery, unknown and logon-refused
// databases, the replication gate, Exchange 2013's split by server, and
// the containers' object XML of a backup, and the databases' own backup:
// their readying, log-only incrementals, circular logging, per-object
// snapshots and the consistency check.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "sup/test/support/stream_hash.h"

namespace {

// Milliseconds, so 4 minutes, given to every peer run that goes through Peer.
constexpr int kRunMs = 240000;
// These GUIDs have to match the ones in the machines that app-machine makes, since they are
// searched for in the shell's calls, the trace and the object XML.
const char kDb01[] = "7b1f0c2e-0001-4d6a-9e01-0000000000d1";
const char kPf01[] = "7b1f0c2e-0002-4d6a-9e01-0000000000f1";
const char kRdb01[] = "7b1f0c2e-0003-4d6a-9e01-0000000000e1";
const char kDb02[] = "7b1f0c2e-0004-4d6a-9e01-0000000000d2";
const char kLevels[] = "INIT,CRITICAL,VAM,VAM_EXCHANGE,VAM_VSS";

// Replaces every match and goes on behind the inserted text, so a "to" that contains "from" is not
// replaced again. "from" must not be empty: an empty string is found at any position and the loop
// would not end. A "from" that doesn't occur leaves the text as it was without any sign.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The tests change the machine's files first, start the agent on them, and then drive it with
// ktspeer. Results are read from four places: the peer's output, the agent's trace, the record of
// shell calls and the received object XML.
class ExchangeCommandTest : public AppMachineTest {
 protected:
  // The answers of one database's rules replaced (the rule element
  // whose -Identity is the GUID or the name).
  void EditShell(const std::string& from, const std::string& to) {
    // The replacement runs over the whole document, so "from" has to be specific enough to hit
    // only the rules that are meant.
    Write(machine_ / "powershell.xml", Replace(Read(machine_ / "powershell.xml"), from, to));
  }
  // The keys merged out of the SOFTWARE hive.
  void DeleteKey(const std::string& key) {
    const fs::path reg = root_ / "delete.reg";
    // In a .reg file a minus sign inside the brackets deletes the key with what is below it. The
    // path starts with a backslash because it is relative to the hive's root.
    Write(reg, "Windows Registry Editor Version 5.00\r\n\r\n[-\\" + key + "]\r\n\r\n");
    const Shell merged = RunShell("hivexregedit --merge '" +
                                  (machine_ / "C/Windows/System32/config/SOFTWARE").string() +
                                  "' '" + reg.string() + "' 2>&1");
    ASSERT_EQ(merged.code, 0) << merged.out;
  }

  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kRunMs); }
  Run Scan(const std::string& path) { return Peer({"scan", target_, path}); }
  // The text in front of the name and " class " behind it make the match exact: a listed RDB01
  // doesn't count as DB01.
  static bool Lists(const Run& run, const std::string& name) {
    return run.output.find("ktspeer: " + name + " class ") != std::string::npos;
  }
  // The record grows over the life of the machine, so a test can compare it with an earlier copy
  // to see which commands were added, or remove the file to start afresh.
  std::string Calls() const { return Read(machine_ / "powershell.calls"); }

  // An XPath value of the file (xmllint).
  static std::string XPath(const fs::path& file, const std::string& expression) {
    std::string out =
        RunShell("xmllint --xpath '" + expression + "' '" + file.string() + "' 2>&1").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The received object XML (backup --xml) of the container, or of its
  // database when one is named.
  static fs::path ReceivedXml(const fs::path& folder, const std::string& database = "") {
    // The order of a directory listing is not fixed, so the first match is right only because the
    // conditions exclude each other: the container's file is told from its children's by the
    // absence of DB01 and PF01 in the name. File names are escaped, hence "%20".
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find("Exchange%20Server") == std::string::npos) continue;
      const bool own = database.empty()
                           ? name.find("DB01") == std::string::npos &&
                                 name.find("PF01") == std::string::npos &&
                                 name.find("Exchange%20Server.xml") != std::string::npos
                           : name.find(database) != std::string::npos;
      if (own) return entry.path();
    }
    // An empty path means nothing was received; callers assert on it before reading.
    return {};
  }
};

// One agent serves the scans and the backup in turn, because the later steps check what it
// remembers from the earlier ones: the second scan and the job are judged by the commands they add
// to the record.
TEST_F(ExchangeCommandTest, Exchange2010ListsItsDatabasesBindsThemAndWritesTheObjectXml) {
  MakeMachine("exchange2010");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  const Run root = Scan("/");
  ASSERT_EQ(root.code, 0) << root.output;
  EXPECT_TRUE(Lists(root, "Exchange Server")) << root.output;
  EXPECT_FALSE(Lists(root, "Exchange Replica")) << root.output;

  const Run scan = Scan("Exchange Server");
  ASSERT_EQ(scan.code, 0) << scan.output << TraceText("app");
  EXPECT_TRUE(Lists(scan, "DB01")) << scan.output;
  EXPECT_TRUE(Lists(scan, "PF01")) << scan.output;
  // The recovery database is discovered and asked about but gets no object, which the trace line
  // below confirms.
  EXPECT_FALSE(Lists(scan, "RDB01")) << scan.output;
  std::string trace = TraceText("app");
  EXPECT_NE(
      trace.find(std::string("Not instantiating ") + kRdb01 + " as it is a recovery database"),
      std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("Cannot instantiate Exchange Object"), std::string::npos) << trace;
  EXPECT_NE(trace.find("YExcRepContainer: Replication service not enabled in config"),
            std::string::npos)
      << trace;
  // DB01 is bound to its database component and both parts.
  EXPECT_TRUE(
      std::regex_search(trace, std::regex(std::string("Bound DB01:[0-9]+ to\\.\\.\\.[^\n]*\n") +
                                          "[^\n]*Instance id: E1E1E1E1-0000-0000-0000-"
                                          "000000000001[^\n]*\n[^\n]*Component: " +
                                          kDb01 +
                                          "[^\n]*\n[^\n]*Component: File[^\n]*\n"
                                          "[^\n]*Component: Logs")))
      << trace;

  // Every runspace has the Exchange snap-in; each database is asked by
  // its GUID, a public folder a second time.
  const std::string calls = Calls();
  EXPECT_GT(Count(calls, "local Microsoft.Exchange.Management.PowerShell.E2010\n"), 0u) << calls;
  // Every runspace is recorded with "local ", so equal counts mean that none was opened without
  // the snap-in.
  EXPECT_EQ(Count(calls, "local "),
            Count(calls, "local Microsoft.Exchange.Management.PowerShell.E2010\n"))
      << calls;
  // The newline right after the GUID leaves out the later form with "-Status". PF01 is in the list
  // too: what kind of database it is shows only when the mailbox query has no answer for it.
  for (const char* guid : {kDb01, kPf01, kRdb01})
    EXPECT_EQ(Count(calls, std::string("Get-MailboxDatabase\t-Identity=") + guid + "\n"), 1u)
        << guid << "\n"
        << calls;
  EXPECT_EQ(Count(calls, std::string("Get-PublicFolderDatabase\t-Identity=") + kPf01 + "\n"), 1u)
      << calls;
  // Together with the check before, this shows that PF01 alone needed the second query.
  EXPECT_EQ(Count(calls, "Get-PublicFolderDatabase"), 1u) << calls;

  // A second scan asks nothing again.
  const Run again = Scan("Exchange Server");
  ASSERT_EQ(again.code, 0) << again.output;
  EXPECT_TRUE(Lists(again, "DB01") && Lists(again, "PF01") && !Lists(again, "RDB01"))
      << again.output;
  EXPECT_EQ(Calls(), calls);

  // The container's object XML as received, with the places of its
  // children's components; the job is differential.
  const fs::path xml = root_ / "xml";
  const Run backup = Peer({"backup", target_, "Exchange Server", "--store", store_, "--xml",
                           xml.string(), "--differential"});
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  EXPECT_NE(TraceText("app").find("Initializing for backup - differential snap mode"),
            std::string::npos);
  // The container was selected, yet a log of DB01 is in the output, so its children are backed up
  // with it.
  EXPECT_NE(backup.output.find("F:\\DB01\\Logs\\E0000000002.log"), std::string::npos)
      << backup.output;
  // The job's refresh binds the children made before again, to the same
  // components, without a command; only the recovery database, which has
  // no child, is asked again.
  // Each database's context then asks for its status in a runspace of its
  // own.
  EXPECT_EQ(Calls(), calls + "local Microsoft.Exchange.Management.PowerShell.E2010\n" +
                         "Get-MailboxDatabase\t-Identity=" + kRdb01 + "\n" +
                         "local Microsoft.Exchange.Management.PowerShell.E2010\n" +
                         "Get-MailboxDatabase\t-Identity=" + kDb01 + "\t-Status\n" +
                         "local Microsoft.Exchange.Management.PowerShell.E2010\n" +
                         "Get-PublicFolderDatabase\t-Identity=" + kPf01 + "\t-Status\n");
  trace = TraceText("app");
  const std::regex bound(
      std::string("Bound DB01:[0-9]+ to\\.\\.\\.[^\n]*\n[^\n]*\n[^\n]*Component: ") + kDb01 +
      "[^\n]*\n[^\n]*Component: File[^\n]*\n[^\n]*Component: Logs\n");
  // The iterator distance counts the matches. At least two are needed, one from the scan and one
  // from the job's refresh, both with the same components.
  EXPECT_GE(std::distance(std::sregex_iterator(trace.begin(), trace.end(), bound),
                          std::sregex_iterator()),
            2)
      << trace;
  const fs::path container = ReceivedXml(xml);
  ASSERT_FALSE(container.empty()) << backup.output;
  // rfind at position 0 is a "starts with" test: the document begins with its markup and nothing
  // comes before it.
  EXPECT_EQ(Read(container).rfind("<", 0), 0u) << Read(container);
  EXPECT_EQ(XPath(container, "count(/Object/exchange)"), "1") << Read(container);
  // One record per database, from the places its readying found.
  EXPECT_EQ(XPath(container, "count(/Object/exchange/exchangeMetadata)"), "2") << Read(container);
  // The readying splits the file path F:\DB01\DB01.edb into folder and name, and both are recorded
  // beside the log folder and the log prefix.
  for (const auto& [attribute, value] :
       std::vector<std::pair<std::string, std::string>>{{"edbLocationOriginal", "F:\\DB01"},
                                                        {"edbFilenameOriginal", "DB01.edb"},
                                                        {"logPathOriginal", "F:\\DB01\\Logs"},
                                                        {"logBaseName", "E00"},
                                                        {"databaseGuid", kDb01}})
    EXPECT_EQ(
        XPath(container, "string(/Object/exchange/exchangeMetadata[@databaseName=\"DB01\"]/@" +
                             attribute + ")"),
        value)
        << attribute << Read(container);
  EXPECT_EQ(XPath(container, std::string("string(/Object/componentNames/component[@name=\"") +
                                 kDb01 + "\"]/@displayName)"),
            "DB01")
      << Read(container);
  // Three components bear PF01's name: the database itself and its File and Logs parts.
  EXPECT_EQ(XPath(container, "count(/Object/componentNames/component[@displayName=\"PF01\"])"), "3")
      << Read(container);
  StopAgent(host);
}

// A database that can't be identified must not spoil the scan: it succeeds and lists the others,
// and the failure shows up as a warning of the container's backup.
TEST_F(ExchangeCommandTest, UnknownAndLogonRefusedDatabases) {
  MakeMachine("exchange2010");
  // PF01 is no database either query knows.
  EditShell("command=\"Get-PublicFolderDatabase\"", "command=\"Get-Nothing\"");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run scan = Scan("Exchange Server");
  ASSERT_EQ(scan.code, 0) << scan.output;
  EXPECT_TRUE(Lists(scan, "DB01")) << scan.output;
  EXPECT_FALSE(Lists(scan, "PF01")) << scan.output;
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find(std::string(" Could not determine the type of database for : ") + kPf01),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Cannot instantiate Exchange ObjectPF01 Due to error: "), std::string::npos)
      << trace;
  // Every backup of the container then begins with the Exchange warning.
  const Run backup = Peer({"backup", target_, "Exchange Server", "--store", store_});
  // The peer's exit code isn't checked here, just that the warning reaches the client.
  EXPECT_NE(backup.output.find("warning 5151: Exchange container initialization failed"),
            std::string::npos)
      << backup.output << TraceText("app");
  StopAgent(host);
}

// A refused logon is treated differently from an unknown database: it stops the discovery at that
// point instead of going on to the next database, and DB01, made before it, stays listed.
TEST_F(ExchangeCommandTest, ALogonFailureEndsTheDiscoveryKeepingWhatItMade) {
  MakeMachine("exchange2010");
  // The shell refuses the logon from PF01's query on.
  std::string shell = Read(machine_ / "powershell.xml");
  // The new rule answers PF01's mailbox query with the logon exception. It is put in front of the
  // Get-ExchangeServer rule, and the public folder rule is renamed so that no second query can
  // identify PF01 after all.
  const std::string rule = std::string(
                               "<rule command=\"Get-MailboxDatabase\">\n  <parameter "
                               "name=\"-Identity\" value=\"") +
                           kPf01 + "\"/>";
  shell = Replace(shell, "<rule command=\"Get-PublicFolderDatabase\">",
                  "<rule command=\"Get-Unused\">");
  shell = Replace(shell, " <rule command=\"Get-ExchangeServer\">",
                  " " + rule +
                      "\n  <answer><exception hresult=\"0x80131501\" text=\"System.Exception: "
                      "Logon failure: unknown user name or bad password.\"/></answer>\n </rule>\n"
                      " <rule command=\"Get-ExchangeServer\">");
  Write(machine_ / "powershell.xml", shell);
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run scan = Scan("Exchange Server");
  ASSERT_EQ(scan.code, 0) << scan.output;
  EXPECT_TRUE(Lists(scan, "DB01")) << scan.output;
  EXPECT_FALSE(Lists(scan, "PF01")) << scan.output;
  const std::string trace = TraceText("app");
  // This is the line an unknown database leaves in the trace; its absence shows that the logon
  // failure took the other way.
  EXPECT_EQ(trace.find("Cannot instantiate Exchange Object"), std::string::npos) << trace;
  // RDB01, after PF01, is never asked.
  EXPECT_EQ(Calls().find(kRdb01), std::string::npos) << Calls();
  StopAgent(host);
}

// The same discovery feeds two containers: databases of the local server go to Exchange Server,
// those of other servers to Exchange Replica.
TEST_F(ExchangeCommandTest, TheReplicationGateAndExchange2013sServers) {
  MakeMachine("exchange2013");
  // The local server named in lower case still counts as this one.
  Write(machine_ / "vss" / "writers.xml",
        Replace(Read(machine_ / "vss" / "writers.xml"), "Information Store\\KTHOST",
                "Information Store\\kthost"));
  // Opens the gate that the Exchange 2010 test finds closed, where the replica container isn't
  // listed.
  Configure("[v60.Exchange Replica]\nenableReplicationService=yes\n");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run root = Scan("/");
  ASSERT_EQ(root.code, 0) << root.output;
  EXPECT_TRUE(Lists(root, "Exchange Server")) << root.output;
  EXPECT_TRUE(Lists(root, "Exchange Replica")) << root.output << TraceText("app");
  EXPECT_NE(TraceText("app").find("YExcRepContainer: Replication service enabled"),
            std::string::npos);
  const Run local = Scan("Exchange Server");
  ASSERT_EQ(local.code, 0) << local.output;
  // DB01 belongs to the server just renamed to lower case. If the names were compared with case,
  // it would appear in the replica container instead.
  EXPECT_TRUE(Lists(local, "DB01")) << local.output;
  EXPECT_FALSE(Lists(local, "DB02")) << local.output;
  const Run other = Scan("Exchange Replica");
  ASSERT_EQ(other.code, 0) << other.output;
  EXPECT_TRUE(Lists(other, "DB02")) << other.output;
  EXPECT_FALSE(Lists(other, "DB01")) << other.output;
  // Being on another server doesn't spare a database its query.
  EXPECT_NE(Calls().find(std::string("Get-MailboxDatabase\t-Identity=") + kDb02),
            std::string::npos);
  StopAgent(host);
}

TEST_F(ExchangeCommandTest, WithoutASetupKeyNoContainerIsListedAndNoShellRuns) {
  MakeMachine("exchange2010");
  // The hive is edited before the agent starts, so that the agent never sees the key.
  DeleteKey("Microsoft\\ExchangeServer");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run root = Scan("/");
  ASSERT_EQ(root.code, 0) << root.output;
  EXPECT_FALSE(Lists(root, "Exchange Server")) << root.output;
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("YExcContainer: Failed to detect Exchange 201x writer "), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("YExcContainer: Cannot detect Exchange 201x due to:\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Exchange writer not found"), std::string::npos) << trace;
  // Opening a runspace would already be recorded, so the missing file proves that not even that
  // happened.
  EXPECT_FALSE(fs::exists(machine_ / "powershell.calls"));
  StopAgent(host);
}

}  // namespace

namespace {

TEST_F(ExchangeCommandTest, ADatabaseOnABtrfsDriveIsReadFromItsSnapshot) {
  const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" + Machine() +
                              "' exchange2010 --btrfs 2>&1");
  // The code is compared as a raw wait status, which has the exit code in its second byte: exit
  // code 3 gives 3 * 256 = 768. The test is then skipped with the script's output as the reason;
  // other failures are errors.
  if (made.code == 3 << 8) GTEST_SKIP() << made.out;
  ASSERT_EQ(made.code, 0) << made.out;
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  // The database by its scan path: the container first, then it.
  const Run backup = Peer({"backup", target_, "Exchange Server/DB01", "--store", store_});
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  EXPECT_NE(backup.output.find("ktspeer: backup job selects %Network%\\"), std::string::npos)
      << backup.output;
  EXPECT_NE(backup.output.find("\\Exchange Server\\DB01\n"), std::string::npos) << backup.output;
  EXPECT_NE(backup.output.find("F:\\DB01\\DB01.edb"), std::string::npos) << backup.output;
  // The container is handled first, but its other database must not be drawn in with it.
  EXPECT_EQ(backup.output.find("F:\\PF01"), std::string::npos) << backup.output;
  EXPECT_NE(Read(machine_ / "vss" / "calls").find("IVssBackupComponents::DoSnapshotSet"),
            std::string::npos);
  StopAgent(host);
}

}  // namespace

namespace {

// A backup of DB01 alone, by its scan path.
class ExchangeDatabaseCommandTest : public ExchangeCommandTest {
 protected:
  Run BackupDb01(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"backup", target_, "Exchange Server/DB01", "--store", store_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Peer(args);
  }
  // Takes the path below drive F with slashes: "DB01/Logs/E00.chk" is read from the machine's
  // folder F and expected as F:\DB01\Logs\E00.chk. The file is read when this is called, so it
  // must not have changed since the backup.
  std::string EndHash(const std::string& file) const {
    std::string windows = file;
    for (char& c : windows)
      if (c == '/') c = '\\';
    return "ktspeer: end hash " + StreamHash(Read(machine_ / "F" / file)) + " F:\\" + windows +
           " windows-win32-stream:1-data";
  }
  std::string CheckerCalls() const { return Read(machine_ / "chksgfiles.calls"); }
};

TEST_F(ExchangeDatabaseCommandTest, AFullBackupReadiesTheDatabaseAndAnIncrementalSendsNewLogs) {
  MakeMachine("exchange2010");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run full = BackupDb01();
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  for (const char* file : {"DB01/DB01.edb", "DB01/Logs/E00.chk", "DB01/Logs/E0000000001.log",
                           "DB01/Logs/E0000000002.log", "DB01/Logs/E0000000003.log"})
    EXPECT_NE(full.output.find(EndHash(file)), std::string::npos) << file << full.output;
  // One job readies the database once, even though the container comes along with it.
  EXPECT_EQ(Count(Calls(), std::string("Get-MailboxDatabase\t-Identity=") + kDb01 + "\t-Status\n"),
            1u)
      << Calls();
  std::string trace = TraceText("app");
  for (const char* line : {"Set EDB File path F:\\DB01\\DB01.edb\n", "Set EDB path F:\\DB01\n",
                           "Set LOG Folder path F:\\DB01\\Logs\n", "Set LOG File prefix E00\n"})
    EXPECT_NE(trace.find(std::string("YExcMBDBObject: ") + line), std::string::npos) << line;
  // A drive that is a plain folder can't be snapped, so the backup goes on with the live files.
  EXPECT_NE(trace.find("Volume not added to snap set, proceeding in non-snap mode "),
            std::string::npos);
  // No check without the setting.
  EXPECT_FALSE(fs::exists(machine_ / "chksgfiles.calls"));

  // Written after the full backup, so its hash can only come from the incremental one.
  Write(machine_ / "F" / "DB01" / "Logs" / "E0000000004.log", "log 4 of DB01\n");
  const Run incremental = BackupDb01({"--incremental"});
  ASSERT_EQ(incremental.code, 0) << incremental.output << TraceText("app");
  // The log is new, so it has to be sent whether or not the older ones are read again.
  EXPECT_NE(incremental.output.find(EndHash("DB01/Logs/E0000000004.log")), std::string::npos)
      << incremental.output;
  // Only logs: the folder drive has no change journal, so every log is
  // read again, but neither the database nor the checkpoint.
  EXPECT_EQ(incremental.output.find(EndHash("DB01/DB01.edb")), std::string::npos)
      << incremental.output;
  EXPECT_EQ(incremental.output.find(EndHash("DB01/Logs/E00.chk")), std::string::npos)
      << incremental.output;
  // Leaving the database and the checkpoint out must not be taken for their deletion, or the
  // stored copies would be lost to a later restore.
  EXPECT_EQ(incremental.output.find("ktspeer: removed"), std::string::npos) << incremental.output;
  EXPECT_NE(TraceText("app").find("YExcObject::AddComponentIncludes Exclude [SNAP_INC||SNAP_DIFF, "
                                  ".log]: Path: F:\\DB01 | FileSpec: DB01.edb"),
            std::string::npos);
  StopAgent(host);
}

// With circular logging Exchange overwrites old logs, so a chain of logs since the last full
// backup can't be relied on.
TEST_F(ExchangeDatabaseCommandTest, CircularLoggingAllowsOnlyAFullBackup) {
  MakeMachine("exchange2010");
  // Changed before the agent starts, and on every match in the document.
  EditShell("name=\"CircularLoggingEnabled\" type=\"System.String\" value=\"False\"",
            "name=\"CircularLoggingEnabled\" type=\"System.String\" value=\"True\"");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  for (const char* mode : {"--incremental", "--differential"}) {
    // No full backup was made before, yet the status names the logging mode: the refusal comes
    // from the readying, as the trace line below shows.
    const Run refused = BackupDb01({mode});
    EXPECT_EQ(refused.code, 1) << mode << refused.output;
    EXPECT_NE(refused.output.find("status 5127"), std::string::npos) << mode << refused.output;
  }
  EXPECT_NE(TraceText("app").find(" Error readying Exchange mailbox database for backup "),
            std::string::npos);
  // Made with the same agent after two refusals, so a refused job leaves nothing behind that
  // blocks the next one.
  const Run full = BackupDb01();
  EXPECT_EQ(full.code, 0) << full.output << TraceText("app");
  StopAgent(host);
}

// With the setting the database gets a snapshot of its own besides the job's; the trace tells that
// it was tried, and the hash that the data still arrives.
TEST_F(ExchangeDatabaseCommandTest, APerObjectSnapshotServesTheDatabase) {
  MakeMachine("exchange2010");
  Configure("[configuration]\nExchangePerObjectSnapshot=yes\n");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run full = BackupDb01();
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  EXPECT_NE(TraceText("app").find("Creating per-object snapshot for object '"), std::string::npos);
  EXPECT_NE(full.output.find(EndHash("DB01/DB01.edb")), std::string::npos) << full.output;
  StopAgent(host);
}

// The check runs after the job's snapshot, which a folder drive never
// takes: a btrfs drive.
TEST_F(ExchangeDatabaseCommandTest, TheConsistencyCheckOfTheSnapshot) {
  const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" + Machine() +
                              "' exchange2010 --btrfs 2>&1");
  if (made.code == 3 << 8) GTEST_SKIP() << made.out;
  ASSERT_EQ(made.code, 0) << made.out;
  // The check is off unless this is set; the full backup test without it finds no checker record.
  Configure("[v60.Exchange Server]\nvalidateDatabaseOnBackup=yes\n");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run full = BackupDb01();
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  EXPECT_NE(TraceText("app").find("Consistency check for database [DB01] succeeded\n"),
            std::string::npos);
  const std::string calls = CheckerCalls();
  // The pattern is anchored at both ends, so it describes the checker's whole life from New to
  // Delete. Both paths must lie on a shadow copy device: a check of the live files would not
  // match. The many backslashes are one escape level for C++ and one for the regex.
  EXPECT_TRUE(std::regex_search(
      calls, std::regex("^New\nInitialize\t\\\\\\\\\\?\\\\GLOBALROOT\\\\Device\\\\"
                        "HarddiskVolumeShadowCopy[0-9]+\\\\DB01\\\\DB01\\.edb\t1\t\\\\\\\\\\?\\\\"
                        "GLOBALROOT\\\\Device\\\\HarddiskVolumeShadowCopy[0-9]+\\\\DB01\\\\Logs\t"
                        "E00\t0\nCheckDatabase\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n$")))
      << calls;

  // An incremental check reads no database.
  fs::remove(machine_ / "chksgfiles.calls");
  const Run incremental = BackupDb01({"--incremental"});
  ASSERT_EQ(incremental.code, 0) << incremental.output << TraceText("app");
  // The database path is empty, with 0 where the full check has 1, and CheckDatabase is not
  // called; the logs are still checked.
  EXPECT_TRUE(
      std::regex_search(CheckerCalls(), std::regex("^New\nInitialize\t\t0\t[^\n]*\nCheckLogs\t0\n"
                                                   "FinalCheck\t0\nDelete\n$")))
      << CheckerCalls();

  // A failing final check fails the backup; so does a missing library.
  Write(machine_ / "chksgfiles.ini", "FinalCheck=-1\n");
  const Run failed = BackupDb01();
  EXPECT_EQ(failed.code, 1) << failed.output;
  EXPECT_NE(failed.output.find("status 5133"), std::string::npos) << failed.output;
  EXPECT_NE(TraceText("app").find("Consistency check failed for database [DB01]\n"),
            std::string::npos);
  // The agent reads the machine's libraries when it starts.
  StopAgent(host);
  // The answer of the failing check is cleared, so the failure that follows can only be due to the
  // absent library.
  Write(machine_ / "chksgfiles.ini", "");
  // Appended to what the file holds, since the machine's other settings have to stay.
  Write(machine_ / "machine.ini",
        Read(machine_ / "machine.ini") + "[libraries]\nCHKSGFILES.dll=absent\n");
  HostProcess again = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << again.output() << TraceText("app");
  fs::remove(machine_ / "chksgfiles.calls");
  const Run absent = BackupDb01();
  EXPECT_EQ(absent.code, 1) << absent.output;
  EXPECT_NE(absent.output.find("status 5133"), std::string::npos) << absent.output;
  // 126 is the Windows error for a module that can't be found. The backup ends with the same
  // status as a failed check, so the trace is what tells the two apart.
  EXPECT_NE(TraceText("app").find("failed with error: 126\n"), std::string::npos);
  // The record was removed before the backup and isn't made again: no function of the library was
  // reached.
  EXPECT_FALSE(fs::exists(machine_ / "chksgfiles.calls"));
  StopAgent(again);
}

}  // namespace

namespace {

// The target in the writer's options when the files go into folders and no database receives them.
const char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";
// The GUID that the shell's answers give to "DB01 - Recovery", the database made during the
// restore.
const char kRecoveryGuid[] = "7b1f0c2e-0005-4d6a-9e01-0000000000e2";
// Paths below drive F, in the form that EndHash and the backedUp_ map use. Logs that a test adds
// later, such as E0000000004.log, are not covered by BackUp or ChangeFiles.
const std::vector<std::string> kDb01Files = {
    "DB01/DB01.edb", "DB01/Logs/E00.chk", "DB01/Logs/E0000000001.log", "DB01/Logs/E0000000002.log",
    "DB01/Logs/E0000000003.log"};

// Restores of DB01 after a full backup of it: in place, into a recovery
// database, into folders, and the refusals of bad targets and options.
class ExchangeRestoreCommandTest : public ExchangeDatabaseCommandTest {
 protected:
  // The machine is made here but the agent isn't started, because some tests still have to write a
  // configuration for it.
  void SetUp() override {
    ExchangeDatabaseCommandTest::SetUp();
    MakeMachine("exchange2010");
  }
  // The full backup of DB01 on the started agent (with the extra
  // arguments), and its files' sums.
  void BackUp(const std::vector<std::string>& extra = {}) {
    const Run full = BackupDb01(extra);
    ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
    for (const std::string& file : kDb01Files) backedUp_[file] = Md5(machine_ / "F" / file);
  }

  // Reading from standard input keeps the file name out of the output, and the cut at the first
  // blank leaves the digest. For a missing file the result is the first word of the shell's
  // message, which equals no sum.
  static std::string Md5(const fs::path& file) {
    std::string out = RunShell("md5sum < '" + file.string() + "' 2>&1").out;
    return out.substr(0, out.find(' '));
  }
  // The restore of the stored object with the options; the records of
  // the shell and the snapshot service start empty.
  Run Restore(const std::string& path, const std::vector<std::string>& options = {}) {
    // Removing a file that isn't there is no error, so this also works for the first restore.
    fs::remove(machine_ / "powershell.calls");
    fs::remove(machine_ / "vss" / "calls");
    std::vector<std::string> args = {"restore", target_, path, "--store", store_};
    // An option "destinationType=1" becomes the two arguments "--option" and
    // "exchangeRestore:destinationType=1".
    for (const std::string& option : options) {
      args.push_back("--option");
      args.push_back("exchangeRestore:" + option);
    }
    return Peer(args);
  }
  void ChangeFiles() {
    for (const std::string& file : kDb01Files) Write(machine_ / "F" / file, "changed\n");
  }
  std::string VssCalls() const { return Read(machine_ / "vss" / "calls"); }
  // The restore options document the writer is given.
  static std::string Options(const std::string& original, const std::string& target) {
    return " <DATABASE_RESTORE_OPTIONS>\n    <DATABASE_GUID_ORIGINAL>\n        " + original +
           "\n    </DATABASE_GUID_ORIGINAL>\n    <DATABASE_GUID_TARGET>\n        " + target +
           "\n    </DATABASE_GUID_TARGET>\n</DATABASE_RESTORE_OPTIONS>\n";
  }

  // Keyed like kDb01Files. Asking for a file that was not recorded gives an empty sum, which no
  // restored file can equal.
  std::map<std::string, std::string> backedUp_;
};

// Without options the target is the database the backup came from. No database is created and no
// path is redirected, but the database has to be dismounted before its files can be replaced.
TEST_F(ExchangeRestoreCommandTest, InPlaceTheDatabaseGetsItsBackedUpFilesBack) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  ChangeFiles();
  const Run restore = Restore("Exchange Server/DB01");
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  for (const std::string& file : kDb01Files)
    EXPECT_EQ(Md5(machine_ / "F" / file), backedUp_[file]) << file;

  const std::string vss = VssCalls();
  // Both parts of the database are selected with the writer; an incremental restore selects the
  // logs alone.
  for (const char* part : {"Logs", "File"})
    EXPECT_NE(vss.find(std::string(kDb01) +
                       " Microsoft Exchange Server\\Microsoft Information "
                       "Store\\KTHOST\\" +
                       kDb01 + " " + part + " 0\n"),
              std::string::npos)
        << part << "\n"
        << vss;
  for (const char* step : {"PreRestore", "PostRestore"})
    EXPECT_NE(vss.find(step), std::string::npos) << step;
  // These three calls belong to other kinds of restore: new targets and options to a different
  // destination, additional restores to one that isn't finalized.
  EXPECT_EQ(vss.find("AddNewTarget"), std::string::npos) << vss;
  EXPECT_EQ(vss.find("SetRestoreOptions"), std::string::npos) << vss;
  EXPECT_EQ(vss.find("SetAdditionalRestores"), std::string::npos) << vss;

  const std::string calls = Calls();
  EXPECT_NE(calls.find(std::string("Get-MailboxDatabase\t-Identity=") + kDb01 + "\t-Status\n"),
            std::string::npos)
      << calls;
  // The database is looked up by the GUID from the backup and also by the name of the target,
  // which are the same database here.
  EXPECT_NE(calls.find("Get-MailboxDatabase\t-Identity=DB01\t-Status\n"), std::string::npos);
  EXPECT_NE(calls.find("Dismount-Database\t-Identity=DB01\t-Confirm=false\n"), std::string::npos);
  EXPECT_NE(TraceText("app").find(std::string("Finalize database flag is set for ") + kDb01),
            std::string::npos);
  StopAgent(host);
}

// destinationType=1 asks for a recovery database. None exists yet, so the restore has to create
// one, named after the original with " - Recovery" added.
TEST_F(ExchangeRestoreCommandTest, ARecoveryDatabaseIsMadeAndReceivesTheFiles) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  const Run restore = Restore("Exchange Server/DB01", {"destinationType=1"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  const std::string status = "Get-MailboxDatabase\t-Identity=DB01 - Recovery\t-Status\n";
  const std::string set =
      "Set-MailboxDatabase\t-Identity=DB01 - Recovery\t-AllowFileRestore=true\n";
  const std::string runs = "local Microsoft.Exchange.Management.PowerShell.E2010\n";
  const std::string calls = Calls();
  // One long search text fixes the order and allows nothing in between: the status query that
  // finds no database, the server's full name, the creation, permission to restore files, the
  // mount, the permission again and the status of the new database. Each command has a runspace of
  // its own.
  EXPECT_NE(calls.find(runs + status + runs + "Get-ExchangeServer\t-Identity=KTHOST\n" + runs +
                       "New-MailboxDatabase\t-Name=DB01 - Recovery\t-Recovery\t-Server=KTHOST."
                       "example.com\t-EdbFilePath=F:\\ExchangeData\\DB01 - Recovery\\DB01 - "
                       "Recovery.edb\t-LogFolderPath=F:\\ExchangeData\\DB01 - Recovery\n" +
                       runs + set + runs + "Mount-Database\t-Identity=DB01 - Recovery\n" + runs +
                       set + runs + status),
            std::string::npos)
      << calls;

  const std::string vss = VssCalls();
  EXPECT_EQ(Count(vss, "IVssBackupComponents::AddNewTarget"), 3u) << vss;
  EXPECT_NE(vss.find("F:\\DB01 DB01.edb 0 F:\\ExchangeData\\DB01 - Recovery\n"), std::string::npos)
      << vss;
  // The logs go into a subfolder, apart from the log folder in which the new database was created
  // and mounted.
  EXPECT_NE(
      vss.find("F:\\DB01\\Logs E00*.log 0 F:\\ExchangeData\\DB01 - Recovery\\_restoredLogs\n"),
      std::string::npos)
      << vss;
  // The two GUIDs differ, which is how the writer learns that DB01's data goes into another
  // database.
  EXPECT_NE(vss.find(Options(kDb01, kRecoveryGuid)), std::string::npos) << vss;

  const fs::path recovery = machine_ / "F" / "ExchangeData" / "DB01 - Recovery";
  // The restored file keeps the name DB01.edb, although the new database was created with "DB01 -
  // Recovery.edb".
  EXPECT_EQ(Md5(recovery / "DB01.edb"), backedUp_["DB01/DB01.edb"]);
  for (const char* log : {"E00.chk", "E0000000001.log", "E0000000003.log"})
    EXPECT_EQ(Md5(recovery / "_restoredLogs" / log), backedUp_[std::string("DB01/Logs/") + log])
        << log;
  StopAgent(host);
}

TEST_F(ExchangeRestoreCommandTest, AFolderRestoreNeedsBothFoldersAndTouchesNoDatabase) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  // Without the log folder nothing is deleted.
  fs::create_directories(machine_ / "F" / "r" / "db");
  Write(machine_ / "F" / "r" / "db" / "DB01.edb", "old\n");
  const Run refused =
      Restore("Exchange Server/DB01", {"destinationType=2", "edbFolderPath=F:\\r\\db"});
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("status 36"), std::string::npos) << refused.output;
  EXPECT_NE(TraceText("app").find("No restore path set"), std::string::npos);
  // The refusal came before anything in the target folder was touched.
  EXPECT_EQ(Read(machine_ / "F" / "r" / "db" / "DB01.edb"), "old\n");

  const Run restore =
      Restore("Exchange Server/DB01",
              {"destinationType=2", "edbFolderPath=F:\\r\\db", "logFolderPath=F:\\r\\logs"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  // With both folders given, the old file of the same name is replaced.
  EXPECT_EQ(Md5(machine_ / "F" / "r" / "db" / "DB01.edb"), backedUp_["DB01/DB01.edb"]);
  for (const char* log : {"E00.chk", "E0000000001.log", "E0000000002.log"})
    EXPECT_EQ(Md5(machine_ / "F" / "r" / "logs" / log), backedUp_[std::string("DB01/Logs/") + log])
        << log;
  // No database is involved, so its state isn't asked and nothing is dismounted; DB01 can stay in
  // use.
  const std::string calls = Calls();
  EXPECT_EQ(calls.find("-Status"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("Dismount-Database"), std::string::npos) << calls;
  EXPECT_NE(VssCalls().find(Options(kDb01, kZeroGuid)), std::string::npos) << VssCalls();
  StopAgent(host);
}

// Each case is refused for its own reason and with its own status, and the database file must
// survive all of them.
TEST_F(ExchangeRestoreCommandTest, TargetsThatAreRefused) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  // An empty "from" leaves the shell's answers unedited, and a null "line" means that no trace
  // text is checked.
  const struct {
    const char* what;
    std::string from, to;  // an edit of the shell's answers
    std::vector<std::string> options;
    const char* status;
    const char* line;
  } cases[] = {
      {"another server",
       "value=\"KTHOST\"/>\n     <member name=\"AllowFileRestore\"",
       "value=\"SRV2\"/>\n     <member name=\"AllowFileRestore\"",
       {},
       "status 5134",
       "Attempting to restore to server KTHOST but the database GUID "},
      {"no file restores",
       "\"AllowFileRestore\" type=\"System.String\" value=\"True\"",
       "\"AllowFileRestore\" type=\"System.String\" value=\"False\"",
       {},
       "status 5126",
       nullptr},
      {"an unknown destination", "", "", {"destinationType=5"}, "status 36", nullptr},
      {"a destination that is no number", "", "", {"destinationType=abc"}, "status 176", nullptr},
  };
  // Kept so that each case edits the original answers and the edits don't add up.
  const std::string shell = Read(machine_ / "powershell.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The test for an empty "from" is needed because Replace would not end with one. The agent
    // keeps running, so the new answers have to take effect without a restart.
    Write(machine_ / "powershell.xml", c.from.empty() ? shell : Replace(shell, c.from, c.to));
    // Renewed for each case, so the check at the end of the loop tells this case's refusal from an
    // earlier one.
    ChangeFiles();
    const Run refused = Restore("Exchange Server/DB01", c.options);
    EXPECT_EQ(refused.code, 1) << refused.output;
    EXPECT_NE(refused.output.find(c.status), std::string::npos) << refused.output;
    if (c.line) {
      EXPECT_NE(TraceText("app").find(c.line), std::string::npos);
    }
    // Refused before the target lost a file.
    EXPECT_EQ(Read(machine_ / "F" / "DB01" / "DB01.edb"), "changed\n");
  }
  // A name with blanks around it is the database itself.
  Write(machine_ / "powershell.xml", shell);
  const Run blanks = Restore("Exchange Server/DB01", {"databaseName= DB01\t"});
  ASSERT_EQ(blanks.code, 0) << blanks.output << TraceText("app");
  EXPECT_EQ(Md5(machine_ / "F" / "DB01" / "DB01.edb"), backedUp_["DB01/DB01.edb"]);
  // No new target means that the trimmed name was recognized as the original database and the
  // restore went in place.
  EXPECT_EQ(VssCalls().find("AddNewTarget"), std::string::npos) << VssCalls();
  StopAgent(host);
}

// A restore with --no-finalize leaves the database open for further logs. The latest backup is an
// incremental one, so what comes back is its logs and not the database file.
TEST_F(ExchangeRestoreCommandTest, AnIncrementalLeftUnfinalizedRestoresOnlyLogs) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  Write(machine_ / "F" / "DB01" / "Logs" / "E0000000004.log", "log 4 of DB01\n");
  const Run incremental = BackupDb01({"--incremental"});
  ASSERT_EQ(incremental.code, 0) << incremental.output << TraceText("app");
  // The sum has to be taken before the file is removed in the next step.
  const std::string log4 = Md5(machine_ / "F" / "DB01" / "Logs" / "E0000000004.log");
  fs::remove(machine_ / "F" / "DB01" / "Logs" / "E0000000004.log");
  // This log is in neither backup. It stays after the restore only if the target's logs are not
  // cleared first.
  Write(machine_ / "F" / "DB01" / "Logs" / "E0000000009.log", "kept\n");

  // Restore has no way to pass --no-finalize, so the records are emptied by hand and the peer is
  // called directly.
  fs::remove(machine_ / "powershell.calls");
  fs::remove(machine_ / "vss" / "calls");
  const Run restore =
      Peer({"restore", target_, "Exchange Server/DB01", "--store", store_, "--no-finalize"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  EXPECT_EQ(Md5(machine_ / "F" / "DB01" / "Logs" / "E0000000004.log"), log4);
  // An incremental restore deletes no log.
  EXPECT_EQ(Read(machine_ / "F" / "DB01" / "Logs" / "E0000000009.log"), "kept\n");
  const std::string vss = VssCalls();
  EXPECT_NE(vss.find(" Logs 0\n"), std::string::npos) << vss;
  // Selecting the File part would tell the writer to expect a database file that this backup
  // doesn't hold.
  EXPECT_EQ(vss.find(" File 0\n"), std::string::npos) << vss;
  // Announces to the writer that more restores follow; the finalized restore in place doesn't make
  // this call.
  EXPECT_NE(vss.find("IVssBackupComponents::SetAdditionalRestores"), std::string::npos) << vss;
  EXPECT_NE(TraceText("app").find(std::string("Finalize database flag is not set for ") + kDb01),
            std::string::npos);
  StopAgent(host);
}

TEST_F(ExchangeRestoreCommandTest, APublicFolderGoesIntoANewPublicFolderDatabase) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  // BackUp covers DB01 alone, so the public folder needs a backup of its own.
  const Run backup = Peer({"backup", target_, "Exchange Server/PF01", "--store", store_});
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  // A name that no database has yet makes the restore create one, of the same kind as the one
  // backed up.
  const Run restore = Restore("Exchange Server/PF01", {"databaseName=PF02"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  const std::string runs = "local Microsoft.Exchange.Management.PowerShell.E2010\n";
  const std::string calls = Calls();
  // After the mount the file restore permission is set through the mailbox command as well, even
  // though PF02 is a public folder database.
  EXPECT_NE(calls.find("New-PublicFolderDatabase\t-Name=PF02\t-Server=KTHOST.example.com\t"
                       "-EdbFilePath=F:\\ExchangeData\\PF02\\PF02.edb\t-LogFolderPath="
                       "F:\\ExchangeData\\PF02\n" +
                       runs + "Set-PublicFolderDatabase\t-Identity=PF02\t-AllowFileRestore=true\n" +
                       runs + "Mount-Database\t-Identity=PF02\n" + runs +
                       "Set-MailboxDatabase\t-Identity=PF02\t-AllowFileRestore=true\n"),
            std::string::npos)
      << calls;
  // As in a recovery database, the file keeps the name it had in the backup.
  EXPECT_NE(Read(machine_ / "F" / "ExchangeData" / "PF02" / "PF01.edb").size(), 0u);
  StopAgent(host);
}

}  // namespace

namespace {

// The agent is restarted for each version of the metadata. Metadata that can be parsed but lacks
// the name ends the restore, while metadata that can't be parsed at all falls back to the
// container's record.
TEST_F(ExchangeRestoreCommandTest, TheWritersMetadataOrTheContainersRecordFindsTheDatabase) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());
  const fs::path writers = machine_ / "vss" / "writers.xml";
  const std::string listed = Read(writers);
  // The metadata is XML inside an attribute of writers.xml, so its angle brackets are escaped
  // there.
  const std::string name = "&lt;DATABASE_NAME&gt;DB01&lt;/DATABASE_NAME&gt;";
  // Replace says nothing when it finds no match; without this check the nameless case could run on
  // unchanged metadata.
  ASSERT_NE(listed.find(name), std::string::npos) << listed;

  // Metadata without the name fails the restore. The service's
  // writers are read once by the agent.
  StopAgent(host);
  Write(writers, Replace(listed, name, ""));
  HostProcess nameAbsent = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << nameAbsent.output() << TraceText("app");
  const Run nameless = Restore("Exchange Server/DB01");
  EXPECT_EQ(nameless.code, 1) << nameless.output;
  EXPECT_NE(nameless.output.find("status 175"), std::string::npos) << nameless.output;
  EXPECT_NE(
      TraceText("app").find("Failed to parse BACKUP_METADATA for DATABASE_NAME in document:\n"),
      std::string::npos);

  // Metadata that is no document: the container's record of the backup.
  const size_t begin = listed.find("backupMetadata=\"", listed.find(kDb01));
  const size_t end = listed.find('"', begin + 16);
  StopAgent(nameAbsent);
  Write(writers, listed.substr(0, begin) + "backupMetadata=\"none\"" + listed.substr(end + 1));
  HostProcess unparsed = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << unparsed.output() << TraceText("app");
  // The files still hold their backed up content, so they are changed first to prove that the
  // fallback really restores them.
  ChangeFiles();
  const Run fallback = Restore("Exchange Server/DB01");
  EXPECT_EQ(fallback.code, 0) << fallback.output << TraceText("app");
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Failed to parse BACKUP_METADATA for backup info\n"), std::string::npos);
  for (const std::string& file : kDb01Files)
    EXPECT_EQ(Md5(machine_ / "F" / file), backedUp_[file]) << file;
  StopAgent(unparsed);
}

}  // namespace

namespace {

// With a snapshot of its own the database restores through its own
// manager, from the document in its object XML. The container is sent
// before the database takes its snapshot; its document holds the
// database's components all the same, so its restore succeeds too.
TEST_F(ExchangeRestoreCommandTest, APerObjectSnapshotDatabaseRestoresOnItsOwnManager) {
  // Has to be written before the agent starts. SetUp has made the machine by now but left the
  // agent off.
  Configure("[configuration]\nExchangePerObjectSnapshot=yes\n");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const fs::path xml = root_ / "xml";
  ASSERT_NO_FATAL_FAILURE(BackUp({"--xml", xml.string()}));
  const fs::path container = ReceivedXml(xml);
  const fs::path database = ReceivedXml(xml, "DB01");
  ASSERT_FALSE(container.empty() || database.empty());
  // Limited to the Exchange writer by its instance name, so components of other writers would not
  // count.
  const std::string components =
      "/Object/BackupComponentsDocument/BACKUP_COMPONENTS/"
      "WRITER_COMPONENTS[@instanceName=\"Exchange Information Store\"]"
      "/COMPONENT";
  const std::string count = "count(" + components + ")";
  // The count is compared as text. The check after it relies on this one, as two empty documents
  // would have equal counts.
  EXPECT_NE(XPath(database, count), "0") << Read(database);
  EXPECT_EQ(XPath(container, count), XPath(database, count)) << Read(container);
  // For a component that isn't there XPath gives an empty string, so equality proves that DB01's
  // own component is in the container's document.
  EXPECT_EQ(XPath(container,
                  "string(" + components + "[@componentName=\"" + kDb01 + "\"]/@componentName)"),
            kDb01)
      << Read(container);
  EXPECT_EQ(XPath(container,
                  "string(/Object/BackupComponentsDocument/BACKUP_COMPONENTS/"
                  "@backupType)"),
            "full")
      << Read(container);

  ChangeFiles();
  // Restored into folders while the live files read "changed", so the two places can be told apart
  // afterwards.
  const Run restore =
      Restore("Exchange Server/DB01",
              {"destinationType=2", "edbFolderPath=F:\\r\\db", "logFolderPath=F:\\r\\logs"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  EXPECT_EQ(restore.output.find("status 12014"), std::string::npos) << restore.output;
  EXPECT_EQ(Md5(machine_ / "F" / "r" / "db" / "DB01.edb"), backedUp_["DB01/DB01.edb"]);
  EXPECT_EQ(Md5(machine_ / "F" / "r" / "logs" / "E0000000002.log"),
            backedUp_["DB01/Logs/E0000000002.log"]);
  // The database's own place is left as it was.
  EXPECT_EQ(Read(machine_ / "F" / "DB01" / "DB01.edb"), "changed\n");
  // The writer takes part even though the files go into plain folders.
  EXPECT_NE(VssCalls().find("IVssBackupComponents::PreRestore"), std::string::npos);
  StopAgent(host);
}

// A backup of the container with two databases that take their own
// snapshots: one entry of the writer holding the components of both, and
// the container's restore with both databases.
TEST_F(ExchangeRestoreCommandTest, TheContainerMergesItsPerObjectDatabasesDocuments) {
  Configure("[configuration]\nExchangePerObjectSnapshot=yes\n");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const fs::path xml = root_ / "xml";
  const Run backup =
      Peer({"backup", target_, "Exchange Server", "--store", store_, "--xml", xml.string()});
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  const fs::path container = ReceivedXml(xml);
  ASSERT_FALSE(container.empty()) << backup.output;
  const std::string writers =
      "/Object/BackupComponentsDocument/BACKUP_COMPONENTS/WRITER_COMPONENTS";
  // Two documents with the same writer must give one entry with the components of both, not one
  // entry for each database.
  EXPECT_EQ(XPath(container, "count(" + writers + ")"), "1") << Read(container);
  // The databases' own documents set the expected number: a lower count in the container means
  // that the merge lost components, a higher one that it doubled some.
  size_t sum = 0;
  for (const char* database : {"DB01", "PF01"}) {
    const fs::path own = ReceivedXml(xml, database);
    ASSERT_FALSE(own.empty()) << database;
    // If xmllint reported an error, its text would not start with a number and stoul would throw.
    sum += std::stoul(XPath(own, "count(" + writers + "/COMPONENT)"));
  }
  EXPECT_EQ(XPath(container, "count(" + writers + "/COMPONENT)"), std::to_string(sum))
      << Read(container);
  // The sum alone could hide a component lost from one database and doubled in the other, so both
  // GUIDs are counted by name.
  for (const char* id : {kDb01, kPf01})
    EXPECT_EQ(XPath(container, "count(" + writers + "/COMPONENT[@componentName=\"" + id + "\"])"),
              "1")
        << id << Read(container);

  // The container was backed up without the BackUp helper, so the sums are recorded here, before
  // the files are changed.
  for (const std::string& file : kDb01Files) backedUp_[file] = Md5(machine_ / "F" / file);
  ChangeFiles();
  // Restoring the container brings its databases back with it; DB01's files are compared as the
  // sample.
  const Run restore = Restore("Exchange Server");
  EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
  EXPECT_EQ(restore.output.find("status 12014"), std::string::npos) << restore.output;
  for (const std::string& file : kDb01Files)
    EXPECT_EQ(Md5(machine_ / "F" / file), backedUp_[file]) << file;
  StopAgent(host);
}

}  // namespace
