// VSS containers and objects over the scripted snapshot service: the
// children the listed writers give, their refresh, hiding by
// configuration, binding, and the serving managers.
#include "ods++/server/vam/vss/vss_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/win/factory_classes.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

// Builds VSS containers and objects through the real factory and manager over a scripted list of
// writers, and checks what the tree shows for it. The fixture writes the script, refreshes the
// objects and then hangs a second container, made of the generic classes, below System State. The
// tests rewrite the script or the configuration, find objects again by display name, and judge
// them by child names, populate codes, traces and the service's log of calls. That log is shared,
// so a test that counts calls removes it first.
const char kDfs[] = "2707761B-2324-473D-88EB-EB007A359533";
const char kFrs[] = "D76F5A28-3092-4589-BA48-2958FB88CE29";

// The writers share one instance prefix, so only the number tells them apart: instance 1 becomes
// c1c1c1c1-0000-0000-0000-000000000001.
std::string Writer(const char* classId, int instance, const char* instanceName,
                   const std::string& components = "") {
  return WriterXml(classId, "c1c1c1c1", instance, instanceName, components);
}

// Registry twice (the first instance counts), two writers of other system
// state rows, one of a row that is never made, DFS with two components,
// FRS with one and the deduplication writer.
std::string Writers(bool second = true, bool frs = true) {
  // The line break is written as character references because an XML parser may turn a literal one
  // in an attribute into spaces. The caption reads Line1, CR, LF, A\B and must come out as "Line1A
  // - B": the break is dropped and the backslash becomes " - ".
  std::string dfs = "<component name=\"c1\" logicalPath=\"L1\" caption=\"Line1&#x0D;&#x0A;A\\B\"/>";
  // The empty caption forces the fallback to the logical path, which keeps its backslash in the
  // child's name.
  if (second) dfs += "<component name=\"c2\" logicalPath=\"Path\\Two\" caption=\"\"/>";
  // The order matters: both Registry entries carry the same class id, and the test expects the one
  // listed first, instance 1, to be bound.
  return "<writers>\n" + Writer("AFBAB4A2-367D-4D15-A586-71DBB18F8485", 1, "Registry") +
         Writer("AFBAB4A2-367D-4D15-A586-71DBB18F8485", 2, "Registry Two") +
         Writer("59B1F0CF-90EF-465F-9609-6CA8B2938366", 3, "SQLTEST") +
         Writer("2A40FD15-DFCA-4AA8-A654-1F8C654603F6", 4, "SQLEXPRESS") +
         Writer("F8544AC1-0611-4FA5-B04B-F7EE00B03277", 5, "Hidden") +
         Writer("41DB4DBF-6046-470E-8AD5-D5081DFB1B70", 6, "Dedup") + Writer(kDfs, 7, "DFSR", dfs) +
         (frs ? Writer(kFrs, 8, "FRS", "<component name=\"f\" logicalPath=\"F\"/>") : "") +
         "</writers>\n";
}

bool Has(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives 0 when the object lets itself be presented, otherwise the original code of the error it
// refused with. Other exception types pass through and fail the test.
uint32_t PopulateCode(const std::shared_ptr<YObject>& object) {
  _tagDTBOBJECT record{};
  try {
    object->PopulateObject(record);
  } catch (const TQ::YError& error) {
    return error.GetOriginalCcode();
  }
  return 0;
}

class VssContainerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    // The system version and the writers' script are set before the manager starts, because the
    // refresh below builds the tree from them.
    SetOsVersion(6, 2);
    WriteVssService(Writers());
    scope_.manager().Initialize();
    scope_.manager().RefreshObjects(true);
    root_ = scope_.manager().GetRootContainer();
    state_ = root_->FindObject(TQ::YString("System State"));
    // The DFS row as the generic classes: a mode-1 container whose
    // children the base names.
    auto row = std::make_shared<YObjectInfo>(
        *state_->FindObject(TQ::YString("Distributed File System Replication"))->GetObjectInfo());
    // The record is an edited copy, so the factory's own row keeps its class name. Copying it
    // copies only the pointers to its children, which is why the child record gets a copy of its
    // own before it is changed.
    row->m_className = "YVssContainer";
    auto child = std::make_shared<YObjectInfo>(*row->m_children.front());
    child->m_className = "YVssObject";
    row->m_children = {child};
    generic_ = std::dynamic_pointer_cast<YVssContainer>(
        scope_.factory().InstantiateObject(state_, row, "Generic"));
    ASSERT_NE(generic_, nullptr);
    {
      // The tree lock covers just the insertion; the block releases it before the children are
      // made.
      TQ::YMutex::YLock lock = scope_.manager().GetTreeLock().Lock();
      state_->AddObject(generic_);
    }
    generic_->InstantiateObjects();
  }
  void TearDown() override {
    // The fixture's references go before the manager is deinitialized, so that they do not keep
    // tree objects alive past it.
    generic_.reset();
    state_.reset();
    root_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  // Null both when the parent has no child of that name and when the child is not a VSS object.
  // The parent itself must not be null.
  std::shared_ptr<YVssObject> Vss(const std::shared_ptr<YObject>& parent, const char* name) {
    return std::dynamic_pointer_cast<YVssObject>(parent->FindObject(TQ::YString(name)));
  }

  // Declared first and so destroyed last, after the object pointers below it.
  ManagerScope scope_;
  std::shared_ptr<YRootContainer> root_;
  std::shared_ptr<YObject> state_;
  std::shared_ptr<YVssContainer> generic_;
};

TEST_F(VssContainerTest, ListedWritersGiveTheChildren) {
  const std::vector<std::string> names = ChildNames(state_);
  for (const char* shown :
       {"Registry", "Task Scheduler", "Background Transfer Service", "Data Deduplication",
        "Distributed File System Replication", "File Replication Service"})
    EXPECT_TRUE(Has(names, shown)) << shown;
  EXPECT_FALSE(Has(names, "Registry Two")) << "the first instance of a class id counts";
  EXPECT_FALSE(Has(names, "Hidden")) << "a row with flag 0x2 gives no child";
  EXPECT_TRUE(Has(names, "Disaster Recovery")) << "a row without writer id is made as it is";
  EXPECT_EQ(std::count(names.begin(), names.end(), "Registry"), 1);

  auto registry = Vss(state_, "Registry");
  // The script has the id in lower case; the bound id is printed in upper case.
  EXPECT_EQ(std::string(registry->GetBoundInstanceId().GetString().c_str()),
            "C1C1C1C1-0000-0000-0000-000000000001");
  EXPECT_EQ(registry->GetObjectInfo()->m_subclassId, 3u) << "made from its own row";
  // Below a generic mode-1 container: one child per component, named by
  // its cleaned caption or, without one, its logical path.
  EXPECT_EQ(ChildNames(generic_), (std::vector<std::string>{"Line1A - B", "Path\\Two"}));
  EXPECT_EQ(Vss(generic_, "Path\\Two")->GetBoundComponents().front()->m_name, "c2");
  // The deduplication writer's object is never presented.
  EXPECT_EQ(PopulateCode(state_->FindObject(TQ::YString("Data Deduplication"))), 105u);
  EXPECT_EQ(PopulateCode(registry), 0u);
}

TEST_F(VssContainerTest, ARefreshDropsWhatTheWritersNoLongerReport) {
  // The new script lacks component c2 and the FRS writer. The fixture's pointers stay in use
  // across the refresh, so the existing containers have to be updated in place.
  WriteVssService(Writers(false, false));
  scope_.manager().RefreshObjects(true);
  EXPECT_EQ(ChildNames(generic_), std::vector<std::string>{"Line1A - B"});
  auto frs = Vss(state_, "File Replication Service");
  ASSERT_NE(frs, nullptr) << "a container child stays unbound";
  EXPECT_FALSE(frs->IsBound());
  EXPECT_TRUE(ChildNames(frs).empty());
  EXPECT_TRUE(Vss(state_, "Registry")->IsBound());
}

TEST_F(VssContainerTest, TheConfigurationHidesObjects) {
  // The two numbers are the expected populate codes of Task Scheduler and Background Transfer
  // Service: 36 when hidden, 0 when shown.
  struct Row {
    const char* name;
    const char* configuration;
    uint32_t tasks, transfers;
  };
  // The entries of the list work in order. In "list" the expression hides both objects and the
  // later minus entry brings the transfer service back; in "order" the minus entry comes first, so
  // the expression hides it again. That row also shows that case does not matter and that an empty
  // entry is passed over.
  const Row rows[] = {
      {"list", "[System State]\nignorelist=(Task|Back).*,-Background Transfer Service\n", 36, 0},
      {"order", "[System State]\nignorelist=-Background Transfer Service,,(task|back).*\n", 36, 36},
      {"ignore=No wins",
       "[System State]\nignorelist=(Task|Back).*\n[System State.Task Scheduler]\nignore=No\n", 0,
       36},
      {"empty ignore",
       "[System State]\nignorelist=(Task|Back).*\n[System State.Task Scheduler]\nignore=\n", 36,
       36},
      {"a part of the name", "[System State]\nignorelist=Task\n", 0, 0},
      {"no expression", "[System State]\nignorelist=(\n", 0, 0},
  };
  // In the other rows, ignore=No in the object's own section beats the parent's list, while an
  // empty value leaves the list in force. "Task" hides nothing because the whole name has to
  // match, and neither does an expression that cannot be compiled.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The tree is not refreshed after this, so the new text has to take effect when the object is
    // populated.
    WriteConfiguration(row.configuration);
    EXPECT_EQ(PopulateCode(state_->FindObject(TQ::YString("Task Scheduler"))), row.tasks);
    EXPECT_EQ(PopulateCode(state_->FindObject(TQ::YString("Background Transfer Service"))),
              row.transfers);
  }
  // Below a parent without display name the object's own name is the key.
  auto hyperV = root_->FindObject(TQ::YString("Hyper-V"));
  // The section is the bare name, unlike [System State.Task Scheduler] above, which puts the
  // parent in front.
  WriteConfiguration("[Hyper-V]\nignore=yes\n");
  TraceCapture trace({VAM_OBJECT});
  EXPECT_EQ(PopulateCode(hyperV), 36u);
  EXPECT_TRUE(trace.Contains("Object Hyper-V is being ignored due to config file settings."));
}

TEST_F(VssContainerTest, BindingDecidesTheComponents) {
  auto dfs = generic_;
  auto first = Vss(dfs, "Line1A - B");
  const auto c1 = first->GetBoundComponents().front();
  const auto c2 = Vss(dfs, "Path\\Two")->GetBoundComponents().front();
  EXPECT_TRUE(first->IsBoundComponent(c1));
  EXPECT_FALSE(first->IsBoundComponent(c2));
  // The container has no components bound to itself, so it accepts those of both children.
  EXPECT_TRUE(dfs->IsBoundComponent(c1) && dfs->IsBoundComponent(c2)) << "none bound: all";
  first->Unbind();
  EXPECT_FALSE(first->IsBound());
  EXPECT_EQ(first->GetBoundComponents().size(), 1u) << "unbinding keeps the components";
}

TEST_F(VssContainerTest, BackupStepsOfAnUnboundOrTasklessObject) {
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto registry = Vss(state_, "Registry");
  auto context = registry->CreateObjectContext(&job);
  EXPECT_NE(dynamic_cast<YVssObjectContext*>(context.get()), nullptr);
  // Drops the calls logged by the fixture and the context, so that an empty log speaks for
  // AddComponents alone. Removing a file that does not exist is no error.
  std::filesystem::remove(LibraryMachine::root() / "vss" / "calls");
  registry->AddComponents(context);
  EXPECT_TRUE(VssCallsOf("IVssBackupComponents::AddComponent").empty()) << "no task";
  registry->Unbind();
  EXPECT_EQ(Thrown([&] { registry->BackupClose_Fail(context); }).GetCcode(), 64u);
}

TEST_F(VssContainerTest, AContainersRestoreNeedsADocumentInItsObjectXml) {
  // The document is read before anything of the job is asked.
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto dfs = Vss(state_, "Distributed File System Replication");
  auto context = dfs->CreateObjectContext(&job);
  // The first and last rows share a message but fail at different depths: the first has no object
  // XML at all, the last has the document's element with nothing in it.
  const struct {
    const char* xml;
    const char* info;
  } rows[] = {
      {"", "No root element found"},
      {"<Object><Other/></Object>", "No backup component document restore"},
      {"<Object><BackupComponentsDocument/></Object>", "No root element found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.xml);
    // One context serves all rows, so the XML of the previous row has to go; the empty row then
    // stays without a root.
    context->m_objectXml.Clear();
    if (*row.xml) context->m_objectXml.Parse(row.xml);
    std::filesystem::remove(LibraryMachine::root() / "vss" / "calls");
    const TQ::YError error = Thrown([&] { dfs->RestorePieces(context); });
    EXPECT_EQ(error.GetOriginalCcode(), 12014u);
    EXPECT_EQ(std::string(error.GetInfo().GetString().c_str()), row.info);
    // The refusal comes before the requester is opened for restore, so the service sees nothing of
    // it.
    EXPECT_TRUE(VssCallsOf("IVssBackupComponents::InitializeForRestore").empty());
  }
}

TEST_F(VssContainerTest, AnObjectWithItsOwnSnapshotRunsItOnItsServingManager) {
  auto record = std::make_shared<YObjectInfo>(
      *root_->FindObject(TQ::YString("Hyper-V"))->GetObjectInfo()->m_children.front());
  record->m_displayName = "VM1";
  // Under a root of its own: the test places it.
  auto host = MakeChild(nullptr, "ROOT");
  auto vm = std::dynamic_pointer_cast<YVssObject>(
      scope_.factory().InstantiateObject(host, record, "VM1"));
  ASSERT_NE(vm, nullptr);
  host->AddObject(vm);
  // Without a task the job's manager serves it.
  YJobContext taskless(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = vm->CreateObjectContext(&taskless);
  // Compares addresses: it has to be the job's own manager, not an equal one.
  EXPECT_EQ(&vm->VssMgr(context), &taskless.VssMgr());
  TraceCapture trace({VAM_VSS});
  vm->BackupClose(context);
  EXPECT_TRUE(trace.Contains("Removing per-object snapshot for object 'VM1:"));
  // This root stands outside the manager's tree, so TearDown would not reach it.
  host->Deinitialize();
}

}  // namespace
