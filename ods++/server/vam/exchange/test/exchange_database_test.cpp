// The Exchange database objects in process, over the Exchange 2010
// machine of scripts/app-machine: the status query, the readying before a
// backup, which descriptors a backup reads, whose snapshot manager serves
// a database, removed-file reports and the consistency check against the
// scripted checker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exchange_suite.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/exchange/y_exc_database_objects.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "support/task_record.h"

namespace {

namespace fs = std::filesystem;

const char kDb01[] = "7b1f0c2e-0001-4d6a-9e01-0000000000d1";
const char kPf01[] = "7b1f0c2e-0002-4d6a-9e01-0000000000f1";

// Reduces descriptors to their file part, in list order, so "F:\DB01\DB01.edb" becomes "DB01.edb".
// The order is kept because the lists are compared exactly.
std::vector<std::string> Specs(const YObjectBase::Descriptors& list) {
  std::vector<std::string> specs;
  for (const auto& descriptor : list) specs.push_back(descriptor->GetFileSpec().c_str());
  return specs;
}

class ExchangeDatabaseTest : public ExchangeSuite {
 protected:
  void SetUp() override {
    // The base fixture comes first: the container and the database made next need its machine and
    // job.
    ExchangeSuite::SetUp();
    store_ = MakeContainer<YExcContainer>(true);
    database_ = std::dynamic_pointer_cast<YExcMBDBObject>(AddChild(store_, "DB01"));
    ASSERT_NE(database_, nullptr);
    // The task record needs the started library.
    task_ = std::make_unique<TaskRecord>();
    taskJob_ = std::make_unique<YJobContext>(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  }
  void TearDown() override {
    // Goes in reverse of the set-up: the job was built on the task's record, so it ends before the
    // record does, and the base fixture ends last.
    taskJob_.reset();
    task_.reset();
    database_.reset();
    store_.reset();
    ExchangeSuite::TearDown();
  }

  // Made in the fixture's job without a task, which reads nothing of the
  // catalog, then moved into the job with a task; its own manager in
  // the mode.
  std::shared_ptr<YExcObjectContext> TaskContext(YVssManager::SNAP_MODE mode) {
    auto context =
        std::static_pointer_cast<YExcObjectContext>(database_->CreateObjectContext(job_.get()));
    // A plain pointer that owns nothing, so the fixture's job must stay alive while a context made
    // here is in use.
    context->m_jobContext = taskJob_.get();
    // Sets the mode on the context's own manager and not on the job's, which is what lets one test
    // run several modes against the same job.
    context->VssMgr().InitializeForBackup(mode);
    return context;
  }
  std::shared_ptr<YComponent> Db01(bool selectable = true) {
    auto component = std::make_shared<YComponent>();
    component->m_name = kDb01;
    component->m_caption = "DB01";
    component->m_selectableForBackup = selectable;
    // One database file, one checkpoint file and one log pattern. The checkpoint lies in the log
    // folder without being a log, which shows that a filter goes by extension and not by folder.
    // The expected lists below follow this order.
    for (const char* path :
         {"F:\\DB01\\DB01.edb", "F:\\DB01\\Logs\\E00.chk", "F:\\DB01\\Logs\\E00*.LOG"})
      component->m_fileDescriptors.push_back(std::make_shared<YVssFileDescriptor>(path));
    return component;
  }
  // Rewrites the property in each answer of the PowerShell script that holds the old value. The
  // search restarts from the beginning after a replacement, so the two values must differ; with
  // equal ones it would find its own output forever.
  static void SetCircularLogging(const char* from, const char* to) {
    const fs::path script = LibraryMachine::root() / "powershell.xml";
    std::string text = Read(script);
    const std::string member = "name=\"CircularLoggingEnabled\" type=\"System.String\" value=";
    const std::string old = member + "\"" + from + "\"";
    for (size_t at; (at = text.find(old)) != std::string::npos;)
      text.replace(at, old.size(), member + "\"" + to + "\"");
    Write(script, text);
  }
  // Replaces the checker's script and removes its call log, so that a case sees only its own calls
  // and a missing log means that no checker was made.
  static void Checker(const std::string& script) {
    std::ofstream(LibraryMachine::root() / "chksgfiles.ini", std::ios::trunc) << script;
    fs::remove(LibraryMachine::root() / "chksgfiles.calls");
  }
  static std::string CheckerCalls() { return Read(LibraryMachine::root() / "chksgfiles.calls"); }

  std::unique_ptr<TaskRecord> task_;
  std::unique_ptr<YJobContext> taskJob_;
  std::shared_ptr<YExcContainer> store_;
  std::shared_ptr<YExcMBDBObject> database_;
};

TEST_F(ExchangeDatabaseTest, TheStatusQueryWantsExactlyOneDatabase) {
  // A name two databases answer to.
  std::string script = Read(LibraryMachine::root() / "powershell.xml");
  // A rule whose single answer holds two objects, which is how an ambiguous identity looks to the
  // query.
  const std::string two =
      " <rule command=\"Get-MailboxDatabase\">\n  <parameter name=\"-Identity\" value=\"TWO\"/>\n"
      "  <answer><object><member name=\"Name\" type=\"System.String\" value=\"A\"/></object>"
      "<object><member name=\"Name\" type=\"System.String\" value=\"B\"/></object></answer>\n"
      " </rule>\n";
  // Goes in before the first existing rule. The script must contain one, since inserting at a
  // position that was not found would throw.
  script.insert(script.find(" <rule"), two);
  std::ofstream(LibraryMachine::root() / "powershell.xml", std::ios::trunc) << script;
  // The second child class of the container is the public folder database; the cast and the
  // assertion below fail the test if that order changes.
  auto folder =
      std::dynamic_pointer_cast<YExcPubFolderDBObject>(scope_->factory().InstantiateObject(
          store_, *std::next(store_->GetObjectInfo()->m_children.begin()), "PF01"));
  ASSERT_NE(folder, nullptr);
  auto context = TaskContext(YVssManager::SNAP_MODE_FULL);
  // A reference into the context, which therefore has to outlive the queries below. They share
  // this one runner.
  YMgd::YPowerShell& runner = *context->powerShell.Get();

  fs::remove(LibraryMachine::root() / "powershell.calls");
  EXPECT_EQ(CodeOf([&] { database_->GetStatus(runner, kDb01); }), 0u);
  // Read before the next query, because the runner holds only the answer of its last command.
  EXPECT_EQ(runner.GetProperty("EdbFilePath", 0), "F:\\DB01\\DB01.edb");
  EXPECT_EQ(CodeOf([&] { folder->GetStatus(runner, kPf01); }), 0u);
  // Two answers and no answer give the same code: the caller learns that the identity is not
  // exactly one database, not which way it failed.
  EXPECT_EQ(CodeOf([&] { database_->GetStatus(runner, "TWO"); }), 5125u);
  EXPECT_EQ(CodeOf([&] { database_->GetStatus(runner, "NONE"); }), 5125u);
  const std::string calls = Calls();
  // The two database kinds differ in the command they send; the identity and the status switch are
  // the same.
  EXPECT_NE(calls.find(std::string("Get-MailboxDatabase\t-Identity=") + kDb01 + "\t-Status\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find(std::string("Get-PublicFolderDatabase\t-Identity=") + kPf01 + "\t-Status\n"),
            std::string::npos)
      << calls;
}

TEST_F(ExchangeDatabaseTest, CircularLoggingRefusesOnlyLogOnlyBackups) {
  // From here the script reports circular logging as on. Full and copy backups must still pass,
  // while the two modes that save only logs must be refused.
  SetCircularLogging("False", "True");
  const struct {
    YVssManager::SNAP_MODE mode;
    uint32_t code;
  } cases[] = {
      {YVssManager::SNAP_MODE_FULL, 0},
      {YVssManager::SNAP_MODE_COPY, 0},
      {YVssManager::SNAP_MODE_INCREMENTAL, 5127},
      {YVssManager::SNAP_MODE_DIFFERENTIAL, 5127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new context for each mode, so that paths filled by an earlier pass cannot hide a refusal
    // in this one.
    auto context = TaskContext(c.mode);
    EXPECT_EQ(CodeOf([&] { database_->ReadyForBackup(context, Db01()); }), c.code);
    // A refusal leaves the path empty and a success fills it. For code 5127 both sides are true,
    // for code 0 both are false.
    EXPECT_EQ(context->edbFilePath.empty(), c.code != 0);
  }
  EXPECT_NE(TraceText().find(" Error readying Exchange mailbox database for backup 1 "),
            std::string::npos);

  // Another case is no circular logging; the places come from the query.
  SetCircularLogging("True", "true");
  // Incremental was refused above, so its success here shows that the value's spelling alone made
  // the difference.
  auto context = TaskContext(YVssManager::SNAP_MODE_INCREMENTAL);
  EXPECT_EQ(CodeOf([&] { database_->ReadyForBackup(context, Db01()); }), 0u);
  EXPECT_EQ(context->edbFilePath, "F:\\DB01\\DB01.edb");
  // The folder is the file path without its last part: "F:\DB01\DB01.edb" gives "F:\DB01".
  EXPECT_EQ(context->edbPath, "F:\\DB01");
  EXPECT_EQ(context->logFolderPath, "F:\\DB01\\Logs");
  EXPECT_EQ(context->logFilePrefix, "E00");
  const std::string trace = TraceText();
  for (const char* line : {"YExcMBDBObject: Set EDB File path F:\\DB01\\DB01.edb\n",
                           "YExcMBDBObject: Set EDB path F:\\DB01\n",
                           "YExcMBDBObject: Set LOG Folder path F:\\DB01\\Logs\n",
                           "YExcMBDBObject: Set LOG File prefix E00\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;

  // An unselectable component asks nothing.
  fs::remove(LibraryMachine::root() / "powershell.calls");
  auto quiet = TaskContext(YVssManager::SNAP_MODE_FULL);
  database_->ReadyForBackup(quiet, Db01(false));
  EXPECT_EQ(Calls().find("Get-"), std::string::npos) << Calls();
  EXPECT_TRUE(quiet->edbFilePath.empty());
}

TEST_F(ExchangeDatabaseTest, LogOnlyBackupsReadOnlyTheLogDescriptors) {
  // A job without a task expects this full list even in incremental mode, as the last row shows.
  const std::vector<std::string> all = {"DB01.edb", "E00.chk", "E00*.LOG"};
  const struct {
    bool task;
    YVssManager::SNAP_MODE mode;
    std::vector<std::string> included, excluded;
  } cases[] = {
      {true, YVssManager::SNAP_MODE_FULL, all, {}},
      {true, YVssManager::SNAP_MODE_COPY, all, {}},
      {true, YVssManager::SNAP_MODE_INCREMENTAL, {"E00*.LOG"}, {"DB01.edb", "E00.chk"}},
      {true, YVssManager::SNAP_MODE_DIFFERENTIAL, {"E00*.LOG"}, {"DB01.edb", "E00.chk"}},
      {false, YVssManager::SNAP_MODE_INCREMENTAL, all, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " " + std::to_string(c.mode));
    auto context = TaskContext(c.mode);
    YJobContext plain(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    // The job without a task gets the same mode as the context, so the mode cannot explain the
    // different result; only the missing task can.
    plain.VssMgr().InitializeForBackup(c.mode);
    if (!c.task) context->m_jobContext = &plain;
    database_->AddComponentIncludes(context, Db01());
    // Both lists are checked, since a descriptor that is not to be read has to be recorded as
    // excluded and not just left out.
    EXPECT_EQ(Specs(context->m_filesToBackup), c.included);
    EXPECT_EQ(Specs(context->m_filesToExclude), c.excluded);
  }
  const std::string trace = TraceText();
  // The trace gives the rule that excluded the file together with its folder and name.
  EXPECT_NE(trace.find("YExcObject::AddComponentIncludes Exclude [SNAP_INC||SNAP_DIFF, .log]: "
                       "Path: F:\\DB01\\ | FileSpec: DB01.edb"),
            std::string::npos)
      << trace;
  // Both lines must appear because the table runs a job without a task as well as jobs with one,
  // and each is traced differently.
  EXPECT_NE(trace.find("[following is because of BuildFilters()]"), std::string::npos);
  EXPECT_NE(trace.find("[following is because of real job]"), std::string::npos);
}

TEST_F(ExchangeDatabaseTest, ThePerObjectFlagPicksTheManagerAndIncrementalsReportNoRemoval) {
  auto context = TaskContext(YVssManager::SNAP_MODE_INCREMENTAL);
  // With a real task, a database that has its own backup uses the manager of its context. The
  // addresses are compared, since two managers in the same mode would look alike.
  EXPECT_EQ(&database_->VssMgr(context), &context->VssMgr());
  YJobContext plain(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  context->m_jobContext = &plain;
  EXPECT_EQ(&database_->VssMgr(context), &plain.VssMgr()) << "a filter run uses the job's";
  // Puts the job with a task back, so that the next check differs from the first only in the
  // child's flag.
  context->m_jobContext = taskJob_.get();
  // The false gives a database that shares the job's snapshot. It must use the job's manager even
  // though the context passed in has one of its own.
  auto shared = std::dynamic_pointer_cast<YExcMBDBObject>(AddChild(store_, "DB02", false));
  EXPECT_EQ(&shared->VssMgr(context), &taskJob_->VssMgr());

  YVamDatabase::YFileRecord record;
  // An incremental backup reads only logs, so a file it did not meet says nothing about a removal;
  // none of the three reasons may be reported.
  for (auto reason :
       {IVamDatabase::FileNotSeen, IVamDatabase::FileMissing, IVamDatabase::FileNotSelected})
    EXPECT_FALSE(database_->ReportRemovedFile(context, record, reason));
}

TEST_F(ExchangeDatabaseTest, TheConsistencyCheck) {
  // The opening calls of a run that checks the database file. The incremental row writes its own:
  // there Initialize gets no database path and 0 in place of 1, and CheckDatabase is not called.
  const std::string init = "New\nInitialize\tF:\\DB01\\DB01.edb\t1\tF:\\DB01\\Logs\tE00\t0\n";
  const struct {
    const char* what;
    YVssManager::SNAP_MODE mode;
    // What the scripted checker returns, by call name; with an empty script the check succeeds.
    std::string script;
    // Each failure ends as 5133, whichever step it came from. A negative CheckLogs passes when
    // LogFlag is 1 and the run goes on to FinalCheck; without the flag it fails at once. For
    // FinalCheck, -106 counts as success and -1 does not.
    uint32_t code;
    // The exact call log. A failed step must end the run, so later checks are missing from it, yet
    // Delete comes last on failure too: the checker is released on each path.
    std::string calls;
    const char* line;
  } cases[] = {
      {"full", YVssManager::SNAP_MODE_FULL, "", 0,
       init + "CheckDatabase\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n",
       "Consistency check for database [DB01] succeeded\n"},
      {"incremental", YVssManager::SNAP_MODE_INCREMENTAL, "", 0,
       "New\nInitialize\t\t0\tF:\\DB01\\Logs\tE00\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n",
       "succeeded"},
      {"unneeded logs", YVssManager::SNAP_MODE_FULL, "CheckLogs=-1\nLogFlag=1\n", 0,
       init + "CheckDatabase\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n",
       // The trace widens the line's tabs.
       "bring the database [DB01] to a clean-shutdown state without data loss.\n"},
      {"needed logs", YVssManager::SNAP_MODE_FULL, "CheckLogs=-1\n", 5133,
       init + "CheckDatabase\t0\nCheckLogs\t0\nDelete\n", "[DB01] failed.\n"},
      {"final -106", YVssManager::SNAP_MODE_FULL, "FinalCheck=-106\n", 0,
       init + "CheckDatabase\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n", "succeeded"},
      {"final -1", YVssManager::SNAP_MODE_FULL, "FinalCheck=-1\n", 5133,
       init + "CheckDatabase\t0\nCheckLogs\t0\nFinalCheck\t0\nDelete\n",
       "Consistency check failed for database [DB01]\n"},
      {"initialisation", YVssManager::SNAP_MODE_FULL, "Initialize=-7\n", 5133, init + "Delete\n",
       "Consistency check for database [DB01] failed with error: -7\n"},
      {"database", YVssManager::SNAP_MODE_FULL, "CheckDatabase=-9\n", 5133,
       init + "CheckDatabase\t0\nDelete\n", "failed with error: -9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the check, which reads the script and starts a new call log.
    Checker(c.script);
    auto context = TaskContext(c.mode);
    // Fills the database path, log folder and log prefix that the check then hands to Initialize.
    database_->ReadyForBackup(context, Db01());
    EXPECT_EQ(CodeOf([&] { database_->VerifyDataIntegrity(context, Db01()); }), c.code);
    EXPECT_EQ(CheckerCalls(), c.calls);
    EXPECT_NE(TraceText().find(c.line), std::string::npos);
  }

  EXPECT_NE(TraceText().find("Check Event logs for detailed error messages"), std::string::npos);

  // No checker for an unselectable component.
  Checker("");
  // Not readied, unlike the contexts above. Neither check made with it gets as far as Initialize:
  // one has an unselectable component and the other has no library.
  auto context = TaskContext(YVssManager::SNAP_MODE_FULL);
  database_->VerifyDataIntegrity(context, Db01(false));
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "chksgfiles.calls"));

  // Without the library: the failure lines with the loader's error.
  std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::app)
      << "[libraries]\nCHKSGFILES.dll=absent\n";
  // The machine description was read earlier, so the added section takes effect only after this
  // reload.
  platform::ReloadMachine();
  // The loader's error does not reach the caller as such: it becomes 5133 like a failed check, and
  // the 126 is found only in the trace.
  EXPECT_EQ(CodeOf([&] { database_->VerifyDataIntegrity(context, Db01()); }), 5133u);
  EXPECT_NE(TraceText().find("Consistency check for database [DB01] failed with error: 126\n"),
            std::string::npos);
  // No log at all: the load failed before a checker could be made, so there was none to release
  // either.
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "chksgfiles.calls"));
}

}  // namespace
