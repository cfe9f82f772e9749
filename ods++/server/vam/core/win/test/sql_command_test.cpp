// The SQL Server container, its instances and databases through ktwinsvc
// and ktspeer, over the machine of scripts/app-machine DIR sql: the
// instances a scan lists by version, a database's backup with its files
// and the container's file groups, and the previous stamp of a
// differential backup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/hive_merge.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"

namespace {

// Both tests follow the same path: SetUp lays out the machine, StartAgent runs the agent on it,
// and Ktspeer runs the peer as a command against that agent. Results are judged from the peer's
// exit code and output, the agent's trace and the files left under machine_ and root_. The first
// test needs two agent runs, because its second half changes the configuration and the hive in
// between. The second test depends on order: the differential uses the same store_ as the full
// backup and must come after it.
constexpr int kRunMs = 240000;
const char kLevels[] = "INIT,CRITICAL,VAM,VAM_VSS,SQL";
const char kSqlWriter[] = "a65faa63-5ea8-4ebc-9dbd-a0c4db26912a";

class SqlCommandTest : public AppMachineTest {
 protected:
  void SetUp() override {
    AppMachineTest::SetUp();
    MakeMachine("sql");
  }

  // A value of the SOFTWARE hive merged in before the agent starts.
  void SetHiveValue(const std::string& key, const std::string& line) {
    // The leading backslash is added here, so key starts at the hive's root without one. The line
    // is a whole .reg assignment with its own quotes, such as "Version"="11".
    MergeIntoHive(Machine(), machine_ / "C/Windows/System32/config/SOFTWARE", root_ / "value.reg",
                  "[\\" + key + "]\n" + line + "\n\n");
  }

  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kRunMs); }
  Run Scan(const std::string& path) { return Peer({"scan", target_, path}); }
  // The text on both sides of the name makes the match whole: "db1" is not found in a line that
  // lists "db1copy".
  static bool Lists(const Run& run, const std::string& name) {
    return run.output.find("ktspeer: " + name + " class ") != std::string::npos;
  }
  // The end hash line of a file of F:\SQL, from md5sum and sha1sum.
  std::string EndHash(const std::string& file) const {
    const std::string path = (machine_ / "F" / "SQL" / file).string();
    const std::string md5 = RunShell("md5sum '" + path + "' | cut -d' ' -f1").out;
    const std::string sha1 = RunShell("sha1sum '" + path + "' | cut -d' ' -f1").out;
    // The output of cut ends in a newline, so each sum is trimmed to its digits, 32 for MD5 and 40
    // for SHA-1, and the two are joined without a separator.
    return "ktspeer: end hash " + md5.substr(0, 32) + sha1.substr(0, 40) + " F:\\SQL\\" + file +
           " windows-win32-stream:1-data";
  }
  static std::string XPath(const fs::path& file, const std::string& expression) {
    return XmlXPath(file.string(), expression);
  }
};

TEST_F(SqlCommandTest, TheScanListsInstancesOfTheMinimumVersionAndTheirDatabases) {
  {
    // The block confines the first agent, which is stopped before the configuration and the hive
    // change for the second.
    HostProcess host = StartAgent(kLevels);
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run scan = Scan("SQL Server");
    ASSERT_EQ(scan.code, 0) << scan.output << TraceText("app");
    for (const char* instance : {"INST1", "INST2", "MSSQLSERVER"})
      EXPECT_TRUE(Lists(scan, instance)) << instance << scan.output;
    EXPECT_FALSE(Lists(scan, "OLD")) << scan.output;
    const Run databases = Scan("SQL Server/MSSQLSERVER");
    ASSERT_EQ(databases.code, 0) << databases.output;
    EXPECT_TRUE(Lists(databases, "master") && Lists(databases, "db1")) << databases.output;
    // db2 must not show up under the default instance; the backup test likewise checks that
    // db2.mdf is not sent.
    EXPECT_FALSE(Lists(databases, "db2")) << databases.output;
    StopAgent(host);
  }
  // A lower minimum admits OLD; a version without a dot keeps INST1 out.
  Configure("[configuration]\nVssSqlVersion=10\n");
  // Read as a plain number, 11 would pass the minimum of 10 set above, so INST1's absence below
  // comes from the missing dot and not from the comparison.
  SetHiveValue("Microsoft\\Microsoft SQL Server\\MSSQL11.INST1\\Setup", "\"Version\"=\"11\"");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run scan = Scan("SQL Server");
  ASSERT_EQ(scan.code, 0) << scan.output << TraceText("app");
  EXPECT_TRUE(Lists(scan, "OLD") && Lists(scan, "INST2") && Lists(scan, "MSSQLSERVER"))
      << scan.output;
  EXPECT_FALSE(Lists(scan, "INST1")) << scan.output;
  const std::string trace = TraceText("app");
  for (const char* line : {"Trying native key for SQL...", "Failed. Trying 32-bit key for SQL...",
                           "Error determining sql version "})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  StopAgent(host);
}

TEST_F(SqlCommandTest, ADatabaseBacksUpItsFilesAndADifferentialGivesTheWriterTheFullsStamp) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const fs::path xml = root_ / "xml";
  const Run full = Peer(
      {"backup", target_, "SQL Server/MSSQLSERVER/db1", "--store", store_, "--xml", xml.string()});
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  // The sums are taken from the disk after the backup, which works because nothing in this test
  // changes the database files.
  for (const char* file : {"db1.mdf", "db1_log.ldf"})
    EXPECT_NE(full.output.find(EndHash(file)), std::string::npos) << file << full.output;
  EXPECT_EQ(full.output.find("db2.mdf"), std::string::npos) << full.output;
  std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Getting 64-bit instances"), std::string::npos);
  EXPECT_NE(trace.find("Getting 32-bit instances"), std::string::npos);

  // The container's XML holds db1's file group, one element per file.
  fs::path container;
  // The folder holds the XML of more than one object, with names percent-encoded. The container's
  // file has "SQL%20Server" in its name but no instance, while the files of objects below the
  // instance carry both.
  for (const auto& entry : fs::directory_iterator(xml)) {
    const std::string name = entry.path().filename().string();
    if (name.find("SQL%20Server") != std::string::npos &&
        name.find("MSSQLSERVER") == std::string::npos)
      container = entry.path();
  }
  ASSERT_FALSE(container.empty()) << full.output;
  const std::string db1 = "/Object/Components/Component[@name=\"KTHOST\\db1\"]";
  EXPECT_EQ(XPath(container, "count(" + db1 + ")"), "1") << Read(container);
  // Together with the count above, this shows that db1 is the sole component and that no other
  // database's file group got in.
  EXPECT_EQ(XPath(container, "count(/Object/Components/Component)"), "1") << Read(container);
  EXPECT_EQ(XPath(container, "count(" + db1 + "/FileElement)"), "2") << Read(container);
  // XPath positions start at 1, so the data file has to come first and the log second.
  EXPECT_EQ(XPath(container, "string(" + db1 + "/FileElement[2]/@fileSpec)"), "db1_log.ldf")
      << Read(container);
  EXPECT_EQ(XPath(container, "string(" + db1 + "/FileElement[1]/@path)"), "F:\\SQL")
      << Read(container);

  // The full backup's calls are dropped here, so the record read below belongs to the differential
  // alone.
  fs::remove(machine_ / "vss" / "calls");
  const Run differential =
      Peer({"backup", target_, "SQL Server/MSSQLSERVER/db1", "--store", store_, "--differential"});
  ASSERT_EQ(differential.code, 0) << differential.output << TraceText("app");
  const std::string calls = Read(machine_ / "vss" / "calls");
  // The closing newline is part of the match, so a longer stamp would not pass. The stamp ends in
  // the instance and the database, which ties it to this db1.
  EXPECT_NE(calls.find(std::string("IVssBackupComponents::SetPreviousBackupStamp ") + kSqlWriter +
                       " 1 KTHOST db1 stamp-MSSQLSERVER-db1\n"),
            std::string::npos)
      << calls;
  EXPECT_EQ(Count(calls, "SetPreviousBackupStamp"), 1u) << calls;
  // The string read earlier is a copy from before the differential, so the trace has to be read
  // again.
  trace = TraceText("app");
  EXPECT_NE(trace.find("Setting differential time stamp for db1"), std::string::npos);
  StopAgent(host);
}

}  // namespace
