// The Hyper-V container and machine objects in process, over the host of
// scripts/app-machine: the children's names, which files a machine
// includes and keeps out, whose snapshot manager serves it, the
// cancellation of its open and the overwrite check of its restore.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/hyperv/y_hyperv_container.h"
#include "ods++/server/vam/hyperv/y_hyperv_object.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/machine.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_error.h"
#include "sup/service/service_functions.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/task_record.h"

namespace {

// Both ids belong to machines of the scripted host. The tests count on kVm2 being the linked one,
// whose registration file is kept out, and on kVm1 being an ordinary one that exists when a
// restore looks for it.
const char kVm1[] = "9a1d0c51-0001-4b6e-8a01-0000000000a1";
const char kVm2[] = "9a1d0c51-0002-4b6e-8a01-0000000000a2";
const char kRegistration[] = "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Virtual Machines\\";

using Descriptor = YObjectBase::Descriptor;
using Descriptors = YObjectBase::Descriptors;

// Joins path and file spec as they stand, without a separator: a folder made as C:\VMs\disks with
// the spec * is expected as C:\VMs\disks\*. List order is kept, so the comparisons check the order
// too.
std::vector<std::string> Paths(const Descriptors& list) {
  std::vector<std::string> paths;
  for (const auto& descriptor : list)
    paths.push_back(std::string(descriptor->GetPath().c_str()) + descriptor->GetFileSpec().c_str());
  return paths;
}

// The logical path is the same for all components made here; it is the name a child gets when its
// caption is empty.
std::shared_ptr<YComponent> Component(const std::string& name, const std::string& caption,
                                      const std::vector<std::string>& files = {}) {
  auto component = std::make_shared<YComponent>();
  component->m_name = name.c_str();
  component->m_caption = caption.c_str();
  component->m_logicalPath = "Logical";
  for (const std::string& file : files)
    component->m_fileDescriptors.push_back(std::make_shared<YVssFileDescriptor>(file.c_str()));
  return component;
}

// A machine whose mount-point checks report what the test gives, and
// whose open stops at its first display-name look-up, the snapshot's trace
// line just after the merge.
class MergeProbe : public YHyperVObject {
 public:
  // A type apart from TQ::YError, so the test can tell its own stop from a failure of the open.
  struct Stopped {};
  using YHyperVObject::YHyperVObject;

  // Replaces the base check without calling it, so additions come from the test's callback alone;
  // with no callback set, nothing is added.
  void CheckDescriptorForMountPoint(const Context&, const Descriptor& descriptor,
                                    Descriptors& additions, Descriptors&) override {
    if (onMountPoint) onMountPoint(descriptor, additions);
  }
  TQ::YString GetLogDisplayName() override {
    if (stopAtDisplayName) throw Stopped();
    return YHyperVObject::GetLogDisplayName();
  }

  std::function<void(const Descriptor&, Descriptors&)> onMountPoint;
  bool stopAtDisplayName = false;
};

class HyperVObjectTest : public VamSuite {
 protected:
  // The order matters: the script has to lay out the host before the fixture is reloaded, and both
  // come before the manager lists its objects. A failed assertion leaves the members set later
  // empty.
  void SetUp() override {
    VamSuite::SetUp();
    const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" +
                                LibraryMachine::root().string() + "' hyperv 2>&1");
    ASSERT_EQ(made.code, 0) << made.out;
    SetOsVersion(6, 1);
    platform::ReloadVssFixture();
    scope_ = std::make_unique<ManagerScope>();
    scope_->manager().Initialize();
    // The listing manager learns the writer, the container its machines.
    scope_->manager().RefreshObjects(true);
    container_ = std::dynamic_pointer_cast<YHyperVContainer>(
        scope_->manager().GetRootContainer()->FindObject(TQ::YString("Hyper-V")));
    ASSERT_NE(container_, nullptr);
  }
  // Runs also after a failed SetUp, when scope_ may still be null. The container is released
  // first, so the fixture does not hold it while the manager shuts down.
  void TearDown() override {
    container_.reset();
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    VamSuite::TearDown();
  }

  // A machine of the container's child class, bound to nothing.
  std::shared_ptr<YHyperVObject> AddMachine(const char* name) {
    // The container's first child record decides the class, and the cast below gives null if that
    // is not a Hyper-V machine. AddObject changes the tree, so it runs under the tree lock.
    auto child = scope_->factory().InstantiateObject(
        container_, container_->GetObjectInfo()->m_children.front(), name);
    TQ::YMutex::YLock lock = scope_->manager().GetTreeLock().Lock();
    container_->AddObject(child);
    return std::dynamic_pointer_cast<YHyperVObject>(child);
  }
  // Takes the object name with special characters already escaped, as in a%2Fb; the result is null
  // when the container has no such machine.
  std::shared_ptr<YHyperVObject> Machine(const char* name) {
    return std::dynamic_pointer_cast<YHyperVObject>(container_->FindObject(TQ::YString(name)));
  }
  // Made in a job without a task of the same kind, which reads nothing of
  // the catalog, then moved into the job.
  std::shared_ptr<YVssObjectContext> ContextOf(const std::shared_ptr<YObject>& object,
                                               YJobContextBase* job) {
    YJobContextBase* maker = job->IsModeBackup() ? &plainBackup_ : &plainRestore_;
    // A backup job without a task can make the context itself. Restore jobs have no such shortcut:
    // their context comes from plainRestore_ even when they have no task.
    if (job->IsModeBackup() && !job->IsTaskPresent()) maker = job;
    auto context = std::dynamic_pointer_cast<YVssObjectContext>(object->CreateObjectContext(maker));
    context->m_jobContext = job;
    // Registers the context with the job, which is why the tests remove it again at their end.
    job->StoreObjectContext(context);
    return context;
  }

  std::unique_ptr<ManagerScope> scope_;
  std::shared_ptr<YHyperVContainer> container_;
  YJobContextBase plainBackup_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  YJobContextBase plainRestore_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
};

TEST_F(HyperVObjectTest, ChildNamesComeFromTheCaptionAndTheContainerBindsNothing) {
  const struct {
    const char* caption;
    const char* name;
  } cases[] = {
      {"x - 50%\\y", "50%25%5Cy"},
      {"Online - a/b", "a%2Fb"},
      {"Online - VM1 - copy", "VM1 - copy"},
      {"Initial Store", "Initial Store"},  // no " - ": the generic name
      {"Offline - ", "Offline - "},        // nothing after it: the same
      {"", "Logical"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(container_->GetChildObjectName(Component("n", c.caption)), c.name) << c.caption;
  EXPECT_FALSE(container_->IsBoundComponent(Component("n", "Online - VM1")));
  // The fixture's machines were made under those names.
  for (const char* name : {"Initial Store", "VM1", "VM2", "a%2Fb"})
    EXPECT_NE(Machine(name), nullptr) << name;
}

// A single bound component is judged by its machine: the linked kVm2 has its own xml kept out,
// kVm1 nothing. With none or two there is no one machine to judge by, and the whole registration
// folder is excluded.
TEST_F(HyperVObjectTest, RegistrationFilesAreExcludedWhenLinkedOrUnknown) {
  const std::string folderExclude =
      "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Virtual Machines";
  const struct {
    const char* what;
    std::vector<const char*> components;
    std::vector<std::string> registrationExcludes;
  } cases[] = {
      {"linked", {kVm2}, {std::string(kRegistration) + kVm2 + ".xml"}},
      {"ordinary", {kVm1}, {}},
      {"none", {}, {folderExclude}},
      {"two", {kVm1, kVm2}, {folderExclude}},
  };
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto object = AddMachine(c.what);
    YVssObject::Components bound;
    for (const char* name : c.components) bound.push_back(Component(name, "Online - VM"));
    object->BindComponents(TQ::YWinUtil::YWinGuid(), bound);
    auto context = ContextOf(object, &job);
    object->BackupInitialize(context);
    std::vector<std::string> excludes = Paths(context->m_filesToExclude);
    ASSERT_FALSE(excludes.empty());
    EXPECT_EQ(excludes.front(), "C:\\ClusterStorage\\*");
    // Picks out the registration entries, so that the cluster storage entry checked above does not
    // upset the comparison.
    std::vector<std::string> registration;
    for (const std::string& path : excludes)
      if (path.find("Virtual Machines") != std::string::npos) registration.push_back(path);
    EXPECT_EQ(registration, c.registrationExcludes);
    job.RemoveObjectContext(object);
  }
}

TEST_F(HyperVObjectTest, IncludesLeaveTheClusterStorageOutOnlyWithoutATask) {
  // Two files lie on the cluster storage, one of them written in lower case to show that case does
  // not matter, and one lies outside. Without a task the outside file alone is left; with a task
  // all three are included.
  const auto component =
      Component(kVm1, "Online - VM1",
                {"C:\\ClusterStorage\\Volume1\\VM1\\disk.vhdx",
                 "c:\\clusterstorage\\volume1\\VM1\\config.xml", "C:\\VMs\\VM1\\notes.txt"});
  auto object = Machine("VM1");
  YJobContext plain(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto without = ContextOf(object, &plain);
  object->AddComponentIncludes(without, component);
  EXPECT_EQ(Paths(without->m_filesToBackup), (std::vector<std::string>{"C:\\VMs\\VM1\\notes.txt"}));
  // Without a task the job's manager serves it.
  EXPECT_EQ(&object->VssMgr(without), &plain.VssMgr());

  TaskRecord task;
  YJobContextBase withTask(task.get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto with = ContextOf(object, &withTask);
  object->AddComponentIncludes(with, component);
  EXPECT_EQ(with->m_filesToBackup.size(), 3u);
  // Compares addresses: with a task the object context's own manager serves the machine, not the
  // job's.
  EXPECT_EQ(&object->VssMgr(with), &with->VssMgr());
  plain.RemoveObjectContext(object);
  withTask.RemoveObjectContext(object);
}

// The job is cancelled before the open begins, yet the service is still started and the warning
// given, because the cancellation takes effect in the later checks. The 66 is expected from there.
TEST_F(HyperVObjectTest, TheOpenStartsTheServicesWarnsAndACancelInTheChecksEndsItWith66) {
  TaskRecord task;
  YJobContext job(task.get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto object = Machine("VM2");
  auto context = ContextOf(object, &job);
  // The machine's own manager knows the writer it is bound to.
  context->VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  context->m_filesToBackup.push_back(std::make_shared<YVssFileDescriptor>("C:\\VMs\\VM2\\x"));
  job.Cancel();
  TraceCapture trace({CRITICAL});
  // Stays 0 if the open does not throw, so the comparison below fails in that case too.
  uint32_t code = 0;
  try {
    object->BackupOpen(context, TQ::YGuid(), "VM2", "");
  } catch (const TQ::YError& error) {
    code = error.GetOriginalCcode();
  }
  EXPECT_EQ(code, 66u);
  // The stopped management service was started, the saved-state machine
  // warned of and traced before the checks.
  EXPECT_TRUE(trace.Contains(
      "YVssManager Service 'vmms' (Microsoft Hyper-V VSS Writer) successfully started."));
  EXPECT_TRUE(trace.Contains(
      "YHyperVObject: Backup open for Hyper-V virtual machine 'Backup Using Saved State - VM2'"));
  EXPECT_EQ(SvcIsServiceRunning(nullptr, "vmms"), 1u);
  EXPECT_EQ(job.m_warningQueue.GetWarningCount(), 1u);
  job.RemoveObjectContext(object);
}

TEST_F(HyperVObjectTest, TheOpenMergesMountPointsWithoutDuplicatesAndPutsNewExcludesFirst) {
  // A copy of the child record, so the new display name does not reach the container's own record.
  auto record = std::make_shared<YObjectInfo>(*container_->GetObjectInfo()->m_children.front());
  record->m_displayName = "Probe";
  auto probe = std::make_shared<MergeProbe>(container_, record);
  {
    TQ::YMutex::YLock lock = scope_->manager().GetTreeLock().Lock();
    container_->AddObject(probe);
  }
  auto vm1 = Machine("VM1");
  probe->BindComponents(vm1->GetBoundInstanceId(), vm1->GetBoundComponents());
  TaskRecord task;
  YJobContextBase job(task.get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = ContextOf(probe, &job);
  context->VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  const auto descriptor = [](const char* path) {
    return std::make_shared<TQ::YFileDescriptor>(path, "*", true, false);
  };
  // Kept as shared pointers because the callback below recognises a descriptor by identity, not by
  // path.
  auto disks = descriptor("C:\\VMs\\disks"), configs = descriptor("C:\\VMs\\configs");
  auto skipped = descriptor("C:\\VMs\\skipped");
  context->m_filesToBackup = {disks, configs};
  context->m_filesToExclude = {skipped};
  probe->onMountPoint = [&](const Descriptor& seen, Descriptors& additions) {
    // Both additions arise at disks: one repeats disks itself, the other configs, a later entry of
    // the list. Spotting them takes a comparison by content, as the pointers differ.
    if (seen == disks) {
      // Equal to both includes, neither the same object.
      additions.push_back(descriptor("C:\\VMs\\disks"));
      additions.push_back(descriptor("C:\\VMs\\configs"));
    } else if (seen == skipped) {
      // An addition found for an exclude entry has to land among the excludes, ahead of the entry
      // it came from.
      additions.push_back(descriptor("C:\\VMs\\skipped\\mounted"));
    }
  };
  TraceCapture trace({VAM});
  probe->stopAtDisplayName = true;
  EXPECT_THROW(probe->BackupOpen(context, TQ::YGuid(), "Probe", ""), MergeProbe::Stopped);
  probe->stopAtDisplayName = false;
  size_t duplicates = 0;
  for (const std::string& line : trace.Texts())
    if (line.find("Duplicate descriptor happily ignored: ") != std::string::npos) ++duplicates;
  EXPECT_EQ(duplicates, 2u);
  EXPECT_EQ(Paths(context->m_filesToBackup),
            (std::vector<std::string>{"C:\\VMs\\disks\\*", "C:\\VMs\\configs\\*"}));
  EXPECT_EQ(Paths(context->m_filesToExclude),
            (std::vector<std::string>{"C:\\VMs\\skipped\\mounted\\*", "C:\\VMs\\skipped\\*"}));
  job.RemoveObjectContext(probe);
}

TEST_F(HyperVObjectTest, TheOverwriteCheckRefusesAnExistingMachineAndPassesOverOtherChildren) {
  TaskRecord task;
  YJobContextBase job(task.get(), YJobContextBase::INIT_LEVEL_RESTORE);
  // A plain child beside the machines.
  auto record = std::make_shared<YObjectInfo>(*container_->GetObjectInfo()->m_children.front());
  // Built as a plain YObject, so the overwrite check meets a child that is no machine before or
  // after those it must compare.
  record->m_className = "YObject";
  auto other = std::make_shared<YObject>(container_, record);
  {
    TQ::YMutex::YLock lock = scope_->manager().GetTreeLock().Lock();
    container_->AddObject(other);
  }
  auto object = Machine("VM1");
  // Selected in both jobs, because ContextOf makes a restore context in plainRestore_ and then
  // moves it to job.
  for (YJobContextBase* selecting : {static_cast<YJobContextBase*>(&job), &plainRestore_}) {
    selecting->AddSelectedObject(container_);
    selecting->AddSelectedObject(object);
  }
  auto parent = ContextOf(container_, &job);
  const std::string xml = std::string("<Object><componentNames><component name=\"") + kVm1 +
                          "\" displayName=\"VM1\"/></componentNames></Object>";
  // The parent's XML names the component to restore. kVm1 is on the host, so AddComponents refuses
  // with 36.
  parent->SetObjectXml(TQ::YString(xml.c_str()));
  auto context = ContextOf(object, &job);
  context->VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  uint32_t code = 0;
  try {
    object->AddComponents(context);
  } catch (const TQ::YError& error) {
    code = error.GetOriginalCcode();
  }
  EXPECT_EQ(code, 36u);
  // A machine the host no longer has: every child is looked at, none
  // matches, and the restore goes on without a component.
  parent->SetObjectXml(TQ::YString(
      "<Object><componentNames><component name=\"9a1d0c51-0009-4b6e-8a01-0000000000a9\" "
      "displayName=\"VM1\"/></componentNames></Object>"));
  // The contexts are the same as before; the new XML counts because AddComponents goes by what the
  // parent holds when it is called.
  EXPECT_NO_THROW(object->AddComponents(context));
  EXPECT_TRUE(object->GetBoundComponents().empty());
  job.RemoveObjectContext(object);
  job.RemoveObjectContext(container_);
}

}  // namespace
