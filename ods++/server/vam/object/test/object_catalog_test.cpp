// The object tree against the scripted catalog: an object's catalog path
// in a view, and the selection tests of the objects and of the manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_view.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods/service/class_driver.h"
#include "sup++/test/support/thrown.h"
#include "support/task_record.h"
#include "support/vam_catalog_suite.h"

namespace {

// Starts the server's object tree over the scripted catalog and keeps the root, System State and
// the Registry object below it. Tests fill the catalog themselves and compare its flags with what
// the tree reports.
class ObjectCatalogTest : public VamCatalogSuite {
 protected:
  void SetUp() override {
    VamCatalogSuite::SetUp();
    root_ = Start();
    // A null root leaves SetUp here, before the lookups use it. The test body is then skipped, but
    // TearDown still runs and copes with null pointers.
    ASSERT_NE(root_, nullptr);
    state_ = root_->FindObject(TQ::YString("System State"));
    registry_ = state_->FindObject(TQ::YString("Registry"));
  }
  void TearDown() override {
    // These references go before the base tear-down, so the fixture keeps no tree object alive
    // beyond it.
    root_.reset();
    state_.reset();
    registry_.reset();
    VamCatalogSuite::TearDown();
  }

  // Puts System State and Registry under the host with these flags.
  _tagGuid PutRegistry(uint32_t stateFlags, uint32_t registryFlags) {
    // The returned id becomes the parent of the Registry entry. Sub class ids come from the tree
    // objects, so that the catalog entries agree with the paths the tree builds.
    const _tagGuid state = catalog_->Put(ScriptedCatalog::HostId(), "System State", 1814,
                                         stateFlags, state_->GetSubClassId());
    return catalog_->Put(state, "Registry", 1815, registryFlags, registry_->GetSubClassId());
  }

  std::shared_ptr<YRootContainer> root_;
  std::shared_ptr<YObject> state_, registry_;
};

TEST_F(ObjectCatalogTest, PathInAViewStartsAtTheHostAndNamesEveryAncestor) {
  DTB::YEntPath path = registry_->GetPath(DTB::YEntView(view_));
  // Three components: the host at index 0, then the container, then the object itself.
  ASSERT_EQ(path.GetComponentCount(), 3u);
  EXPECT_EQ(path.GetHostComponentIndex(), 0u);
  EXPECT_STREQ(path[0].name, "node1");
  EXPECT_EQ(path[1].classId, 1814u);
  EXPECT_STREQ(path[1].name, "System State");
  EXPECT_EQ(path[2].classId, 1815u);
  EXPECT_EQ(path[2].subClassId, registry_->GetSubClassId());
  EXPECT_STREQ(path[2].name, "Registry");
}

TEST_F(ObjectCatalogTest, PathSelectionIsTheObjectsTwoSelectionFlags) {
  DTB::YEntPath path = registry_->GetPath(DTB::YEntView(view_));
  // A path the catalog does not know counts as not selected and answers 0; it is not an error.
  EXPECT_EQ(manager().IsPathSelected(view_, path), 0u) << "no such catalog object";
  const _tagGuid state = catalog_->Put(ScriptedCatalog::HostId(), "System State", 1814,
                                       DTB_OBJ_CONTAINER, state_->GetSubClassId());
  // The container flag and 0x10 are mixed in to show that they are masked out: "Both" carries
  // three bits and reports only the two selection flags.
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t selected;
  } cases[] = {
      {"Neither", DTB_OBJ_CONTAINER | 0x10, 0},
      {"Selected", DTB_OBJ_SELECTED | DTB_OBJ_CONTAINER, DTB_OBJ_SELECTED},
      {"Below", DTB_OBJ_SELECTED_BELOW, DTB_OBJ_SELECTED_BELOW},
      {"Both", DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW | 0x10,
       DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    catalog_->Put(state, row.name, 1815, row.flags);
    // Working on a copy leaves the Registry path as it was for the next row; only the leaf name
    // changes, so host and System State stay its ancestors.
    DTB::YEntPath named(path);
    named.SetLeafComponentName(row.name);
    EXPECT_EQ(manager().IsPathSelected(view_, named), row.selected);
  }
}

TEST_F(ObjectCatalogTest, ObjectSelectionGoesFromTheRecordToTheTreeObjectsPath) {
  _tagDTBOBJECT record{};
  // Only the id is filled in, so the object has to be found from that alone.
  record.objectId = PutRegistry(0, DTB_OBJ_SELECTED);
  EXPECT_EQ(manager().IsObjectSelected(view_, record), uint32_t{DTB_OBJ_SELECTED});
  // A catalog object the tree does not have.
  record.objectId = catalog_->Put(ScriptedCatalog::HostId(), "Nowhere", 1814, DTB_OBJ_SELECTED);
  // The entry is flagged as selected in the catalog, yet without a matching tree object the call
  // throws 64, unlike the unknown path above, which gives 0.
  EXPECT_EQ(Thrown([&] { manager().IsObjectSelected(view_, record); }).GetCcode(), 64u);
}

TEST_F(ObjectCatalogTest, ABackupWithATaskSelectsWhatTheViewSelectsInTreeOrder) {
  // System State is only marked as having a selection below it, while Registry is selected itself.
  PutRegistry(DTB_OBJ_SELECTED_BELOW, DTB_OBJ_SELECTED);
  TaskRecord task(view_);
  manager().BVRControl(task.get(), IOCMD_ODS_BACKUP_INITIALIZE, 1814);
  std::shared_ptr<YJobContext> job = manager().GetJobContext(task.handle(), nullptr);
  EXPECT_TRUE(registry_->IsObjectSelected(job.get()));
  EXPECT_FALSE(root_->FindObject(TQ::YString("Hyper-V"))->IsObjectSelected(job.get()));
  // Both kinds of selection enter the list, and the parent comes before its child.
  EXPECT_EQ(job->GetSelectedObjectList(), (YJobContextBase::ObjectList{state_, registry_}));
  // Gives up the test's own reference before the task ends the job.
  job.reset();
  manager().BVRControl(task.get(), IOCMD_ODS_BACKUP_END, 1814);
  // After the end the task's handle no longer leads to a context, and the lookup throws 64.
  EXPECT_EQ(Thrown([&] { manager().GetJobContext(task.handle(), nullptr); }).GetCcode(), 64u);
}

}  // namespace
