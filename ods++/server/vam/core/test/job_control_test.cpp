// Job control in process: the opcodes of a task's phases against the
// scripted view, the registry of job contexts and the task release.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_variant.h"
#include "sup++/test/support/thrown.h"
#include "sup++/thread/y_event.h"
#include "sup/test/support/trace_capture.h"
#include "support/task_record.h"
#include "support/vam_catalog_suite.h"

namespace {

// Every test starts with a root, a scripted view in which System State selects the Registry below
// it, and one task. Job contexts are looked up by that task, so a lookup after an opcode shows
// what the opcode stored.
class JobControlTest : public VamCatalogSuite {
 protected:
  void SetUp() override {
    VamCatalogSuite::SetUp();
    root_ = Start();
    // The next lines dereference the root, and a fatal failure in SetUp also keeps the test body
    // from running.
    ASSERT_NE(root_, nullptr);
    // The view selects the registry below System State.
    auto state = root_->FindObject(TQ::YString("System State"));
    // The returned id is the parent key of the Registry entry, so the container has to be put
    // first.
    const _tagGuid id = catalog_->Put(ScriptedCatalog::HostId(), "System State", 1814,
                                      DTB_OBJ_SELECTED_BELOW, state->GetSubClassId());
    catalog_->Put(id, "Registry", 1815, DTB_OBJ_SELECTED,
                  state->FindObject(TQ::YString("Registry"))->GetSubClassId());
    task_ = std::make_unique<TaskRecord>(view_);
  }
  // Runs after a failed SetUp as well, hence the check of the scope. The task goes last because
  // job contexts were built from its record, and the manager may still store one when it shuts
  // down.
  void TearDown() override {
    root_.reset();
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    task_.reset();
    VamCatalogSuite::TearDown();
  }

  void Control(uint32_t opcode, uint32_t classId = 1814) {
    manager().BVRControl(task_->get(), opcode, classId);
  }
  std::shared_ptr<YJobContext> Stored() { return manager().GetJobContext(task_->get(), nullptr); }
  // Turns the lookup into a number: 0 for a stored context, otherwise the code of the error
  // thrown, which is 64 when the task has none.
  uint32_t StoredStatus() {
    try {
      Stored();
      return 0;
    } catch (const TQ::YError& error) {
      return error.GetCcode();
    }
  }
  // The context number ties a trace line to one job, so the line of another job cannot satisfy the
  // check.
  static std::string Named(const std::shared_ptr<YJobContext>& job, const std::string& text) {
    return "Context " + std::to_string(job->GetContextNumber()) + ": " + text;
  }

  std::shared_ptr<YRootContainer> root_;
  std::unique_ptr<TaskRecord> task_;
};

TEST_F(JobControlTest, OnlyTheContainerClassIsActedOn) {
  for (uint32_t classId : {1815u, 1537u, 1538u, 1539u}) {
    SCOPED_TRACE(classId);
    Control(IOCMD_ODS_BACKUP_INITIALIZE, classId);
    // For class 1814 an end without a context throws 64, so these calls return quietly only if the
    // class is checked before the lookup.
    Control(IOCMD_ODS_BACKUP_END, classId);
    EXPECT_EQ(StoredStatus(), 64u);
  }
  Control(IOCMD_ODS_SNAP_BEGIN);
  EXPECT_EQ(StoredStatus(), 64u) << "accepted, nothing done";
}

TEST_F(JobControlTest, ABackupRunsFromInitializeToEnd) {
  TraceCapture trace({VAM_JOB});
  Control(IOCMD_ODS_BACKUP_INITIALIZE);
  std::shared_ptr<YJobContext> job = Stored();
  EXPECT_TRUE(trace.Contains(Named(job, "Constructing for Backup")));
  EXPECT_EQ(job->GetSelectedObjectCount(), 2u);
  EXPECT_TRUE(trace.Contains("Backup initialize signal being broadcast to object Registry"));
  Control(IOCMD_ODS_BACKUP_BEGIN);
  EXPECT_EQ(Stored(), job) << "the stored context begins";
  EXPECT_TRUE(trace.Contains(Named(job, "Backup begin signal being broadcast to object Registry")));
  Control(IOCMD_ODS_BACKUP_END);
  EXPECT_TRUE(trace.Contains(Named(job, "Backup end signal being broadcast to object Registry")));
  EXPECT_TRUE(trace.Contains(Named(job, "De-initializing for Backup")));
  EXPECT_EQ(StoredStatus(), 64u);
  // The test still holds the job, so the 64 comes from the missing object context and not from a
  // missing job.
  EXPECT_EQ(Thrown([&] { job->GetObjectContext(job->GetSelectedObjectList().back()); }).GetCcode(),
            64u)
      << "the end removed the object contexts";
}

TEST_F(JobControlTest, BeginWithoutContextCreatesOne) {
  TraceCapture trace({VAM_JOB});
  Control(IOCMD_ODS_BACKUP_BEGIN);
  std::shared_ptr<YJobContext> job = Stored();
  EXPECT_TRUE(trace.Contains(Named(job, "Constructing for Backup")));
  EXPECT_TRUE(trace.Contains(Named(job, "Backup initializing")));
  EXPECT_TRUE(trace.Contains(Named(job, "Backup begin signal being broadcast to object Registry")));
}

TEST_F(JobControlTest, AnEndWithoutContextFailsWithSixtyFour) {
  for (uint32_t opcode : {uint32_t{IOCMD_ODS_BACKUP_END}, uint32_t{IOCMD_ODS_RESTORE_END}}) {
    SCOPED_TRACE(opcode);
    TraceCapture trace;
    EXPECT_EQ(Thrown([&] { Control(opcode); }).GetCcode(), 64u);
    EXPECT_TRUE(trace.Contains("Backup/Restore signal failed "));
  }
}

TEST_F(JobControlTest, ASecondInitializeReplacesTheFirstWithoutEndingIt) {
  TraceCapture trace({VAM_JOB});
  Control(IOCMD_ODS_BACKUP_INITIALIZE);
  std::shared_ptr<YJobContext> first = Stored();
  Control(IOCMD_ODS_BACKUP_INITIALIZE);
  // The first is still held here, so the new context cannot have been placed at its address.
  EXPECT_NE(Stored(), first);
  EXPECT_FALSE(trace.Contains(Named(first, "De-initializing")));
  EXPECT_FALSE(first->IsCancelled());
  // Its own destructor ends it once the last reference goes.
  const std::string ending = Named(first, "De-initializing for Backup");
  // The expected line was built before this, as the number cannot be asked of the job afterwards.
  first.reset();
  EXPECT_TRUE(trace.Contains(ending));
}

TEST_F(JobControlTest, RemovalDropsEveryObjectKeyOfTheTask) {
  Control(IOCMD_ODS_BACKUP_INITIALIZE);
  auto other = std::make_shared<YJobContext>(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto registry = Stored()->GetSelectedObjectList().back();
  // Stored under the task and the Registry object, next to the entry from the initialize, which is
  // found with a null object.
  manager().StoreJobContext(other, registry);
  EXPECT_EQ(manager().GetJobContext(task_->handle(), registry), other);
  // A null object stands for the whole task here: the entry under the Registry key has to go too.
  manager().RemoveJobContext(task_->get(), nullptr);
  EXPECT_EQ(Thrown([&] { manager().GetJobContext(task_->handle(), registry); }).GetCcode(), 64u);
}

TEST_F(JobControlTest, ATaskReleaseDropsItsContext) {
  Control(IOCMD_ODS_BACKUP_INITIALIZE);
  std::shared_ptr<YJobContext> job = Stored();
  TraceCapture trace({VAM_OBJECT, VAM_JOB});
  TQ::YEvent::Raise(YVamManager::TASK_RELEASED_EVENT, TQ::YVariant(task_->handle()));
  std::ostringstream line;
  line << "Deleting task based context due to task event 0x" << std::hex << task_->handle();
  EXPECT_TRUE(trace.Contains(line.str()));
  // The test still holds the job, so this line shows the release ending it, not its destructor.
  EXPECT_TRUE(trace.Contains(Named(job, "De-initializing for Backup")));
  EXPECT_EQ(StoredStatus(), 64u);
  // Released again: nothing is left to drop, and nothing fails the raiser.
  TQ::YEvent::Raise(YVamManager::TASK_RELEASED_EVENT, TQ::YVariant(task_->handle()));
  EXPECT_EQ(StoredStatus(), 64u);
}

}  // namespace
