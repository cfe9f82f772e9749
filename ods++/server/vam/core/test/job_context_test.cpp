// The job context against the scripted view: the selected list of a
// backup without task, the restore tree from selection points, object
// contexts, levels, cancel and the task's option flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dtb/client/selection_calls.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods/service/class_driver.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/task_record.h"
#include "support/vam_catalog_suite.h"

namespace {

// Starts the scripted catalog and keeps the tree's root for the test. Tests without a task make
// their context with Stored; the others let the manager make it from a TaskRecord.
class JobContextTest : public VamCatalogSuite {
 protected:
  void SetUp() override {
    VamCatalogSuite::SetUp();
    root_ = Start();
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    // The order matters: the test's hold on the tree goes first, then the manager shuts down while
    // its scope still exists, and the task record goes last, since the manager's contexts may
    // refer to it.
    root_.reset();
    // Checked for null because TearDown also runs after a SetUp that failed at its assertion.
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    task_.reset();
    VamCatalogSuite::TearDown();
  }

  std::shared_ptr<YObject> Child(const std::shared_ptr<YObject>& parent, const char* name) {
    return parent->FindObject(TQ::YString(name));
  }
  // A context without task, stored under task handle 0 as its creator must.
  std::shared_ptr<YJobContext> Stored(uint32_t level) {
    // The level is a plain number that is cast, so that a test can pass one the enum does not
    // offer, such as 2. The context is stored but not initialized; a test that needs that calls
    // Initialize itself.
    auto job =
        std::make_shared<YJobContext>(nullptr, static_cast<YJobContextBase::INIT_LEVEL>(level));
    manager().StoreJobContext(job, nullptr);
    return job;
  }
  void Select(const _tagGuid& id) {
    // Copied because EntSelectObject takes a pointer to a non-const id.
    _tagGuid object = id;
    ASSERT_EQ(EntSelectObject(view_, &object), 0u);
  }
  static std::vector<std::string> Names(const YJobContextBase::ObjectList& objects) {
    std::vector<std::string> names;
    for (const auto& object : objects) names.push_back(object->GetDisplayName().c_str());
    return names;
  }
  // Counts the traced texts that contain the part; a text that contains it twice still counts
  // once.
  static size_t Count(const TraceCapture& trace, const std::string& part) {
    const std::vector<std::string> texts = trace.Texts();
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }

  std::shared_ptr<YRootContainer> root_;
  // A member rather than a local, so that the task outlives the manager's shutdown in TearDown
  // even when an assertion ends the test early.
  std::unique_ptr<TaskRecord> task_;
};

// The expected order comes from the tree's own walk, so the test holds for whatever objects the
// catalog has. The root is not among the selected objects, as the last check shows.
TEST_F(JobContextTest, WithoutTaskEveryObjectIsSelectedInPreOrder) {
  std::vector<std::shared_ptr<YObject>> walk;
  root_->ForEachObject([&](std::shared_ptr<YObject> object) { walk.push_back(object); }, true);
  auto job = Stored(YJobContextBase::INIT_LEVEL_BACKUP);
  job->Initialize();
  const YJobContextBase::ObjectList selected = job->GetSelectedObjectList();
  EXPECT_EQ(std::vector<std::shared_ptr<YObject>>(selected.begin(), selected.end()), walk);
  for (const auto& object : walk) EXPECT_EQ(job->GetObjectContext(object)->m_object, object);
  EXPECT_TRUE(job->IsObjectSelected(walk.front()));
  EXPECT_TRUE(job->IsObjectSelected(walk.front()->GetClassId(), walk.front()->GetSubClassId()));
  // Adding 0x10000 leaves the low 16 bits as they were, so a comparison of those bits alone would
  // match and fail here.
  EXPECT_FALSE(
      job->IsObjectSelected(walk.front()->GetClassId(), walk.front()->GetSubClassId() + 0x10000u));
  EXPECT_FALSE(job->IsObjectSelected(root_));
}

// Five selection points go in: Registry twice, Lost, a file, and a second Lost under another
// container. Four objects come out, parents before children. What the live tree has is reused, and
// what it lacks is created for this restore.
TEST_F(JobContextTest, RestorePointsBuildTheRestoreTree) {
  auto state = Child(root_, "System State");
  auto registry = Child(state, "Registry");
  // Lent to the two containers that the tree does not have, so that they carry the subclass of a
  // real object.
  const uint32_t sqlSubClass = Child(root_, "SQL Server")->GetSubClassId();
  const _tagGuid host = ScriptedCatalog::HostId();
  const _tagGuid stateId =
      catalog_->Put(host, "System State", 1814, DTB_OBJ_CONTAINER, state->GetSubClassId());
  const _tagGuid registryId =
      catalog_->Put(stateId, "Registry", 1815, 0, registry->GetSubClassId());
  // A container and an object the tree does not have.
  const _tagGuid lostContainer =
      catalog_->Put(host, "Lost Container", 1814, DTB_OBJ_CONTAINER, sqlSubClass);
  const _tagGuid lost = catalog_->Put(lostContainer, "Lost", 1815, 0, 10);
  // Another missing parent above a leaf like the one restored already.
  const _tagGuid otherContainer =
      catalog_->Put(host, "Other Container", 1814, DTB_OBJ_CONTAINER, sqlSubClass);
  const _tagGuid sameLeaf = catalog_->Put(otherContainer, "Lost", 1815, 0, 10);
  const _tagGuid file = catalog_->Put(stateId, "file.dat", 1538);
  // The points must be in the view before the restore begins, because the begin builds the
  // selected list from them. Registry is selected twice to show that a duplicate adds nothing.
  Select(registryId);
  Select(registryId);
  Select(lost);
  Select(file);
  Select(sameLeaf);

  task_ = std::make_unique<TaskRecord>(view_);
  TraceCapture trace({VAM_JOB});
  // Makes, stores and initializes the job context for the task; the lookup on the next line relies
  // on it.
  manager().BVRControl(task_->get(), IOCMD_ODS_RESTORE_BEGIN, 1814);
  std::shared_ptr<YJobContext> job = manager().GetJobContext(task_->handle(), nullptr);
  const YJobContextBase::ObjectList selected = job->GetSelectedObjectList();
  EXPECT_EQ(Names(selected),
            (std::vector<std::string>{"System State", "Registry", "Lost Container", "Lost"}));
  // The same pointers as in the live tree, not copies. System State was not selected itself; it is
  // in the list as the parent of Registry.
  EXPECT_EQ(selected.front(), state);
  EXPECT_EQ(*std::next(selected.begin()), registry);
  auto created = selected.back();
  // The third entry is Lost Container, so the chain runs from Lost to Lost Container to the real
  // root.
  EXPECT_EQ(created->GetParentObject(), *std::next(selected.begin(), 2));
  EXPECT_EQ(created->GetParentObject()->GetParentObject(), root_);

  EXPECT_EQ(Count(trace, "Processing user select"), 4u) << "the file point is skipped";
  EXPECT_EQ(Count(trace, "already selected, not adding."), 2u);
  // Lost Container and Lost. Other Container is not created: its leaf matches the one already in
  // the restore tree.
  EXPECT_EQ(Count(trace, "Instantiating restore object in restore tree"), 2u);
  EXPECT_TRUE(trace.Contains("in restore tree, not re-adding"));
  // Every selected object, restored or not, has its context.
  for (const auto& object : selected) EXPECT_EQ(job->GetObjectContext(object)->m_object, object);
  // Inside the job the restore tree answers the lookups by name.
  EXPECT_EQ(root_->FindObject("Lost Container", job.get()), created->GetParentObject());

  // Dropped before the end signal, so that the test's own reference does not keep the context
  // alive past the end of the job.
  job.reset();
  manager().BVRControl(task_->get(), IOCMD_ODS_RESTORE_END, 1814);
  EXPECT_TRUE(trace.Contains("Restore end signal being broadcast to object Lost:"));
}

// Level 2 is neither backup nor restore. Storing the context is accepted; Initialize is what
// refuses it.
TEST_F(JobContextTest, AnUnknownLevelIsRefusedAndEndsWithoutBroadcast) {
  auto job = Stored(2);
  TraceCapture trace({VAM_JOB});
  TQ::YError error = Thrown([&] { job->Initialize(); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_NE(std::string(error.GetSummary().c_str()).find("Invalid job mode"), std::string::npos)
      << error.GetSummary().c_str();
  // Ending must work even after a failed Initialize, and a second call must be harmless: the count
  // of 1 below shows that it does not trace the end again.
  job->Deinitialize();
  job->Deinitialize();
  EXPECT_EQ(Count(trace, "De-initializing for Unknown"), 1u);
  EXPECT_FALSE(trace.Contains("end signal"));
  EXPECT_EQ(Thrown([&] { job->CheckCancel(); }).GetCcode(), 66u);
}

// An object has at most one context in a job. The refused store leaves the first one in place, and
// asking for an object without any context throws 64 rather than creating one.
TEST_F(JobContextTest, ASecondContextForOneObjectIsRefused) {
  // Left uninitialized on purpose: Initialize would already give each object a context, and the
  // first store below would then be the duplicate.
  auto job = Stored(YJobContextBase::INIT_LEVEL_BACKUP);
  auto object = Child(root_, "File Systems");
  auto first = std::make_shared<YObjectContext>(object, job.get());
  job->StoreObjectContext(first);
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] {
              job->StoreObjectContext(std::make_shared<YObjectContext>(object, job.get()));
            }).GetCcode(),
            36u);
  EXPECT_TRUE(trace.Contains("Duplciate object context store attempted"));
  EXPECT_EQ(job->GetObjectContext(object), first);
  EXPECT_EQ(Thrown([&] { job->GetObjectContext(root_); }).GetCcode(), 64u);
}

// Cancel and Deinitialize lead to the same code 66, so code that polls CheckCancel needs no
// separate test for an ended job.
TEST_F(JobContextTest, CancelAndDeinitializeBothStopTheJob) {
  auto cancelled = std::make_shared<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  cancelled->CheckCancel();
  cancelled->Cancel();
  EXPECT_EQ(Thrown([&] { cancelled->CheckCancel(); }).GetCcode(), 66u);

  auto ended = Stored(YJobContextBase::INIT_LEVEL_BACKUP);
  ended->Initialize();
  ended->CheckCancel();
  ended->Deinitialize();
  EXPECT_EQ(Thrown([&] { ended->CheckCancel(); }).GetCcode(), 66u);
  // Clears the stopped state left by Deinitialize, so an ended context can serve a listing.
  ended->InitializeForListing();
  ended->CheckCancel();
}

// The two flags are independent: 0x1000000 turns finalizing off, 0x40000 turns the authoritative
// restore on. Without a task the answers are those of flags 0, finalize but not authoritative.
TEST_F(JobContextTest, OptionFlagsDecideFinalizingAndAuthoritativeRestore) {
  YJobContext withoutTask(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  EXPECT_FALSE(withoutTask.IsTaskPresent());
  EXPECT_TRUE(withoutTask.ShouldFinalizeDatabase());
  EXPECT_FALSE(withoutTask.ShouldAuthoritativeRestore());
  const struct {
    uint32_t flags;
    bool finalize;
    bool authoritative;
  } cases[] = {{0, true, false}, {0x1000000, false, false}, {0x40000, true, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.flags);
    TaskRecord task(view_);
    task.SetOptionFlags(row.flags);
    {
      // Built in an inner block so that the job is gone before the task record it points to.
      YJobContext job(task.get(), YJobContextBase::INIT_LEVEL_RESTORE);
      EXPECT_EQ(job.GetTaskResource(), task.handle());
      EXPECT_EQ(job.ShouldFinalizeDatabase(), row.finalize);
      EXPECT_EQ(job.ShouldAuthoritativeRestore(), row.authoritative);
      EXPECT_EQ(static_cast<uint64_t>(job.GetJobView()), view_);
    }
  }
}

TEST_F(JobContextTest, LogDumpCountsContextsAndDescriptors) {
  auto job = Stored(YJobContextBase::INIT_LEVEL_BACKUP);
  auto object = Child(root_, "File Systems");
  // Selected by hand because the job is not initialized, which keeps the counts below at exactly
  // one object and one context.
  job->AddSelectedObject(object);
  auto context = std::make_shared<YObjectContext>(object, job.get());
  // Only counted: empty descriptors do.
  context->m_filesToBackup.push_back(std::make_shared<TQ::YFileDescriptor>());
  // Two excludes against one include, so that swapped lists would show in the counts.
  context->m_filesToExclude.push_back(std::make_shared<TQ::YFileDescriptor>());
  context->m_filesToExclude.push_back(std::make_shared<TQ::YFileDescriptor>());
  job->StoreObjectContext(context);
  YJobContextBase::Descriptors includes, excludes;
  job->GetFileDescriptors(includes, excludes);
  EXPECT_EQ(includes.size(), 1u);
  EXPECT_EQ(excludes.size(), 2u);

  TraceCapture trace({VAM_JOB});
  // The dump traces under the class it is given: 500 leaves no line in this capture, which is
  // opened for VAM_JOB, while the next call writes the full text.
  job->LogDump(500);
  EXPECT_TRUE(trace.Lines().empty());
  job->LogDump(VAM_JOB);
  // Read from the job, since the number depends on how many contexts were made before this one.
  const std::string number = std::to_string(job->GetContextNumber());
  EXPECT_TRUE(trace.Contains("Dump for Job Context " + number + ": Backup"));
  EXPECT_TRUE(
      trace.Contains("Selected object list: " + std::string(object->GetLogDisplayName().c_str())));
  EXPECT_TRUE(trace.Contains("Object count = 1"));
  EXPECT_TRUE(trace.Contains("Descriptors to backup = 1"));
  EXPECT_TRUE(trace.Contains("Descriptors to exclude = 2"));
}

}  // namespace
