// The restore side of the Exchange database objects in process, over the
// Exchange 2010 machine of scripts/app-machine: where restored files go
// and how they are opened, the target database's name, checks, creation
// and places, the places recorded at backup, and the restore options a
// restore refuses before it deletes anything.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exchange_suite.h"
#include "ods++/client/y_ent_ods_vam_object.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/exchange/y_exc_database_objects.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "ods++/server/vam/test/support/windows_metadata_header.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "support/task_record.h"

namespace {

namespace fs = std::filesystem;

// The tests call the restore methods of the database objects one at a time, on a fixture with one
// container, one mailbox database DB01 and one object context. Most of them fill the context's
// fields by hand instead of running the earlier restore steps, so each test must set whatever its
// method reads. Results are checked on three sides: the fields left in the context, the commands
// recorded in powershell.calls, and the trace text. Refusals are compared by status code through
// CodeOf, where 0 means that the step returned. Paths such as F:\DB01 lie on the machine's disk
// below its root, as F/DB01.
const char kDb01[] = "7b1f0c2e-0001-4d6a-9e01-0000000000d1";
const char kRecovery[] = "7b1f0c2e-0005-4d6a-9e01-0000000000e2";
const char kRuns[] = "local Microsoft.Exchange.Management.PowerShell.E2010\n";

// The record of the commands, each run in a pipeline of its own.
std::string Pipelines(const std::vector<std::string>& commands) {
  // The record is compared as a whole, so an extra, missing or reordered command fails a test just
  // as a wrong argument does.
  std::string record;
  for (const std::string& command : commands) record += kRuns + command + "\n";
  return record;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An entry is a path followed by a star; GetFilePath gives the path back without the star. The
// default attribute 0x20 marks an ordinary file.
YVamHeader Header(const std::vector<std::string>& entries, uint32_t attributes = 0x20) {
  return WindowsMetadataHeader(entries, true, attributes);
}

// The arguments go into the XML unescaped, which lets a test pass markup as the GUID. Another
// element name in place of DATABASE_NAME makes a document that parses but lacks the name.
std::string Metadata(const std::string& guid, const std::string& name = "DATABASE_NAME",
                     const std::string& file = "DB01.edb") {
  return "<BACKUP_METADATA><EDB_LOCATION_ORIGINAL>F:\\DB01</EDB_LOCATION_ORIGINAL>"
         "<EDB_FILENAME_ORIGINAL>" +
         file +
         "</EDB_FILENAME_ORIGINAL><LOG_PATH_ORIGINAL>F:\\DB01\\Logs</LOG_PATH_ORIGINAL>"
         "<LOG_BASE_NAME>E00</LOG_BASE_NAME><" +
         name + ">DB01</" + name + "><DATABASE_GUID>" + guid + "</DATABASE_GUID></BACKUP_METADATA>";
}

class ExchangeRestoreTest : public ExchangeSuite {
 protected:
  void SetUp() override {
    ExchangeSuite::SetUp();
    store_ = MakeContainer<YExcContainer>(false);
    // AddChild copies the container's first row, the mailbox database, so the cast holds only
    // while that row stays first.
    database_ = std::dynamic_pointer_cast<YExcMBDBObject>(AddChild(store_, "DB01", false));
    ASSERT_NE(database_, nullptr);
    plain_ = std::make_unique<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    storeContext_ = store_->CreateObjectContext(plain_.get());
    // The container's context is stored in the job before the database's context is made from the
    // same job. ThePlacesRecordedAtBackup later changes the XML of storeContext_ and expects the
    // database to find it.
    plain_->StoreObjectContext(storeContext_);
    context_ =
        std::static_pointer_cast<YExcObjectContext>(database_->CreateObjectContext(plain_.get()));
  }
  // The order follows the raw pointers: context_ may point at restore_, and restore_ was built on
  // the task, so each goes before what it refers to. The objects go before the base class shuts
  // the manager down.
  void TearDown() override {
    context_.reset();
    storeContext_.reset();
    restore_.reset();
    plain_.reset();
    task_.reset();
    database_.reset();
    store_.reset();
    ExchangeSuite::TearDown();
  }

  YMgd::YPowerShell& Runner() { return *context_->powerShell.Get(); }
  void SetOptions(uint32_t type, const char* name = "", const char* edb = "",
                  const char* logs = "") {
    auto& options = context_->restoreOptions;
    // Starting from fresh options keeps folders or a name of an earlier case out of the next one.
    // The texts are copied into fixed fields without a length check, so they must fit with their
    // terminator; overlong values are tested through the options XML instead.
    options = YExcObjectContext::RestoreOptions{};
    options.destinationType = type;
    strcpy(options.databaseName, name);
    strcpy(options.edbFolderPath, edb);
    strcpy(options.logFolderPath, logs);
  }
  // Changes what the scripted shell answers from here to the end of the test, so later edits add
  // to earlier ones. A text that is not found leaves the script as it was, without an error.
  static void EditShell(const std::string& from, const std::string& to) {
    const fs::path script = LibraryMachine::root() / "powershell.xml";
    Write(script, Replace(Read(script), from, to));
  }
  // The file is removed, not emptied, so a test can show that no command ran by the file's
  // absence. Removing a file that is not there is no error.
  static void ClearCalls() { fs::remove(LibraryMachine::root() / "powershell.calls"); }
  static fs::path Host(const std::string& path) { return LibraryMachine::root() / path; }
  // Only the file's existence matters to the tests, not its content.
  static void Touch(const std::string& path) {
    fs::create_directories(Host(path).parent_path());
    Write(Host(path), "old");
  }
  // The component's name is the database GUID and its caption the readable name. Empty metadata
  // serves the methods that are tested with the context's fields already set.
  std::shared_ptr<YComponent> Db01(const std::string& metadata) {
    auto component = std::make_shared<YComponent>();
    component->m_name = kDb01;
    component->m_caption = "DB01";
    component->m_backupMetadata = metadata.c_str();
    return component;
  }

  // A restore job with a task whose container's manager lists the
  // writers; the container's options are the text.
  void RestoreJob(const TQ::YString& options) {
    // The task is made first because the job is built on its pointer. Before the next call the
    // caller has to point context_ back at plain_ and release the job, then the task, as the loop
    // of the last test does.
    task_ = std::make_unique<TaskRecord>();
    restore_ = std::make_unique<YJobContext>(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
    auto store = store_->CreateObjectContext(plain_.get());
    store->m_jobContext = restore_.get();
    store->LoadOptionsXml(options);
    std::static_pointer_cast<YVssObjectContext>(store)->VssMgr().InitializeForListing();
    restore_->StoreObjectContext(store);
    // The database's context follows to the new job, so that AddComponents works with the
    // container context stored there and the options it loaded.
    context_->m_jobContext = restore_.get();
  }

  std::shared_ptr<YExcContainer> store_;
  std::shared_ptr<YExcMBDBObject> database_;
  std::unique_ptr<YJobContext> plain_;
  std::unique_ptr<TaskRecord> task_;
  std::unique_ptr<YJobContext> restore_;
  std::shared_ptr<YObjectContext> storeContext_;
  std::shared_ptr<YExcObjectContext> context_;
};

TEST_F(ExchangeRestoreTest, FilesGoIntoTheirTargetFolderUnderTheirOwnName) {
  // Placing keeps the last part of the path and exchanges the folder: E00.chk from F:\DB01\Logs
  // becomes F:\T\logs\E00.chk. In the last case, the part after the last backslash is
  // a/../../x.log; appended to F:\T\logs it would resolve to F:\T\x.log, outside the target, and
  // is refused with 36.
  const struct {
    const char* entry;
    uint32_t code;
    const char* placed;
  } cases[] = {
      {"F:\\DB01\\Logs\\E0000000001.log*", 0, "F:\\T\\logs\\E0000000001.log"},
      // A checkpoint follows the logs.
      {"F:\\DB01\\Logs\\E00.chk*", 0, "F:\\T\\logs\\E00.chk"},
      {"F:\\DB01\\DB01.edb*", 0, "F:\\T\\db\\DB01.edb"},
      // The suffixes are compared with their case.
      {"F:\\DB01\\DB.EDB*", 5117, nullptr},
      {"F:\\DB01\\notes.txt*", 5117, nullptr},
      // A name from the store that would climb out of the folder.
      {"F:\\DB01\\Logs\\a/../../x.log*", 36, nullptr},
  };
  context_->edbPath = "F:\\T\\db";
  context_->logFolderPath = "F:\\T\\logs";
  context_->restoreOptions.destinationType = 1;
  YFileRestoreManager files;
  auto file = std::make_shared<YFileRestoreContext>(0, &files, context_.get(), nullptr);
  // Nothing is placed before the restore was prepared.
  YVamHeader early = Header({"F:\\DB01\\DB01.edb*"});
  EXPECT_EQ(CodeOf([&] { database_->ProcessFileRenameOperations(file, early); }), 36u);
  // The refusal leaves the path in the header as it was, so a caller never sees a half-changed
  // name.
  EXPECT_EQ(early.GetFilePath(0), "F:\\DB01\\DB01.edb");
  context_->restorePrepared = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    YVamHeader header = Header({c.entry});
    // When the call raises, the assignment is never reached, so the flag is looked at only in the
    // cases that have a place.
    bool moved = false;
    EXPECT_EQ(CodeOf([&] { moved = database_->ProcessFileRenameOperations(file, header); }),
              c.code);
    if (c.placed) {
      EXPECT_TRUE(moved);
      EXPECT_EQ(header.GetFilePath(0), c.placed);
    }
  }
  const std::string trace = TraceText();
  EXPECT_NE(trace.find("Redirecting log F:\\DB01\\Logs\\E00.chk to F:\\T\\logs\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Redirecting edb file F:\\DB01\\DB01.edb to F:\\T\\db\n"),
            std::string::npos);
  EXPECT_NE(trace.find("Not redirecting path F:\\DB01\\DB.EDB\n"), std::string::npos);

  // A header without a path.
  YVamHeader empty = Header({});
  EXPECT_EQ(CodeOf([&] { database_->ProcessFileRenameOperations(file, empty); }), 4055u);

  // Without target folders the backed-up place stays, for type 0 only.
  context_->edbPath.clear();
  context_->logFolderPath.clear();
  // Types 1 and 2 must name a new place, so a missing folder is refused with 36 instead of falling
  // back on the original files. The path in the header stays unchanged in all three types.
  for (uint32_t type : {0u, 1u, 2u}) {
    SCOPED_TRACE(type);
    context_->restoreOptions.destinationType = type;
    for (const char* entry : {"F:\\DB01\\Logs\\E00.chk*", "F:\\DB01\\DB01.edb*"}) {
      YVamHeader header = Header({entry});
      EXPECT_EQ(CodeOf([&] { database_->ProcessFileRenameOperations(file, header); }),
                type == 0 ? 0u : 36u);
      // The length less one drops the star that ends the entry.
      EXPECT_EQ(header.GetFilePath(0), std::string(entry, strlen(entry) - 1));
    }
  }
  EXPECT_NE(TraceText().find("Not Redirecting log file F:\\DB01\\Logs\\E00.chk\n"),
            std::string::npos);
  EXPECT_NE(TraceText().find("Not Redirecting edb file F:\\DB01\\DB01.edb\n"), std::string::npos);
}

TEST_F(ExchangeRestoreTest, FilesAreOpenedDirectlyAndEncryptedOnesRaw) {
  fs::create_directories(Host("F/T"));
  YFileRestoreManager files;
  // 0x4020 is 0x20 plus 0x4000, the Windows attribute of an encrypted file. It adds 0x40 to the
  // open options, so 0x1 becomes 0x41.
  for (auto [attributes, options] : {std::pair<uint32_t, uint32_t>{0x20, 0x1}, {0x4020, 0x41}}) {
    SCOPED_TRACE(attributes);
    // Each round has its own file context, gone before the next round opens the same path.
    auto file = std::make_shared<YFileRestoreContext>(0, &files, context_.get(), nullptr);
    YVamHeader header = Header({"F:\\T\\a.log*"}, attributes);
    database_->RestoreFileOpen(file, "F:\\T\\a.log", header);
    EXPECT_TRUE(file->m_backupFile.IsOpen());
    EXPECT_EQ(file->m_backupFile.GetOptions(), options);
  }
}

TEST_F(ExchangeRestoreTest, TheTargetName) {
  // The second row of the container is the public folder database. The object is made directly
  // from the factory, since AddChild makes mailbox databases only.
  auto folder =
      std::dynamic_pointer_cast<YExcPubFolderDBObject>(scope_->factory().InstantiateObject(
          store_, *std::next(store_->GetObjectInfo()->m_children.begin()), "PF01"));
  ASSERT_NE(folder, nullptr);
  // These two fields stand for what GetOriginalBackupInfo reads from the backup; the default name,
  // the recovery name and the lookup by GUID all come from them.
  context_->databaseName = "DB01";
  context_->databaseGuid = kDb01;
  // Type 0 takes the option with surrounding blanks cut off, or the recorded name when it is
  // empty; " DB01\t" therefore still means the backed-up database. Type 1 adds " - Recovery" to
  // the recorded name. Type 2 has no database and gives an empty name even when the option holds
  // one, and type 5 is refused.
  const struct {
    uint32_t type;
    const char* option;
    uint32_t code;
    const char* mailbox;  // the public folder's result: type 1 is none of its
  } cases[] = {
      {0, "", 0, "DB01"}, {0, " DB01\t", 0, "DB01"}, {0, "Other", 0, "Other"},
      {2, "DB01", 0, ""}, {5, "", 36, nullptr},      {1, "", 0, "DB01 - Recovery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " '" + c.option + "'");
    SetOptions(c.type, c.option);
    ClearCalls();
    TQ::YString name;
    EXPECT_EQ(CodeOf([&] { name = database_->GetTargetDBName(context_, Db01("")); }), c.code);
    if (c.mailbox) EXPECT_EQ(name, c.mailbox);
    // Only the backed-up database itself is looked up, by its GUID.
    const bool asked = c.type == 0 && std::string(c.option) != "Other";
    // The record is read before the public folder's turn, so it holds the commands of the mailbox
    // database alone.
    EXPECT_EQ(Count(Read(Host("powershell.calls")),
                    std::string("Get-MailboxDatabase\t-Identity=") + kDb01 + "\t-Status\n"),
              asked ? 1u : 0u);
    EXPECT_EQ(CodeOf([&] { folder->GetTargetDBName(context_, Db01("")); }),
              c.type == 1 ? 36u : c.code);
  }
  EXPECT_NE(TraceText().find("Restoring to recovery database DB01 - Recovery\n"),
            std::string::npos);
}

TEST_F(ExchangeRestoreTest, TheTargetDatabaseIsCheckedDismountedOrMadeAndItsPlacesTaken) {
  // In place: the database itself, dismounted.
  context_->databaseGuid = kDb01;
  // SetTargetInfo takes the file name and the log prefix from these recorded fields when it
  // restores into folders, further down.
  context_->logBaseName = "E00";
  context_->edbFilenameOriginal = "DB01.edb";
  SetOptions(0);
  context_->targetDatabaseName = "DB01";
  ClearCalls();
  database_->SetTargetInfo(context_, Db01(""));
  EXPECT_EQ(context_->edbFilePath, "F:\\DB01\\DB01.edb");
  EXPECT_EQ(context_->edbPath, "F:\\DB01");
  EXPECT_EQ(context_->logFolderPath, "F:\\DB01\\Logs");
  EXPECT_EQ(context_->targetDatabaseGuid, kDb01);
  // The database is looked up before it is dismounted, so the checks on what was found come first.
  // Confirm=false keeps the command from waiting for an answer.
  EXPECT_EQ(Read(Host("powershell.calls")),
            Pipelines({"Get-MailboxDatabase\t-Identity=DB01\t-Status",
                       "Dismount-Database\t-Identity=DB01\t-Confirm=false"}));

  // A recovery database is made in the server's data folder, after the
  // old files there are gone; its logs go beside its own.
  for (const char* old :
       {"F/ExchangeData/DB01 - Recovery/old.edb", "F/ExchangeData/DB01 - Recovery/E00.chk",
        "F/ExchangeData/DB01 - Recovery/_restoredLogs/E01.log"})
    Touch(old);
  // The clean-up removes databases, checkpoints and the folder of restored logs, not the whole
  // folder; an unrelated file must survive it.
  Touch("F/ExchangeData/DB01 - Recovery/keep.txt");
  SetOptions(1);
  context_->targetDatabaseName = "DB01 - Recovery";
  ClearCalls();
  database_->SetTargetInfo(context_, Db01(""));
  const std::string status = "Get-MailboxDatabase\t-Identity=DB01 - Recovery\t-Status";
  const std::string set = "Set-MailboxDatabase\t-Identity=DB01 - Recovery\t-AllowFileRestore=true";
  // The first query finds nothing, which leads to the server lookup and the creation. The new
  // database is opened for file restore and mounted, then set and queried again for its GUID and
  // places, and at last dismounted so that its files can be replaced.
  EXPECT_EQ(Read(Host("powershell.calls")),
            Pipelines({status, "Get-ExchangeServer\t-Identity=KTHOST",
                       "New-MailboxDatabase\t-Name=DB01 - Recovery\t-Recovery\t-Server=KTHOST."
                       "example.com\t-EdbFilePath=F:\\ExchangeData\\DB01 - Recovery\\DB01 - "
                       "Recovery.edb\t-LogFolderPath=F:\\ExchangeData\\DB01 - Recovery",
                       set, "Mount-Database\t-Identity=DB01 - Recovery", set, status,
                       "Dismount-Database\t-Identity=DB01 - Recovery\t-Confirm=false"}));
  EXPECT_FALSE(fs::exists(Host("F/ExchangeData/DB01 - Recovery/old.edb")));
  EXPECT_FALSE(fs::exists(Host("F/ExchangeData/DB01 - Recovery/E00.chk")));
  EXPECT_FALSE(fs::exists(Host("F/ExchangeData/DB01 - Recovery/_restoredLogs")));
  EXPECT_TRUE(fs::exists(Host("F/ExchangeData/DB01 - Recovery/keep.txt")));
  EXPECT_EQ(context_->targetDatabaseGuid, kRecovery);
  EXPECT_EQ(context_->edbPath, "F:\\ExchangeData\\DB01 - Recovery");
  // The database was created with its logs in F:\ExchangeData\DB01 - Recovery, while the restored
  // logs are sent to the _restoredLogs folder below it, so the two sets do not mix.
  EXPECT_EQ(context_->logFolderPath, "F:\\ExchangeData\\DB01 - Recovery\\_restoredLogs");

  // Into folders: no database, no query, the zero GUID.
  SetOptions(2, "", "F:\\r\\db\\", "F:\\r\\logs");
  context_->targetDatabaseName.clear();
  ClearCalls();
  database_->SetTargetInfo(context_, Db01(""));
  EXPECT_FALSE(fs::exists(Host("powershell.calls")));
  EXPECT_EQ(context_->edbFilePath, "F:\\r\\db\\DB01.edb");
  EXPECT_EQ(context_->edbPath, "F:\\r\\db");
  EXPECT_EQ(context_->logFolderPath, "F:\\r\\logs");
  EXPECT_EQ(context_->logFilePrefix, "E00");
  EXPECT_EQ(context_->targetDatabaseGuid, "00000000-0000-0000-0000-000000000000");

  // A name that would leave the server's data folder makes nothing.
  Touch("F/Windows/E00.log");
  SetOptions(0, "..\\Windows");
  context_->targetDatabaseName = "..\\Windows";
  EXPECT_EQ(CodeOf([&] { database_->SetTargetInfo(context_, Db01("")); }), 36u);
  EXPECT_TRUE(fs::exists(Host("F/Windows/E00.log")));
  EXPECT_EQ(Read(Host("powershell.calls")).find("New-"), std::string::npos);

  // The checks of the database found.
  SetOptions(0);
  context_->targetDatabaseName = "DB01";
  // The pattern spans two lines in order to hit just the server value that stands directly before
  // AllowFileRestore, and no other KTHOST in the script.
  EditShell("value=\"KTHOST\"/>\n     <member name=\"AllowFileRestore\"",
            "value=\"SRV2\"/>\n     <member name=\"AllowFileRestore\"");
  EXPECT_EQ(CodeOf([&] { database_->SetTargetInfo(context_, Db01("")); }), 5134u);
  EXPECT_NE(TraceText().find(std::string("Attempting to restore to server KTHOST but the database "
                                         "GUID ") +
                             kDb01 + " is on SRV2\n"),
            std::string::npos);
  // The server is compared for type 0 only.
  SetOptions(1);
  // The database still answers with SRV2, so only the change of type makes this call pass.
  EXPECT_EQ(CodeOf([&] { database_->SetTargetInfo(context_, Db01("")); }), 0u);
  EditShell("\"AllowFileRestore\" type=\"System.String\" value=\"True\"",
            "\"AllowFileRestore\" type=\"System.String\" value=\"False\"");
  // With type 1 still set, a database that does not allow file restore is refused with 5126: this
  // check is not limited to type 0 as the server check is.
  EXPECT_EQ(CodeOf([&] { database_->SetTargetInfo(context_, Db01("")); }), 5126u);
}

TEST_F(ExchangeRestoreTest, NewDatabasesOfBothKinds) {
  auto folder =
      std::dynamic_pointer_cast<YExcPubFolderDBObject>(scope_->factory().InstantiateObject(
          store_, *std::next(store_->GetObjectInfo()->m_children.begin()), "PF01"));
  const std::string name = "New-MailboxDatabase\t-Name=DB01 - Recovery\t";
  const std::string allow =
      "Set-MailboxDatabase\t-Identity=DB01 - Recovery\t-AllowFileRestore=true";
  const struct {
    uint32_t type;
    const char* edb;
    const char* logs;
    std::string creation;
  } cases[] = {
      {1, "F:\\x", "F:\\y",
       name + "-Recovery\t-Server=KTHOST.example.com\t-EdbFilePath=F:\\x\\DB01 - Recovery.edb" +
           "\t-LogFolderPath=F:\\y"},
      // A trailing separator makes no second one; empty folders are Exchange's.
      {0, "F:\\x\\", "",
       name + "-Server=KTHOST.example.com\t-EdbFilePath=F:\\x\\DB01 - Recovery.edb"},
      {1, "", "", name + "-Recovery\t-Server=KTHOST.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.creation);
    ClearCalls();
    // The folders and the type are passed as arguments, so the context's options play no part.
    // NewDatabase issues the creation and the AllowFileRestore step only; the lookups, the mount
    // and the dismount seen in the previous test belong to SetTargetInfo.
    database_->NewDatabase(Runner(), "DB01 - Recovery", c.type, c.edb, c.logs);
    EXPECT_EQ(Read(Host("powershell.calls")), Pipelines({c.creation, allow}));
  }
  // A public folder is never a recovery database.
  ClearCalls();
  // Type 1 is passed on purpose: the expected command has no -Recovery, and no -LogFolderPath
  // either because that folder is empty.
  folder->NewDatabase(Runner(), "PF02", 1, "F:\\p", "");
  EXPECT_EQ(Read(Host("powershell.calls")),
            Pipelines({"New-PublicFolderDatabase\t-Name=PF02\t-Server=KTHOST.example.com\t-"
                       "EdbFilePath=F:\\p\\PF02.edb",
                       "Set-PublicFolderDatabase\t-Identity=PF02\t-AllowFileRestore=true"}));
  // A creation that answers no object is not followed by the second step.
  ClearCalls();
  // The scripted shell returns no object for the name NONE, which is raised as 5125.
  EXPECT_EQ(CodeOf([&] { database_->NewDatabase(Runner(), "NONE", 0, "", ""); }), 5125u);
  EXPECT_EQ(Read(Host("powershell.calls")),
            Pipelines({"New-MailboxDatabase\t-Name=NONE\t-Server=KTHOST.example.com"}));
}

TEST_F(ExchangeRestoreTest, ThePlacesRecordedAtBackup) {
  // From the component's metadata.
  const auto places = [](const YExcObjectContext& context) {
    return std::vector<std::string>{context.edbLocationOriginal, context.edbFilenameOriginal,
                                    context.logPathOriginal,     context.logBaseName,
                                    context.databaseName,        context.databaseGuid};
  };
  database_->GetOriginalBackupInfo(context_, Db01(Metadata(kDb01)));
  EXPECT_EQ(places(*context_), (std::vector<std::string>{"F:\\DB01", "DB01.edb", "F:\\DB01\\Logs",
                                                         "E00", "DB01", kDb01}));

  // The two GUID cases fail at different steps. Escaped markup parses to the text <x/>, which is
  // then refused as no GUID; a real element leaves DATABASE_GUID without text, so reading it
  // fails. The file name ..\x.edb would lead out of the folder it is joined to.
  const struct {
    const char* what;
    std::string metadata;
    const char* line;
  } refused[] = {
      {"no name", Metadata(kDb01, "NAME"),
       "Failed to parse BACKUP_METADATA for DATABASE_NAME in document:\n"},
      // Stored texts that would change the writer's options or a path.
      {"a GUID that is markup", Metadata("&lt;x/&gt;"), "Recorded database GUID is no GUID: <x/>"},
      {"a GUID element", Metadata("<x/>"), "Failed to parse BACKUP_METADATA for DATABASE_GUID"},
      {"a file name with a folder", Metadata(kDb01, "DATABASE_NAME", "..\\x.edb"),
       "Recorded database file name is no file name"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf([&] { database_->GetOriginalBackupInfo(context_, Db01(c.metadata)); }), 175u);
    EXPECT_NE(TraceText().find(c.line), std::string::npos);
  }

  // Metadata that does not parse: the container's record of the GUID.
  storeContext_->SetObjectXml(
      std::string("<Object><exchange><exchangeMetadata databaseGuid=\"other\" "
                  "edbLocationOriginal=\"F:\\wrong\"/><exchangeMetadata "
                  "edbLocationOriginal=\"F:\\old\" edbFilenameOriginal=\"old.edb\" "
                  "logPathOriginal=\"F:\\old\\L\" logBaseName=\"E01\" databaseName=\"OLD\" "
                  "databaseGuid=\"") +
      kDb01 + "\"/></exchange></Object>");
  // A new context is used because context_ already holds the places from the metadata, which could
  // hide a field that was not filled.
  auto fresh =
      std::static_pointer_cast<YExcObjectContext>(database_->CreateObjectContext(plain_.get()));
  database_->GetOriginalBackupInfo(fresh, Db01("not xml"));
  EXPECT_EQ(places(*fresh),
            (std::vector<std::string>{"F:\\old", "old.edb", "F:\\old\\L", "E01", "OLD", kDb01}));
  EXPECT_NE(TraceText().find("Failed to parse BACKUP_METADATA for backup info\n"),
            std::string::npos);

  storeContext_->SetObjectXml("<Object/>");
  // The context still holds the places found just before, yet the call is refused: old values do
  // not stand in for a missing record.
  EXPECT_EQ(CodeOf([&] { database_->GetOriginalBackupInfo(fresh, Db01("not xml")); }), 175u);
  EXPECT_NE(TraceText().find("No exchangeMetadata found for DB01\n"), std::string::npos);
}

TEST_F(ExchangeRestoreTest, RestoreOptionsAreRefusedBeforeAnythingIsDeleted) {
  using ODS::YEntOdsVamObject;
  // The files lie in F:\r\db and F:\r\logs, the very folders that the options below name, and are
  // of the kinds a restore clears away.
  for (const char* file : {"F/r/db/DB01.edb", "F/r/logs/E00.chk", "F/r/logs/E0000000001.log"})
    Touch(file);
  const auto options = [](std::vector<std::pair<const char*, std::string>> pairs) {
    TQ::YString xml = YEntOdsVamObject::OptionsXml_Initialize();
    for (const auto& [name, value] : pairs)
      xml = YEntOdsVamObject::OptionsXml_SetOption(xml, "exchangeRestore", name, value.c_str());
    return xml;
  };
  // Type 2 needs both folders, each absolute, on a drive and without a parent step; F:\r\..\x
  // would mean F:\x. The case on no drive sets no type at all, so a folder is checked whenever it
  // is given. A type that is not a number fails with 176 while it is read, the others with 36.
  const struct {
    const char* what;
    TQ::YString xml;
    uint32_t code;
  } cases[] = {
      {"a name longer than its field", options({{"databaseName", std::string(200, 'a')}}), 36},
      {"a folder with ..",
       options({{"destinationType", "2"},
                {"edbFolderPath", "F:\\r\\..\\x"},
                {"logFolderPath", "F:\\r\\logs"}}),
       36},
      {"a relative folder",
       options({{"destinationType", "2"},
                {"edbFolderPath", "r\\db"},
                {"logFolderPath", "F:\\r\\logs"}}),
       36},
      {"a folder on no drive", options({{"logFolderPath", "\\r\\logs"}}), 36},
      {"no log folder", options({{"destinationType", "2"}, {"edbFolderPath", "F:\\r\\db"}}), 36},
      {"a type that is no number", options({{"destinationType", "abc"}}), 176},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreJob(c.xml);
    EXPECT_EQ(CodeOf([&] { database_->AddComponents(context_); }), c.code);
    // The files are looked at after each case, so a deletion is tied to the options that caused
    // it.
    for (const char* file : {"F/r/db/DB01.edb", "F/r/logs/E00.chk", "F/r/logs/E0000000001.log"})
      EXPECT_TRUE(fs::exists(Host(file))) << file;
    // The context lets go of the restore job before the job is destroyed, and the job goes before
    // its task.
    context_->m_jobContext = plain_.get();
    restore_.reset();
    task_.reset();
  }
  EXPECT_NE(TraceText().find("No restore path set"), std::string::npos);
}

}  // namespace
