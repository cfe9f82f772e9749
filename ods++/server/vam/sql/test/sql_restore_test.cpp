// A SQL Server database's restore in process, over the machine of
// scripts/app-machine DIR sql: the options and files its context loads,
// the component bound in the target instance, what the writer is told for
// a new name, new folder or an unfinalized restore, and where each
// restored file goes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/sql/test/sql_suite.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/task_record.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/windows_metadata_header.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

namespace fs = std::filesystem;

// The two registry views a server instance can be registered under, native and 32-bit. Context()
// fills the container's instance map from each, so an instance found in just one view still
// counts.
const char kNative[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";
const char kWow64[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Microsoft SQL Server\\";
// Goes into the restore document and into the expected call lines. The fixture finds the writer by
// db1_->GetWriterId(), so this id has to equal that one or no writer is found.
const char kSqlWriter[] = "a65faa63-5ea8-4ebc-9dbd-a0c4db26912a";
const char kSqlInstance[] = "c5c5c5c5-0000-0000-0000-000000000001";
using Files = std::vector<std::pair<std::string, std::string>>;

// The saved container XML: db1 in INST2 first, then the default
// instance's db1 with its files as attributes.
const char kContainerXml[] =
    "<Object><Components>"
    "<Component name=\"KTHOST\\INST2\\db1\"><FileElement path=\"G:\\other\" fileSpec=\"o.mdf\"/>"
    "</Component>"
    "<Component name=\"KTHOST\\DB1\" mdfPath=\"F:\\SQL\" mdfFileSpec=\"db1.mdf\" "
    "ldfPath=\"F:\\SQL\" ldfFileSpec=\"db1_log.ldf\"/>"
    "</Components></Object>";

// The restore document of the SQL writer: db1 in the default instance
// and in INST2, and db3.
std::string RestoreDocument() {
  // Each entry is split at the bar: "KTHOST\INST2|db1" gives logicalPath "KTHOST\INST2" and
  // componentName "db1", which the tests look up as "\KTHOST\INST2\db1". Two instances hold a db1,
  // so the name alone cannot pick the right component.
  std::string components;
  for (const char* entry : {"KTHOST|db1", "KTHOST\\INST2|db1", "KTHOST\\INST2|db3"}) {
    const std::string text = entry;
    const size_t bar = text.find('|');
    components += "<COMPONENT logicalPath=\"" + text.substr(0, bar) + "\" componentName=\"" +
                  text.substr(bar + 1) + "\" componentType=\"1\"/>";
  }
  return std::string("<BACKUP_COMPONENTS backupType=\"full\"><WRITER_COMPONENTS writerId=\"") +
         kSqlWriter + "\" instanceId=\"" + kSqlInstance + "\">" + components +
         "</WRITER_COMPONENTS></BACKUP_COMPONENTS>";
}

class SqlRestoreTest : public SqlSuite {
 protected:
  // The objects are made once per test, while the job and its contexts are made anew by each
  // StartJob.
  void SetUp() override {
    SqlSuite::SetUp();
    instance_ = Instance("MSSQLSERVER");
    db1_ = Database("MSSQLSERVER", "db1");
    ASSERT_NE(db1_, nullptr);
  }
  void TearDown() override {
    // The job goes first, because EndJob still uses db1_, instance_ and sql_.
    EndJob();
    db1_.reset();
    instance_.reset();
    SqlSuite::TearDown();
  }

  // A restore job under a task whose SQL Server container carries the
  // options and the saved XML; the container's manager opens the restore
  // for db1 when asked.
  void StartJob(const std::string& options, const std::string& xml = kContainerXml,
                bool open = false, uint32_t optionFlags = 0) {
    // Lets a test call StartJob once per table row: contexts, bindings and loaded files of the row
    // before do not carry over.
    EndJob();
    task_ = std::make_unique<TaskRecord>();
    task_->SetOptionFlags(optionFlags);
    job_ = std::make_unique<YJobContext>(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
    container_ = std::dynamic_pointer_cast<YSqlContainerContext>(Context(sql_));
    container_->SetObjectXml(TQ::YString(xml.c_str()));
    // With no options given this is an empty Options element, not an empty document.
    container_->LoadOptionsXml(TQ::YString(("<Options>" + options + "</Options>").c_str()));
    Context(instance_);
    context_ = std::dynamic_pointer_cast<YSqlObjectContext>(Context(db1_));
    if (open) {
      container_->m_vssManager.InitializeForRestore(std::list<std::shared_ptr<YObject>>{db1_},
                                                    TQ::YString(RestoreDocument().c_str()));
      // Bound as the component adding binds it.
      db1_->Bind(container_->m_vssManager.FindWriterById(db1_->GetWriterId())->m_instanceId,
                 nullptr);
    }
    // Opening the restore may record calls of its own. Dropping the record here means VssCalls()
    // holds just what the test body causes. A record that does not exist is no error for
    // fs::remove.
    fs::remove(LibraryMachine::root() / "vss" / "calls");
  }
  // Made in a job without a task, which reads no selection, then moved
  // into the restore job; the container's map holds both views'
  // instances.
  std::shared_ptr<YObjectContext> Context(const std::shared_ptr<YObject>& object) {
    auto context = object->CreateObjectContext(&plain_);
    // A raw pointer to the job, so the contexts must be released before the job is; EndJob keeps
    // that order.
    context->m_jobContext = job_.get();
    job_->StoreObjectContext(context);
    if (auto container = std::dynamic_pointer_cast<YSqlContainerContext>(context))
      for (const char* prefix : {kNative, kWow64}) sql_->FillServerInstanceMap(prefix, container);
    return context;
  }
  void EndJob() {
    // TearDown also runs when SetUp fails its assertion. No job exists then, and returning here
    // keeps a null db1_ from being used.
    if (!job_) return;
    // db1_ outlives the job, so a component bound for one job would otherwise still be bound in
    // the next.
    db1_->Unbind();
    for (const auto& object : std::vector<std::shared_ptr<YObject>>{db1_, instance_, sql_})
      job_->RemoveObjectContext(object);
    // Contexts before the job they point to, and the job before the task whose raw pointer it was
    // built on.
    context_.reset();
    container_.reset();
    job_.reset();
    task_.reset();
  }
  static std::string Option(const std::string& attributes) {
    // The attributes are pasted in as XML text, so a quote inside a value has to be written as
    // &quot; by the caller.
    return "<Option Type=\"SqlRestore\" " + attributes + "/>";
  }
  // Copies the list as folder and name pairs in its own order, so a comparison also catches wrong
  // order and repeated entries.
  Files FilesOf() const {
    Files files;
    for (const auto& file : context_->databaseFiles) files.emplace_back(file.first, file.second);
    return files;
  }
  // Needs a job started with open set, because the writer that is found is used without a check.
  // An unknown path marks the test as failed but does not stop it, and null is returned.
  std::shared_ptr<YComponent> Component(const char* fullPath) {
    for (const auto& component :
         container_->m_vssManager.FindWriterById(db1_->GetWriterId())->m_components)
      if (component->m_fullPath == fullPath) return component;
    ADD_FAILURE() << fullPath;
    return nullptr;
  }
  static std::string VssCalls() { return Read(LibraryMachine::root() / "vss" / "calls"); }
  // Maps a path on the test machine to the real one below its root: "F/new/db" stands for
  // F:\new\db.
  static fs::path Host(const std::string& path) { return LibraryMachine::root() / path; }

  std::shared_ptr<YObject> instance_;
  std::shared_ptr<YSqlObject> db1_;
  std::unique_ptr<TaskRecord> task_;
  std::unique_ptr<YJobContext> job_;
  std::shared_ptr<YSqlContainerContext> container_;
  std::shared_ptr<YSqlObjectContext> context_;
  // Has no task. Contexts are created against it and then pointed at job_ by Context().
  YJobContextBase plain_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(SqlRestoreTest, ThePathOptionsTakeTheirPrecedenceAndBackslashes) {
  const struct {
    std::string options;
    const char* path;
  } cases[] = {
      {Option("mdfPath=\"F:\\m\" ldfPath=\"F:\\l\" altPath=\"F:\\a\""), "F:\\a"},
      {Option("mdfPath=\"F:/m/x\""), "F:\\m\\x"},
      {Option("mdfPath=\"F:\\m\" ldfPath=\"F:\\l\""), "F:\\l"},
      // The first Option of the type that has the attribute gives it.
      {Option("mdfPath=\"F:\\m\"") + Option("altPath=\"F:\\a2\""), "F:\\a2"},
      {"", ""},
  };
  // The rows show altPath winning over ldfPath and ldfPath over mdfPath. With all three set the
  // result is F:\a; without altPath it is F:\l. Forward slashes are turned, so F:/m/x becomes
  // F:\m\x.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.options);
    StartJob(row.options);
    db1_->LoadOptionsDocument(context_);
    EXPECT_EQ(context_->newRestorePath, row.path);
    // No row sets destinationType, so this also fixes the default: a new path alone does not
    // change the type.
    EXPECT_EQ(context_->destinationType, uint32_t(YSqlObjectContext::IN_PLACE));
  }
  StartJob(Option("destinationType=\"3\" databaseName=\"db1copy\" instanceName=\"INST2\""));
  db1_->LoadOptionsDocument(context_);
  EXPECT_EQ(context_->destinationType, uint32_t(YSqlObjectContext::MOVE_RENAME));
  EXPECT_EQ(context_->newDatabaseName, "db1copy");
  EXPECT_EQ(context_->instanceName, "INST2");
}

TEST_F(SqlRestoreTest, TheFilesComeFromTheConfigurationThenTheInstancesOwnComponent) {
  WriteConfiguration("[Microsoft SQL]\nFileDescriptors=F:\\a\\x.mdf,,F:\\b\\\\y.ldf\n");
  StartJob("");
  db1_->LoadOptionsDocument(context_);
  // The configuration's files come first. The empty entry between the two commas is skipped, and
  // the doubled backslash before y.ldf does not end up in the folder. Then come the two files of
  // KTHOST\DB1, matched without regard to case. INST2's db1 stands earlier in the XML, yet its
  // o.mdf must not appear.
  const Files once = {
      {"F:\\a", "x.mdf"}, {"F:\\b", "y.ldf"}, {"F:\\SQL", "db1.mdf"}, {"F:\\SQL", "db1_log.ldf"}};
  EXPECT_EQ(FilesOf(), once);
  // Every load appends again.
  db1_->LoadOptionsDocument(context_);
  Files twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(FilesOf(), twice);

  // Without configured files, any entry in the list could only have come from the document.
  WriteConfiguration("");
  // A document without this database leaves the list as it is.
  StartJob("", "<Object><Components><Component name=\"KTHOST\\db3\"/></Components></Object>");
  // A database missing from a well-formed document is no error, unlike the missing elements in the
  // next test.
  EXPECT_EQ(CodeOf([&] { db1_->LoadOptionsDocument(context_); }), 0u);
  EXPECT_TRUE(context_->databaseFiles.empty());
}

// Missing document structure gives 12014, while a bad component name or new database name gives
// 36. A null info means the message is not checked.
TEST_F(SqlRestoreTest, DocumentsAndNamesThatAreRefused) {
  const struct {
    const char* what;
    std::string xml;
    std::string options;
    uint32_t code;
    const char* info;
  } cases[] = {
      {"no root", "", "", 12014, nullptr},
      {"no Components", "<Object/>", "", 12014, nullptr},
      {"no Component", "<Object><Components/></Object>", "", 12014, nullptr},
      {"a name of one part", "<Object><Components><Component name=\"db1\"/></Components></Object>",
       "", 36, "parsed to less than two components."},
      {"a quote in the new name", kContainerXml, Option("databaseName=\"db&quot;x\""), 36,
       "double quote"},
      {"a control character in the new name", kContainerXml, Option("databaseName=\"db&#9;x\""), 36,
       "control character"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    StartJob(row.options, row.xml);
    std::string info;
    EXPECT_EQ(CodeOf([&] { db1_->LoadOptionsDocument(context_); }, &info), row.code);
    if (row.info) EXPECT_NE(info.find(row.info), std::string::npos) << info;
    // A refused name must not be left in the context, where later steps would read it.
    EXPECT_TRUE(context_->newDatabaseName.empty());
  }
  // A container context that is no snapshot writer context.
  StartJob("");
  // Swaps the container's context for a plain YObjectContext under the same object, so the lookup
  // succeeds and the cast to the snapshot context is what fails.
  job_->RemoveObjectContext(sql_);
  auto plainContext = std::make_shared<YObjectContext>(sql_, &plain_);
  plainContext->m_jobContext = job_.get();
  job_->StoreObjectContext(plainContext);
  std::string info;
  EXPECT_EQ(CodeOf([&] { db1_->LoadOptionsDocument(context_); }, &info), 36u);
  EXPECT_NE(info.find("SqlObject::LoadOptionsDocument failed to cast to vss context"),
            std::string::npos);
}

// An instance that has no such component is not an error: AddComponents returns 0, binds nothing
// and selects nothing. An empty instance name means the database's own instance.
TEST_F(SqlRestoreTest, TheComponentOfTheTargetInstanceIsBoundAndAdded) {
  const struct {
    const char* instance;
    const char* bound;  // null: none
  } cases[] = {
      {"", "\\KTHOST\\db1"},
      {"INST2", "\\KTHOST\\INST2\\db1"},
      // The default instance by name, in any letters.
      {"mssqlserver", "\\KTHOST\\db1"},
      {"NOSUCH", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.instance);
    StartJob(*row.instance ? Option(std::string("instanceName=\"") + row.instance + "\"") : "",
             kContainerXml, true);
    // Started after StartJob, so the traces come from AddComponents alone.
    TraceCapture trace({SQL});
    ASSERT_EQ(CodeOf([&] { db1_->AddComponents(context_); }), 0u);
    const std::string calls = VssCalls();
    if (row.bound) {
      ASSERT_EQ(db1_->GetBoundComponents().size(), 1u);
      EXPECT_EQ(db1_->GetBoundComponents().front()->m_fullPath, row.bound);
      EXPECT_EQ(Count(calls, "SetSelectedForRestore"), 1u) << calls;
    } else {
      EXPECT_TRUE(db1_->GetBoundComponents().empty());
      EXPECT_EQ(calls.find("SetSelectedForRestore"), std::string::npos) << calls;
    }
    if (*row.instance) {
      EXPECT_TRUE(trace.Contains(std::string("Attempting to restore to an alternate instance "
                                             "with name ") +
                                 row.instance));
      // The attempt is traced even for NOSUCH, but the warning about file names appears only once
      // a component was found there.
      EXPECT_TRUE(trace.Contains("WARNING: Renaming a restored database without renaming "
                                 "database files may cause failure.") == (row.bound != nullptr));
    }
  }
  // context_ still belongs to the last row, NOSUCH, where nothing was bound.
  EXPECT_EQ(context_->databaseFiles.size(), 0u);

  // A restore whose document has no SQL Server writer.
  StartJob("");
  TraceCapture trace({SQL});
  EXPECT_EQ(CodeOf([&] { db1_->AddComponents(context_); }), 64u);
  EXPECT_TRUE(trace.Contains("Cannot find Sql Server Writer"));
  EXPECT_TRUE(db1_->GetBoundComponents().empty());
}

TEST_F(SqlRestoreTest, ANewNameANewFolderAndAnUnfinalizedRestoreTellTheWriter) {
  // A new name over files still in place is refused.
  StartJob(Option("destinationType=\"2\" databaseName=\"db1copy\""), kContainerXml, true);
  std::string info;
  EXPECT_EQ(CodeOf([&] { db1_->AddComponent(context_, Component("\\KTHOST\\db1")); }, &info), 36u);
  EXPECT_NE(info.find("Cannot restore over in use file: F:\\SQL\\db1.mdf"), std::string::npos)
      << info;
  // The refusal comes before the writer hears of the new name, so nothing has to be undone.
  EXPECT_EQ(VssCalls().find("SetRestoreOptions"), std::string::npos);

  // Plain files: no component.
  StartJob(Option("destinationType=\"4\" altPath=\"F:\\flat\""), kContainerXml, true);
  TraceCapture flat({SQL});
  EXPECT_EQ(CodeOf([&] { db1_->AddComponent(context_, Component("\\KTHOST\\db1")); }), 0u);
  // The prefix covers all setters at once: selection, restore options and additional restores.
  EXPECT_EQ(VssCalls().find("IVssBackupComponents::Set"), std::string::npos) << VssCalls();
  EXPECT_FALSE(fs::exists(Host("F/flat")));
  EXPECT_TRUE(
      flat.Contains("SqlObject::AddComponent, flat file restore selected, not adding "
                    "vss components for restore"));

  // New name and folder, unfinalized, added twice: each file twice.
  StartJob(Option("destinationType=\"3\" databaseName=\"db1copy\" altPath=\"F:/new/db\""),
           kContainerXml, true, YJobContextBase::LEAVE_UNFINALIZED);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(CodeOf([&] { db1_->AddComponent(context_, Component("\\KTHOST\\db1")); }, &info), 0u)
        << info;
  EXPECT_TRUE(fs::is_directory(Host("F/new/db")));
  const std::string calls = VssCalls();
  // The start of each recorded call: writer id, component type 1, logical path and component name,
  // as in RestoreDocument().
  const std::string component = std::string(kSqlWriter) + " 1 KTHOST db1 ";
  const std::string rename =
      "IVssBackupComponents::SetRestoreOptions " + component + "\"New Component Name\"=\"db1copy\"";
  // The 0 is the recursive flag of AddNewTarget. The line break at the end makes the match cover
  // the whole target path, which was given as F:/new/db.
  const std::string mdf =
      "IVssBackupComponents::AddNewTarget " + component + "F:\\SQL db1.mdf 0 F:\\new\\db\n";
  const std::string ldf =
      "IVssBackupComponents::AddNewTarget " + component + "F:\\SQL db1_log.ldf 0 F:\\new\\db\n";
  // The closing 1 is true: more restores will follow, so the database is not to be brought online
  // yet. It comes from LEAVE_UNFINALIZED.
  const std::string more = "IVssBackupComponents::SetAdditionalRestores " + component + "1";
  EXPECT_EQ(Count(calls, rename), 2u) << calls;
  // Each call loads the two files again and then reports the whole list. The first call reports
  // each file once; the second finds it listed twice and reports it twice, which makes 1 + 2 = 3.
  // The name and the flag are sent once per call, hence 2.
  EXPECT_EQ(Count(calls, mdf), 3u) << calls;
  EXPECT_EQ(Count(calls, ldf), 3u) << calls;
  EXPECT_EQ(Count(calls, more), 2u) << calls;
  // The flag comes after the name and the targets.
  const size_t firstMore = calls.find(more);
  EXPECT_LT(calls.find(rename), firstMore);
  EXPECT_LT(calls.find(ldf), firstMore);

  // A restore path from the server that climbs out is refused before a
  // folder is made.
  StartJob(Option("destinationType=\"1\" altPath=\"F:\\new\\..\\Windows\""), kContainerXml, true);
  EXPECT_EQ(CodeOf([&] { db1_->AddComponent(context_, Component("\\KTHOST\\db1")); }, &info), 36u);
  EXPECT_EQ(VssCalls().find("AddNewTarget"), std::string::npos);
  EXPECT_FALSE(fs::exists(Host("F/Windows")));
}

TEST_F(SqlRestoreTest, RestoredFilesGoBelowTheNewPathAndTakeTheirRangesAlong) {
  StartJob("");
  YFileRestoreManager files;
  // Holds raw pointers to files and context_, so this test must not call StartJob again while it
  // is in use.
  auto file = std::make_shared<YFileRestoreContext>(0, &files, context_.get(), nullptr);
  const struct {
    const char* target;
    const char* entry;
    // Windows file attributes; 0x10 marks a directory.
    uint32_t attributes;
    uint32_t code;
    // Null where the entry is refused. Only the last part of the entry is kept, so
    // F:\SQL\sub\db1_log.ldf lands directly in F:\new, and a target that ends in a backslash gets
    // no second one.
    const char* placed;  // the path afterwards
  } cases[] = {
      {"F:\\new", "F:\\SQL\\db1.mdf*", 0, 0, "F:\\new\\db1.mdf"},
      {"F:\\new\\", "F:\\SQL\\sub\\db1_log.ldf*", 0, 0, "F:\\new\\db1_log.ldf"},
      // No new path: the backed-up place.
      {"", "F:\\SQL\\db1.mdf*", 0, 0, "F:\\SQL\\db1.mdf"},
      // A folder stays where it was.
      {"F:\\new", "F:\\SQL\\sub*", 0x10, 0, "F:\\SQL\\sub"},
      // Names from the store that are no single name, and a new path
      // that is no place to write to.
      {"F:\\new", "F:\\SQL\\a/../../x.mdf*", 0, 36, nullptr},
      {"F:\\new", "F:\\SQL\\..*", 0, 36, nullptr},
      {"F:\\new\\..\\Windows", "F:\\SQL\\db1.mdf*", 0, 36, nullptr},
      {"new", "F:\\SQL\\db1.mdf*", 0, 36, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.target) + " " + row.entry);
    // Set directly, past LoadOptionsDocument, so the rename itself has to refuse a bad path.
    context_->newRestorePath = row.target;
    YVamHeader header = WindowsMetadataHeader({row.entry}, true, row.attributes);
    bool moved = false;
    std::string info;
    EXPECT_EQ(CodeOf([&] { moved = db1_->ProcessFileRenameOperations(file, header); }, &info),
              row.code)
        << info;
    if (!row.placed) continue;
    EXPECT_EQ(header.GetFilePath(0), row.placed);
    // rfind from position 0 is a prefix test. The result is true just for files placed below
    // F:\new, and false for the folder and for the row without a new path.
    EXPECT_EQ(moved, std::string(row.placed).rfind("F:\\new", 0) == 0);
  }

  // The ranges follow the file to its new key; to the same folder they stay.
  const YSqlObjectContext::Ranges ranges = {{0, 4096}, {1048576, 8192}};
  // The keys are full paths in lower case, while the header below spells the file as
  // F:\SQL\DB1.MDF, so the lookup has to fold case.
  context_->partialFiles["f:\\sql\\db1.mdf"] = ranges;
  // An older entry already under the target key; the moved ranges must replace it, not join it.
  context_->partialFiles["f:\\new\\db1.mdf"] = {{9, 9}};
  context_->currentRange = context_->partialFiles["f:\\sql\\db1.mdf"].begin();
  context_->newRestorePath = "F:\\New";
  YVamHeader header = WindowsMetadataHeader({"F:\\SQL\\DB1.MDF*"});
  ASSERT_EQ(CodeOf([&] { db1_->ProcessFileRenameOperations(file, header); }), 0u);
  EXPECT_EQ(context_->partialFiles.count("f:\\sql\\db1.mdf"), 0u);
  ASSERT_EQ(context_->partialFiles.count("f:\\new\\db1.mdf"), 1u);
  EXPECT_EQ(context_->partialFiles["f:\\new\\db1.mdf"], ranges);
  // currentRange points into the entry itself. After the move it has to point into the entry under
  // the new key, or it would refer to ranges that are gone.
  EXPECT_EQ(context_->currentRange, context_->partialFiles["f:\\new\\db1.mdf"].begin());

  // Here the old and new keys are both f:\new\db1.mdf once lowered. Storing under the new key and
  // then erasing the old one would lose the ranges.
  context_->newRestorePath = "f:\\NEW";
  YVamHeader again = WindowsMetadataHeader({"F:\\new\\db1.mdf*"});
  ASSERT_EQ(CodeOf([&] { db1_->ProcessFileRenameOperations(file, again); }), 0u);
  EXPECT_EQ(context_->partialFiles.size(), 1u);
  EXPECT_EQ(context_->partialFiles["f:\\new\\db1.mdf"], ranges);
}

}  // namespace
