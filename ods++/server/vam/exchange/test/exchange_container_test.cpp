// The Exchange containers and the database context in process, over the
// Exchange 2010 machine of scripts/app-machine with the managed-code
// module beside the program: the containers' scan gates and their codes,
// the context's runner, and the object XML the container writes from its
// databases' contexts.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "exchange_suite.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/exchange/y_exc_rep_container.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup/core/global_objects.h"
#include "support/object_tree.h"

namespace {

namespace fs = std::filesystem;

// The GUID the machine's script answers with the database named DB01; the tests pass it as
// -Identity.
const char kDb01[] = "7b1f0c2e-0001-4d6a-9e01-0000000000d1";
const char kPf01[] = "7b1f0c2e-0002-4d6a-9e01-0000000000f1";

// The container with its two object XML steps at hand.
class TestExcContainer : public YExcContainer {
 public:
  using YExcContainer::AppendExchangeMetadata;
  using YExcContainer::MergeBackupComponents;
  using YExcContainer::YExcContainer;
};

// Prints a node on one line, with no indent or line break, so that whole documents compare as one
// string. The printer still puts a space before a closing "/>", which is why the expected texts
// have it where the input has none.
std::string Print(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  node.Accept(&printer);
  return printer.CStr();
}

// Replaces only the last occurrence, and gives the text back unchanged when there is none. The
// last one matters for the section name below, where an earlier "2" must stay as it is.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.rfind(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Turns a scan into a number that can be compared: 0 when PopulateObject returns, the error's
// original code when it raises a TQ::YError. Another kind of exception passes through and fails
// the test.
uint32_t PopulateCode(YObject& object) {
  _tagDTBOBJECT record{};
  try {
    object.PopulateObject(record);
  } catch (const TQ::YError& error) {
    return error.GetOriginalCcode();
  }
  return 0;
}

class ExchangeContainerTest : public ExchangeSuite {
 protected:
  // A database context whose runner last ran the database's status query.
  std::shared_ptr<YExcObjectContext> DatabaseContext(const std::shared_ptr<YObject>& child,
                                                     const char* guid) {
    // Built directly, not through the child's CreateObjectContext, so the caller has the typed
    // context and can set its path fields.
    auto context = std::make_shared<YExcObjectContext>(std::dynamic_pointer_cast<YVssObject>(child),
                                                       job_.get());
    context->powerShell->AddCommand("Get-MailboxDatabase");
    context->powerShell->AddParameter("-Identity", TQ::YString(guid));
    // The answer stays in the runner after this call, so the metadata step can read its properties
    // later without a new query.
    context->powerShell->Execute();
    // The container finds a child's context through the job, so a context not stored here would
    // count as missing.
    job_->StoreObjectContext(context);
    return context;
  }
  std::shared_ptr<YObjectContext> PlainContext(const std::shared_ptr<YObject>& child,
                                               const std::string& xml) {
    // Uses the child's own factory method, then gives the context a chosen object XML. No query is
    // run here and no path is set.
    auto context = child->CreateObjectContext(job_.get());
    context->SetObjectXml(TQ::YString(xml.c_str()));
    job_->StoreObjectContext(context);
    return context;
  }
};

TEST_F(ExchangeContainerTest, TheScanGatesAndTheirCodes) {
  // The listing manager learns the machine's writers.
  scope_->manager().RefreshObjects(true);
  // Both containers are made before the configuration file exists. The test depends on that: it
  // shows which settings are read at construction and which at each scan.
  auto store = MakeContainer<YExcContainer>(false);
  auto replica = MakeContainer<YExcRepContainer>(false);
  EXPECT_TRUE(store->IsVisible());
  EXPECT_FALSE(store->IsReplicationContainer());
  EXPECT_TRUE(replica->IsReplicationContainer());
  EXPECT_FALSE(replica->ShouldSelectWriterForRestore());
  EXPECT_EQ(PopulateCode(*store), 0u);
  // The replication writer stays hidden until the configuration asks.
  EXPECT_EQ(PopulateCode(*replica), 105u);
  EXPECT_NE(TraceText().find("YExcRepContainer: Replication service not enabled in config"),
            std::string::npos);
  fs::create_directories(LibraryMachine::root() / "C" / "App" / "config");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the next scan reads it. The second section name comes from the replica's by turning its last
  // "2" into "3"; that is the section the store container reads.
  std::ofstream(LibraryMachine::root() / "C" / "App" / "config" / "ktconfig.ini")
      << "[" << replica->GetProfileSectionName().c_str() << "]\nenableReplicationService=yes\n"
      << "[" << Replace(replica->GetProfileSectionName().c_str(), "2", "3")
      << "]\nvalidateDatabaseOnBackup=yes\n";
  // This container was made before the file was written and keeps the value it read then; the new
  // one on the next line sees "yes".
  EXPECT_FALSE(store->GetValidateDatabaseOnBackup());
  EXPECT_TRUE(MakeContainer<YExcContainer>(false)->GetValidateDatabaseOnBackup())
      << "read from the section when made";
  // The same replica object that gave 105 now gives 0, so its gate is read again at each scan,
  // unlike the validation setting.
  EXPECT_EQ(PopulateCode(*replica), 0u);
  EXPECT_NE(TraceText().find("YExcRepContainer: Replication service enabled"), std::string::npos);

  // Without Exchange's setup keys: 64 at a scan, and a discovery that
  // makes no child and raises nothing.
  DeleteKey("SOFTWARE\\Microsoft\\ExchangeServer");
  // The store gave 0 before the key went, so the 64 comes from the missing setup keys alone. The
  // replica gives 64 too, although its configuration still enables it.
  EXPECT_EQ(PopulateCode(*store), 64u);
  EXPECT_EQ(PopulateCode(*replica), 64u);
  EXPECT_NE(TraceText().find("YExcContainer: Cannot detect Exchange 201x due to:\n"),
            std::string::npos);
  // Removes the call log, so that its absence at the end proves the discovery ran no PowerShell
  // command.
  fs::remove(LibraryMachine::root() / "powershell.calls");
  auto fresh = MakeContainer<YExcContainer>(false);
  // A scan reports the missing keys as an error, but discovery must swallow it: the container ends
  // up with no children and the caller sees no exception.
  EXPECT_NO_THROW(fresh->InstantiateObjects());
  EXPECT_EQ(fresh->GetObjectCount(), 0u);
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "powershell.calls"));
}

TEST_F(ExchangeContainerTest, TheContextOwnsARunnerWithTheExchangeSnapIn) {
  auto store = MakeContainer<YExcContainer>(true);
  auto child = AddChild(store, "DB01");
  // The first runner also brings the managed-code instance, which stays.
  YExcObjectContext(std::dynamic_pointer_cast<YVssObject>(child), job_.get());
  // Drops the lines the first runner logged, so the exact comparison below sees only what the next
  // context does.
  fs::remove(LibraryMachine::root() / "powershell.calls");
  // Counted after the first runner has come and gone; taken earlier, the managed-code instance
  // that stays would look like a leak.
  const uint64_t before = PrvGetLiveObjectCount()->load();
  {
    // Held only by this block and not stored in the job, so leaving the block destroys the context
    // and its runner before the count is compared.
    auto context = std::make_shared<YExcObjectContext>(std::dynamic_pointer_cast<YVssObject>(child),
                                                       job_.get());
    EXPECT_EQ(context->restoreOptions.destinationType, 0u);
    // The first character of one text and index 255 of another are probed, so options that were
    // cleared only in part would be caught.
    EXPECT_EQ(context->restoreOptions.databaseName[0], '\0');
    EXPECT_EQ(context->restoreOptions.logFolderPath[255], '\0');
    EXPECT_TRUE(context->edbFilePath.empty() && context->databaseGuid.empty());
    context->powerShell->AddCommand("Get-MailboxDatabase");
    context->powerShell->AddParameter("-Identity", TQ::YString(kDb01));
    // A parameter with a default-constructed value is logged as a bare "-Status", with no equals
    // sign, as the expected call shows.
    context->powerShell->AddParameter("-Status", TQ::YString());
    context->powerShell->Execute();
    EXPECT_EQ(context->powerShell->GetProperty("Name", 0), "DB01");
    // The first logged line is the session being opened with the Exchange snap-in, which the
    // context has set by itself; the command follows with its parameters separated by tabs.
    EXPECT_EQ(Calls(), std::string("local Microsoft.Exchange.Management.PowerShell.E2010\n"
                                   "Get-MailboxDatabase\t-Identity=") +
                           kDb01 + "\t-Status\n");
    // The runner's own level (POWERSHELL) is off: its lines come at
    // VAM_EXCHANGE.
    EXPECT_NE(TraceText().find("YMgd::YPowerShellInternal: AddCommand: Get-MailboxDatabase"),
              std::string::npos)
        << TraceText();
  }
  // The runner went with its context.
  EXPECT_EQ(PrvGetLiveObjectCount()->load(), before);
}

TEST_F(ExchangeContainerTest, WithoutTheFrameworkNoContextIsMade) {
  // The runner needs the .NET Framework 4 key, so deleting it makes the context's constructor
  // raise.
  DeleteKey("SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4");
  auto store = MakeContainer<YExcContainer>(true);
  auto child = AddChild(store, "DB01");
  try {
    YExcObjectContext context(std::dynamic_pointer_cast<YVssObject>(child), job_.get());
    // Reached only if the constructor returned, which would mean a context exists without a usable
    // runner.
    ADD_FAILURE() << "a context without a runner";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetOriginalCcode(), 40u);
  }
}

TEST_F(ExchangeContainerTest, TheExchangeElementRecordsEachDatabasesPlaces) {
  auto store = MakeContainer<TestExcContainer>(true);
  auto db01 = AddChild(store, "DB01");
  // Of the four children only DB01 can be recorded: DB03 gets no context, DB04 gets one without
  // paths or a query, and PF01 is queried with the mailbox command, which does not find a public
  // folder database. None of the three may stop the others from being written.
  auto noContext = AddChild(store, "DB03");
  auto plain = AddChild(store, "DB04");
  auto pf01 = AddChild(store, "PF01");
  auto database = DatabaseContext(db01, kDb01);
  // Set by hand, since no backup is readied here. The expected element holds the folder "F:\DB01"
  // and the file name "DB01.edb" apart, although this field holds both.
  database->edbFilePath = "F:\\DB01\\DB01.edb";
  database->edbPath = "F:\\DB01";
  database->logFolderPath = "F:\\DB01\\Logs";
  database->logFilePrefix = "E00";
  // A runner that found nothing raises at its first property: skipped.
  auto unknown = DatabaseContext(pf01, kPf01);
  PlainContext(plain, "<Object/>");

  auto context = store->CreateObjectContext(job_.get());
  context->SetObjectXml("<Object/>");
  store->AppendExchangeMetadata(context);
  // Exactly one exchangeMetadata element is expected, so a skipped database leaves no empty
  // element behind.
  EXPECT_EQ(Print(*context->m_objectXml.RootElement()),
            std::string("<Object><exchange><exchangeMetadata edbLocationOriginal=\"F:\\DB01\" "
                        "edbFilenameOriginal=\"DB01.edb\" logPathOriginal=\"F:\\DB01\\Logs\" "
                        "logBaseName=\"E00\" databaseName=\"DB01\" databaseGuid=\"") +
                kDb01 + "\" /></exchange></Object>");
  (void)noContext;
  (void)unknown;
}

TEST_F(ExchangeContainerTest, PerObjectDocumentsMergeByWriterAndInstanceName) {
  auto store = MakeContainer<TestExcContainer>(true);
  auto first = AddChild(store, "DB01");
  auto second = AddChild(store, "DB02");
  auto other = AddChild(store, "DB03");
  auto missing = AddChild(store, "DB04");
  auto thrown = AddChild(store, "DB05");
  // DB01 and DB02 share these attributes, which makes their WRITER_COMPONENTS elements one writer
  // to the merge.
  const std::string w =
      "writerId=\"W\" instanceId=\"I\" instanceName=\"Exchange Information Store\"";
  // The first document found also gives the merged BACKUP_COMPONENTS its attributes, here
  // backupType "full".
  PlainContext(first,
               "<Object><BackupComponentsDocument><BACKUP_COMPONENTS backupType=\"full\">"
               "<WRITER_COMPONENTS " +
                   w +
                   "><COMPONENT componentName=\"A\"/>"
                   "</WRITER_COMPONENTS></BACKUP_COMPONENTS></BackupComponentsDocument></Object>");
  // Its components B and C must be added after A in DB01's writer element. IGNORED is no writer
  // element and must not reach the result.
  PlainContext(second,
               "<Object><BackupComponentsDocument><BACKUP_COMPONENTS backupType=\"full\">"
               "<WRITER_COMPONENTS " +
                   w +
                   "><COMPONENT componentName=\"B\"/>"
                   "<COMPONENT componentName=\"C\"/></WRITER_COMPONENTS><IGNORED/>"
                   "</BACKUP_COMPONENTS></BackupComponentsDocument></Object>");
  // The writerId is the same but the instance name differs, so this element stays separate and is
  // appended after the merged one.
  PlainContext(other,
               "<Object><BackupComponentsDocument><BACKUP_COMPONENTS>"
               "<WRITER_COMPONENTS writerId=\"W\" instanceName=\"Other\">"
               "<COMPONENT componentName=\"D\"/></WRITER_COMPONENTS>"
               "</BACKUP_COMPONENTS></BackupComponentsDocument></Object>");
  PlainContext(missing, "<Object/>");
  (void)thrown;  // no context: its look-up raises

  auto context = store->CreateObjectContext(job_.get());
  // The OLD element stands for an earlier document of the container; a merge must replace it, not
  // add to it.
  context->SetObjectXml(
      "<Object><BackupComponentsDocument><OLD/></BackupComponentsDocument>"
      "</Object>");
  store->MergeBackupComponents(context);
  EXPECT_EQ(Print(*context->m_objectXml.RootElement()),
            "<Object><BackupComponentsDocument><BACKUP_COMPONENTS backupType=\"full\">"
            "<WRITER_COMPONENTS " +
                w +
                "><COMPONENT componentName=\"A\" />"
                "<COMPONENT componentName=\"B\" /><COMPONENT componentName=\"C\" />"
                "</WRITER_COMPONENTS><WRITER_COMPONENTS writerId=\"W\" instanceName=\"Other\">"
                "<COMPONENT componentName=\"D\" /></WRITER_COMPONENTS></BACKUP_COMPONENTS>"
                "</BackupComponentsDocument></Object>");

  // Without any document the holder is made empty; with one database
  // without the flag the container's own document stays.
  auto empty = MakeContainer<TestExcContainer>(true);
  // A container without children has nothing to merge, which must still leave a well-formed, empty
  // holder in its XML.
  auto emptyContext = empty->CreateObjectContext(job_.get());
  emptyContext->SetObjectXml("<Object/>");
  empty->MergeBackupComponents(emptyContext);
  EXPECT_EQ(Print(*emptyContext->m_objectXml.RootElement()),
            "<Object><BackupComponentsDocument /></Object>");
  // The false makes this child one without a backup of its own, and a single such child is enough
  // to turn the merge off for the whole container.
  AddChild(store, "DB06", false);
  // Puts OLD back, since the first merge replaced it; otherwise the check could not tell an
  // untouched document from a merged one.
  context->SetObjectXml(
      "<Object><BackupComponentsDocument><OLD/></BackupComponentsDocument>"
      "</Object>");
  store->MergeBackupComponents(context);
  EXPECT_EQ(Print(*context->m_objectXml.RootElement()),
            "<Object><BackupComponentsDocument><OLD /></BackupComponentsDocument></Object>");
}

// A database with a requester of its own gives that requester's document,
// not what its object XML holds before its own backup (here the last
// run's); one whose requester never opened a backup gives its XML's.
TEST_F(ExchangeContainerTest, ADatabasesOwnRequesterOutranksItsObjectXml) {
  auto store = MakeContainer<TestExcContainer>(true);
  auto opened = AddChild(store, "DB01");
  auto unopened = AddChild(store, "DB02");
  // Both saved documents say "incremental", so a "full" in the result can only have come from a
  // requester.
  const std::string lastRun =
      "<Object><BackupComponentsDocument><BACKUP_COMPONENTS backupType=\"incremental\">"
      "<WRITER_COMPONENTS writerId=\"W\" instanceName=\"Last\"><COMPONENT componentName=\"A\"/>"
      "</WRITER_COMPONENTS></BACKUP_COMPONENTS></BackupComponentsDocument></Object>";
  // The cast is needed to reach the context's own snapshot manager, which the base context type
  // does not offer here.
  auto own = std::dynamic_pointer_cast<YVssObjectContext>(PlainContext(opened, lastRun));
  ASSERT_NE(own, nullptr);
  // Opens a backup on DB01's own requester. From here its document counts, and it names no writer
  // yet.
  own->VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  // The instance is renamed to "Saved", so the result shows which of the two databases a writer
  // element came from.
  PlainContext(unopened, Replace(lastRun, "\"Last\"", "\"Saved\""));

  auto context = store->CreateObjectContext(job_.get());
  context->SetObjectXml("<Object/>");
  store->MergeBackupComponents(context);
  // "full" comes from DB01's requester and "Saved" from DB02's XML. "Last" must be absent: its
  // presence would mean that DB01's stale XML was merged.
  EXPECT_EQ(Print(*context->m_objectXml.RootElement()),
            "<Object><BackupComponentsDocument><BACKUP_COMPONENTS backupType=\"full\">"
            "<WRITER_COMPONENTS writerId=\"W\" instanceName=\"Saved\">"
            "<COMPONENT componentName=\"A\" /></WRITER_COMPONENTS></BACKUP_COMPONENTS>"
            "</BackupComponentsDocument></Object>");
}

}  // namespace
