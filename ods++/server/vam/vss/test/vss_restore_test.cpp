// The snapshot manager's restore sequence and writer listing against the
// scripted snapshot service: what the requester is told, in which order,
// and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "platform/registry.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

// Takes the snapshot manager through a restore and a listing and compares what it tells the
// scripted service. A restore runs in a fixed order: InitializeForRestore reads the backup
// document and attaches its components to the writers, AddComponentForRestore selects them, then
// PreRestore and PostRestore run the writers' steps. The fixture scripts three writers, while the
// document also names a fourth that the service does not know. The results are read from the
// service's call log, the manager's mode and selected ids, and the registry.
const char kMoving[] = "a1a1a1a1-0000-0000-0000-000000000001";
const char kMovingInstance[] = "b1b1b1b1-0000-0000-0000-000000000001";
const char kPlain[] = "a2a2a2a2-0000-0000-0000-000000000002";
const char kPlainInstance[] = "b2b2b2b2-0000-0000-0000-000000000002";
const char kNever[] = "a3a3a3a3-0000-0000-0000-000000000003";
const char kAbsent[] = "a9a9a9a9-0000-0000-0000-000000000009";
// PostRestore leaves the id of the last restore under this key.
const char kRestoreKey[] = "System\\CurrentControlSet\\Control\\BackupRestore\\SystemStateRestore";

// The moving writer restores with move (schema 0x200), the plain one does
// not, the third is never restored; pre-restore states are put in.
std::string Writers(const std::string& movingStates = "") {
  // Child's logical path DB\Log is the path and name of the component Log, which makes it a part
  // of Log; the tests of parent selection rest on this. The states go inside the moving writer
  // only.
  return std::string("<writers>\n") + " <writer classId=\"" + kMoving + "\" instanceId=\"" +
         kMovingInstance + "\" name=\"Moving\" instanceName=\"One\" schema=\"0x200\">\n" +
         "  <component name=\"Log\" logicalPath=\"DB\" type=\"1\"/>\n" +
         "  <component name=\"Child\" logicalPath=\"DB\\Log\" type=\"1\"/>\n" + movingStates +
         " </writer>\n <writer classId=\"" + kPlain + "\" instanceId=\"" + kPlainInstance +
         "\" name=\"Plain\">\n  <component name=\"Data\" logicalPath=\"\" type=\"2\"/>\n"
         " </writer>\n <writer classId=\"" +
         kNever + "\" instanceId=\"b3b3b3b3-0000-0000-0000-000000000003\" name=\"Never\" " +
         "writerRestore=\"1\">\n  <component name=\"Nope\" logicalPath=\"\" type=\"2\"/>\n" +
         " </writer>\n</writers>\n";
}

std::string Entry(const char* writerId, const char* instanceId, const char* components) {
  return std::string("<WRITER_COMPONENTS writerId=\"") + writerId + "\" instanceId=\"" +
         instanceId + "\">" + components + "</WRITER_COMPONENTS>";
}

// The backup type becomes the manager's snapshot mode. The entries follow the order in which the
// tests expect the components, Log before Child.
std::string Document(const std::string& type = "full") {
  return "<BACKUP_COMPONENTS backupType=\"" + type + "\">" +
         Entry(kMoving, kMovingInstance,
               "<COMPONENT logicalPath=\"DB\" componentName=\"Log\" componentType=\"1\"/>"
               "<COMPONENT logicalPath=\"DB\\Log\" componentName=\"Child\" componentType=\"1\"/>") +
         Entry(kPlain, kPlainInstance,
               "<COMPONENT logicalPath=\"\" componentName=\"Data\" componentType=\"2\"/>") +
         Entry(kNever, "b3b3b3b3-0000-0000-0000-000000000003",
               "<COMPONENT logicalPath=\"\" componentName=\"Nope\" componentType=\"2\"/>") +
         Entry(kAbsent, "b9b9b9b9-0000-0000-0000-000000000009",
               "<COMPONENT logicalPath=\"\" componentName=\"Gone\" componentType=\"2\"/>") +
         "</BACKUP_COMPONENTS>";
}

TQ::YWinUtil::YWinGuid Guid(const char* text) { return TQ::YWinUtil::YWinGuid(TQ::YString(text)); }

// Opens up the lists of selected ids and gathered writers, which the tests only read.
class TestManager : public YVssManager {
 public:
  using YVssManager::SelectedWriterIds;
  using YVssManager::Writers;
};

// A writer object of the class, bound to the instance.
std::shared_ptr<YObject> BoundObject(const char* writerId, const char* instanceId) {
  // The class id comes from the record and the instance from the binding; the restore gets both
  // through this object.
  auto record = TestRecord(1815, "Writer");
  record->m_writerId = Guid(writerId);
  auto object = std::make_shared<YVssObject>(nullptr, record);
  object->Bind(Guid(instanceId), nullptr);
  return object;
}

// The calls of the restore proper, without the service's metadata calls.
std::vector<std::string> RestoreCalls() {
  // A call is kept if it starts with one of the names. The names with "::" keep the plain and the
  // extended interface apart, so no call matches twice, and the order of the log is preserved.
  std::vector<std::string> calls;
  for (const std::string& call : platform::VssCalls())
    for (const char* name :
         {"IVssBackupComponents::InitializeForRestore", "IVssBackupComponents::QueryInterface",
          "IVssBackupComponents::SetSelectedForRestore", "IVssBackupComponentsEx::",
          "IVssBackupComponents::PreRestore", "IVssBackupComponents::PostRestore"})
      if (call.rfind(name, 0) == 0) calls.push_back(call);
  return calls;
}

// Throws when the writer was not gathered, so the result needs no null check.
std::shared_ptr<YWriter> WriterOf(TestManager& manager, const char* id) {
  return manager.FindWriterById(Guid(id));
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

class VssRestoreTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    WriteVssService(Writers());
  }

  // Opens the restore for the moving and the plain writers' objects.
  void Open(TestManager& manager, const std::string& document = Document()) {
    // Only these two objects are to be restored, although the document has entries for four
    // writers.
    manager.InitializeForRestore(
        {BoundObject(kMoving, kMovingInstance), BoundObject(kPlain, kPlainInstance)},
        TQ::YString(document.c_str()));
  }
  // Selects every component the document gave the writer.
  void SelectAll(TestManager& manager, const char* writerId) {
    // Works only after the restore was opened, since the components come from the document.
    auto writer = WriterOf(manager, writerId);
    for (const auto& component : writer->m_components)
      manager.AddComponentForRestore(writer, component);
  }

  ManagerScope scope_;  // the objects' tree lock
};

TEST_F(VssRestoreTest, ARestoreHandsBackTheDocumentSelectsAndRunsTheWritersSteps) {
  TestManager manager;
  Open(manager);
  // One id for each object passed in, not for each entry of the document.
  EXPECT_EQ(manager.SelectedWriterIds().size(), 2u);
  EXPECT_EQ(manager.GetSnapMode(), YVssManager::SNAP_MODE_FULL);
  SelectAll(manager, kMoving);
  SelectAll(manager, kPlain);
  manager.PreRestore();
  manager.PostRestore();
  // Recorded as the service prints it.
  std::string document = Document();
  // The service prints a space before the end of an empty element. The replaced text no longer
  // matches the pattern, so continuing at the next position cannot find it again.
  for (size_t at = document.find("\"/>"); at != std::string::npos;
       at = document.find("\"/>", at + 3))
    document.replace(at, 3, "\" />");
  // The arguments are the class id, type, logical path, name and the selection flag, with the
  // instance id added in the extended call. The two spaces in the plain writer's line enclose its
  // empty logical path.
  const std::vector<std::string> expected = {
      "IVssBackupComponents::InitializeForRestore " + document,
      "IVssBackupComponents::QueryInterface IVssBackupComponentsEx",
      std::string("IVssBackupComponentsEx::SetSelectedForRestoreEx ") + kMoving + " 1 DB Log 1 " +
          kMovingInstance,
      // Child lies below Log: only traced.
      "IVssBackupComponents::QueryInterface IVssBackupComponentsEx",
      std::string("IVssBackupComponents::SetSelectedForRestore ") + kPlain + " 2  Data 1",
      "IVssBackupComponents::PreRestore",
      "IVssBackupComponents::PostRestore",
  };
  EXPECT_EQ(RestoreCalls(), expected);
  // Every gathered writer got its entries; the absent writer's was passed
  // over.
  EXPECT_EQ(WriterOf(manager, kMoving)->m_components.size(), 2u);
  EXPECT_EQ(manager.FindWriterByIdNoException(Guid(kAbsent)), nullptr);

  TQ::YRegistry key(HKEY_LOCAL_MACHINE, kRestoreKey);
  // An id in text form without braces: 32 hex digits and 4 hyphens.
  const std::string id = key.GetValueString("LastRestoreId").c_str();
  EXPECT_EQ(id.size(), 36u) << id;
}

TEST_F(VssRestoreTest, SelectionsFollowTheSchemaTheExtendedInterfaceAndParents) {
  // No extended interface: the moving writer is selected without instance.
  WriteVssService(Writers(), "[results]\nIVssBackupComponents::QueryInterface=0x80004002\n");
  {
    TestManager manager;
    Open(manager);
    TraceCapture trace({VAM_VSS_DETAIL});
    auto writer = WriterOf(manager, kMoving);
    auto log = writer->m_components.front();
    auto child = writer->m_components.back();
    // Child comes first and is accepted because its parent is not selected yet. Log is then
    // accepted as well, and only the repeated Log is refused, which makes two calls for three
    // requests.
    manager.AddComponentForRestore(writer, child);
    manager.AddComponentForRestore(writer, log);
    manager.AddComponentForRestore(writer, log);
    EXPECT_EQ(VssCallsOf("IVssBackupComponentsEx::").size(), 0u);
    // The parent after its child selects both; the same one twice is
    // refused with the trace.
    EXPECT_EQ(VssCallsOf("IVssBackupComponents::SetSelectedForRestore").size(), 2u);
    // The trace names Log as its own parent: a component that was already selected counts as
    // covered by itself.
    EXPECT_TRUE(
        trace.Contains("Not adding component \\DB\\Log to restore due to parent "
                       "component '\\DB\\Log' being selected previously"));
  }
  // A writer that is never restored is not asked.
  WriteVssService(Writers());
  TestManager manager;
  manager.InitializeForRestore({BoundObject(kNever, "b3b3b3b3-0000-0000-0000-000000000003")},
                               TQ::YString(Document().c_str()));
  platform::ReloadVssFixture();
  // Opening the restore has logged calls; they are dropped so that the log shows the selection
  // alone.
  std::filesystem::remove(LibraryMachine::root() / "vss" / "calls");
  SelectAll(manager, kNever);
  EXPECT_TRUE(platform::VssCalls().empty());
}

TEST_F(VssRestoreTest, DocumentsTheRestoreRefuses) {
  struct Row {
    const char* name;
    std::string document;
    uint32_t code;
    YVssManager::SNAP_MODE mode;  // after a copy document
  };
  // Each row starts from a manager already opened with a copy document, so COPY in the last column
  // means that a refused document left the mode as it was. The type is compared with case, which
  // is why "Copy" is refused.
  const Row rows[] = {
      {"copy", Document("copy"), 0, YVssManager::SNAP_MODE_COPY},
      {"differential", Document("differential"), 0, YVssManager::SNAP_MODE_DIFFERENTIAL},
      {"capital C", Document("Copy"), 5128, YVssManager::SNAP_MODE_COPY},
      {"no backup type", "<BACKUP_COMPONENTS/>", 5128, YVssManager::SNAP_MODE_COPY},
      // The mode stays; the service then refuses the text.
      {"no XML", "not a document", 0x80042311, YVssManager::SNAP_MODE_COPY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestManager manager;
    Open(manager, Document("copy"));
    std::string info;
    uint32_t code = 0;
    try {
      // The same manager is opened a second time; the code stays 0 if the document is accepted.
      Open(manager, row.document);
    } catch (const TQ::YError& error) {
      code = error.GetOriginalCcode();
      info = error.GetInfo().GetString();
    }
    EXPECT_EQ(code, row.code);
    // Only this refusal is the manager's own and has a fixed text; the other error code comes from
    // the service.
    if (row.code == 5128) {
      EXPECT_EQ(info, "Failed to determine backup mode");
    }
    EXPECT_EQ(manager.GetSnapMode(), row.mode);
  }
}

TEST_F(VssRestoreTest, AWriterFailedAtPreRestoreFailsTheRestoreUnlessIgnored) {
  const std::string failed = "  <state step=\"PreRestore\" state=\"13\" failure=\"0x800423F3\"/>\n";
  // The first pass runs with an empty configuration and has to fail with the writer's own failure
  // code; the second ignores the writer's state and has to pass.
  for (const char* configuration : {"", "[configuration]\nignoreWriterStatus=yes\n"}) {
    SCOPED_TRACE(configuration);
    WriteConfiguration(configuration);
    WriteVssService(Writers(failed));
    TestManager manager;
    Open(manager);
    SelectAll(manager, kMoving);
    // An empty string starts with its end mark, so the first character tells the two passes apart.
    const uint32_t code = configuration[0] ? 0 : 0x800423F3;
    if (code == 0)
      manager.PreRestore();
    else
      EXPECT_EQ(Thrown([&] { manager.PreRestore(); }).GetOriginalCcode(), code);
  }
}

TEST_F(VssRestoreTest, APostRestoreWithoutWritersOnlyRecordsTheRestore) {
  TestManager manager;
  // No restore was opened, so there are no selected writers and the service is not called, yet the
  // registry still gets its id.
  manager.PostRestore();
  EXPECT_TRUE(VssCallsOf("IVssBackupComponents::PostRestore").empty());
  TQ::YRegistry key(HKEY_LOCAL_MACHINE, kRestoreKey);
  const std::string first = key.GetValueString("LastRestoreId").c_str();
  manager.PostRestore();
  EXPECT_NE(std::string(key.GetValueString("LastRestoreId").c_str()), first)
      << "a new id each time";
}

TEST_F(VssRestoreTest, AListingReplacesTheRequesterAndGathersEveryWriter) {
  TestManager manager;
  manager.InitializeForListing();
  manager.InitializeForListing();
  // The first listing releases the requester made by the constructor and the second that of the
  // first. The third one still lives, so two releases are logged.
  EXPECT_EQ(VssCallsOf("IVssBackupComponents::Release").size(), 2u);
  EXPECT_EQ(VssCallsOf("IVssBackupComponents::SetBackupState"),
            (std::vector<std::string>(2, "IVssBackupComponents::SetBackupState 1 1 5 0")));
  // Three writers and not six: the second listing must not add to the first.
  EXPECT_EQ(manager.Writers().size(), 3u) << "emptied before each listing";
  EXPECT_EQ(Lower(WriterOf(manager, kMoving)->m_components.front()->m_name.c_str()), "log");
}

TEST_F(VssRestoreTest, InWinpeTheListingHoldsNoWritersAndNoRestoreIsOpened) {
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  // WinPE is signalled in two places, the utility's mode and this flag in the global data; the
  // test sets both before it makes the manager.
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  TestManager manager;
  manager.InitializeForListing();
  EXPECT_TRUE(manager.Writers().empty());
  EXPECT_TRUE(VssCallsOf("IVssBackupComponents::InitializeForBackup").empty());
  Open(manager, Document("incremental"));
  // The document is still read for its mode and the selected ids are still recorded, though the
  // service is not opened for a restore.
  EXPECT_EQ(manager.GetSnapMode(), YVssManager::SNAP_MODE_INCREMENTAL);
  EXPECT_EQ(manager.SelectedWriterIds().size(), 2u);
  manager.PreRestore();
  manager.PostRestore();
  // PreRestore does not reach the service here, but PostRestore does, because writers are
  // selected.
  EXPECT_EQ(RestoreCalls(), std::vector<std::string>{"IVssBackupComponents::PostRestore"});
  // The global data outlives this test, so a flag left on would put later tests into WinPE.
  SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
}

}  // namespace
