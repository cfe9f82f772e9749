// A SQL Server database's restore through ktwinsvc and ktspeer, over the
// machine of scripts/app-machine DIR sql: under a new name over files in
// use, into a new folder left unfinalized, into another instance, and as
// plain files without the writer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"

namespace {

// Each test takes one full backup of db1, keeps the files' sums in backedUp_ and then restores the
// same stored object several times with different options on one running agent. Between restores
// the files on disk are overwritten, so that a file written back can be told from one left alone.
// Restore clears the snapshot service's record first, so VssCalls describes the latest restore
// alone and has to be read before the next one starts.
constexpr int kRunMs = 240000;
const char kLevels[] = "INIT,CRITICAL,VAM,VAM_VSS,SQL";
const char kSqlWriter[] = "a65faa63-5ea8-4ebc-9dbd-a0c4db26912a";
const char kDb1[] = "SQL Server/MSSQLSERVER/db1";
const std::vector<std::string> kDb1Files = {"db1.mdf", "db1_log.ldf"};

class SqlRestoreCommandTest : public AppMachineTest {
 protected:
  void SetUp() override {
    AppMachineTest::SetUp();
    MakeMachine("sql");
  }

  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kRunMs); }
  static std::string Md5(const fs::path& file) {
    // Reading from standard input makes md5sum print "-" in place of the path, so the text before
    // the first space is the sum alone.
    const std::string out = RunShell("md5sum < '" + file.string() + "' 2>&1").out;
    return out.substr(0, out.find(' '));
  }
  // The full backup of db1 on the started agent, and its files' sums.
  void BackUp() {
    // A failed ASSERT leaves this helper but not the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const Run full = Peer({"backup", target_, kDb1, "--store", store_});
    ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
    // The sums must be taken before a test writes over the files, since they stand for the stored
    // content in later comparisons.
    for (const std::string& file : kDb1Files) backedUp_[file] = Md5(machine_ / "F" / "SQL" / file);
  }
  // The restore of the stored db1 with the "SqlRestore" options (and the
  // extra arguments); the snapshot service's record starts empty.
  Run Restore(const std::vector<std::string>& options, const std::vector<std::string>& extra = {}) {
    // Removing a file that does not exist is no error, so this also works when nothing has been
    // recorded yet.
    fs::remove(machine_ / "vss" / "calls");
    std::vector<std::string> args = {"restore", target_, kDb1, "--store", store_};
    // Each option becomes two arguments: "destinationType=2" is passed as "--option" and then
    // "SqlRestore:destinationType=2".
    for (const std::string& option : options) {
      args.push_back("--option");
      args.push_back("SqlRestore:" + option);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return Peer(args);
  }
  std::string VssCalls() const { return Read(machine_ / "vss" / "calls"); }
  // The path is the logical path, a space and the component name. The closing space ends the name,
  // so "KTHOST db1" does not match "KTHOST db1copy".
  static std::string Component(const std::string& path) {
    return std::string(kSqlWriter) + " 1 " + path + " ";
  }

  // Keyed by the bare file name, so that one sum serves for the original folder and for the
  // folders restored into.
  std::map<std::string, std::string> backedUp_;
};

TEST_F(SqlRestoreCommandTest, ANewNameNeedsTheFilesGoneOrANewFolder) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());

  // A new name without altPath leaves the files at their original paths, where db1's own files
  // still exist, so the restore is refused.
  const Run inUse = Restore({"destinationType=2", "databaseName=db1copy"});
  EXPECT_EQ(inUse.code, 1) << inUse.output;
  EXPECT_NE(inUse.output.find("status 36"), std::string::npos) << inUse.output;
  EXPECT_NE(TraceText("app").find("Cannot restore over in use file: F:\\SQL\\db1.mdf"),
            std::string::npos);
  // The refusal comes before the writer is given the new name.
  EXPECT_EQ(VssCalls().find("SetRestoreOptions"), std::string::npos) << VssCalls();

  // A quote would end the option text the writer reads.
  const Run quoted = Restore({"destinationType=3", "databaseName=db\"x", "altPath=F:\\q"});
  EXPECT_EQ(quoted.code, 1) << quoted.output;
  EXPECT_NE(quoted.output.find("status 36"), std::string::npos) << quoted.output;
  EXPECT_EQ(VssCalls().find("SetRestoreOptions"), std::string::npos) << VssCalls();
  // The target folder is not even created, so the name is rejected before anything is written.
  EXPECT_FALSE(fs::exists(machine_ / "F" / "q"));

  // With this text in place, a restore that went to the original folder instead of F:\new would
  // show up below.
  for (const std::string& file : kDb1Files) Write(machine_ / "F" / "SQL" / file, "changed\n");
  const Run restore =
      Restore({"destinationType=3", "databaseName=db1copy", "altPath=F:\\new"}, {"--no-finalize"});
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  for (const std::string& file : kDb1Files) {
    EXPECT_EQ(Md5(machine_ / "F" / "new" / file), backedUp_[file]) << file;
    // The database under its own name is left alone.
    EXPECT_EQ(Read(machine_ / "F" / "SQL" / file), "changed\n") << file;
  }
  const std::string vss = VssCalls();
  const std::string db1 = Component("KTHOST db1");
  const std::string rename =
      "IVssBackupComponents::SetRestoreOptions " + db1 + "\"New Component Name\"=\"db1copy\"\n";
  // The arguments after the component are the original folder, the file name, 0 and the new
  // folder, so each file needs a call of its own.
  const std::string mdf =
      "IVssBackupComponents::AddNewTarget " + db1 + "F:\\SQL db1.mdf 0 F:\\new\n";
  const std::string ldf =
      "IVssBackupComponents::AddNewTarget " + db1 + "F:\\SQL db1_log.ldf 0 F:\\new\n";
  // This call goes with --no-finalize: the 1 tells the writer that more restores will follow, so
  // the database is not to be brought online yet.
  const std::string more = "IVssBackupComponents::SetAdditionalRestores " + db1 + "1\n";
  for (const std::string* call : {&rename, &mdf, &ldf, &more})
    EXPECT_EQ(Count(vss, *call), 1u) << *call << vss;
  // Each of these calls was counted exactly once above, so the first position found is its only
  // one and the comparisons give the real order.
  EXPECT_LT(vss.find(rename), vss.find(mdf)) << vss;
  EXPECT_LT(vss.find(mdf), vss.find(ldf)) << vss;
  EXPECT_LT(vss.find(ldf), vss.find(more)) << vss;
  EXPECT_LT(vss.find(more), vss.find("IVssBackupComponents::PreRestore")) << vss;
  const std::string trace = TraceText("app");
  for (const char* line :
       {"Sql Options: Sql Context: ", "Destination: move rename",
        "Original Location: F:\\SQL\\db1_log.ldf",
        "Redirecing file due to rename from db1.mdf to F:\\new", "Not finalizing restore for db1"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  StopAgent(host);
}

TEST_F(SqlRestoreCommandTest, AnotherInstanceOrPlainFiles) {
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(BackUp());

  for (const std::string& file : kDb1Files) Write(machine_ / "F" / "SQL" / file, "changed\n");
  // Neither a new database name nor a folder is given, so the files return to their original paths
  // and only the component's instance changes.
  const Run other = Restore({"instanceName=INST2"});
  ASSERT_EQ(other.code, 0) << other.output << TraceText("app");
  std::string trace = TraceText("app");
  for (const char* line :
       {"Attempting to restore to an alternate instance with name INST2",
        "Created new component name of KTHOST\\INST2\\db1 for alternate instance",
        "WARNING: Renaming a restored database without renaming database files may cause "
        "failure.",
        "Finalizing restore"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  // Copied now, because the next Restore removes the record.
  std::string vss = VssCalls();
  EXPECT_NE(vss.find(Component("KTHOST\\INST2 db1")), std::string::npos) << vss;
  // db1 must be addressed through INST2 alone. The space before the path in Component keeps the
  // two forms apart.
  EXPECT_EQ(vss.find(Component("KTHOST db1")), std::string::npos) << vss;
  // The files held "changed" before the restore, so matching sums prove that they were written
  // back in place.
  for (const std::string& file : kDb1Files)
    EXPECT_EQ(Md5(machine_ / "F" / "SQL" / file), backedUp_[file]) << file << other.output;

  // Plain files into a folder: the writer is not told of the database.
  const Run flat = Restore({"destinationType=4", "altPath=F:/flat"});
  ASSERT_EQ(flat.code, 0) << flat.output << TraceText("app");
  trace = TraceText("app");
  EXPECT_NE(trace.find("SqlObject::AddComponent, flat file restore selected, not adding vss "
                       "components for restore"),
            std::string::npos);
  vss = VssCalls();
  // The component is neither selected nor redirected, so the files reach the folder through the
  // file restore alone.
  EXPECT_EQ(vss.find("SetSelectedForRestore"), std::string::npos) << vss;
  EXPECT_EQ(vss.find("AddNewTarget"), std::string::npos) << vss;
  for (const std::string& file : kDb1Files)
    EXPECT_EQ(Md5(machine_ / "F" / "flat" / file), backedUp_[file]) << file;
  StopAgent(host);
}

}  // namespace
