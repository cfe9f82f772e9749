/*
 * Checks the object tree a manager builds under its root container: which names and classes
 * appear, how a record adds a child, what path an object reports, which lookups a job permits, and
 * the XML of an object. The fixture initializes the manager, then lists the catalogue's writers,
 * then takes the root. The tests walk down from that root by display name and compare with fixed
 * lists, codes or golden files. Changing the catalogue rows or the writer list therefore changes
 * the expected names and counts here.
 */
#include "support/object_tree.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "dtb/client/commands.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/win/factory_classes.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/test/support/thrown.h"
#include "support/catalogue_writers.h"
#include "support/vam_suite.h"

namespace {

class ObjectTreeTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    SetOsVersion(6, 1);
    scope_.manager().Initialize();
    ListCatalogueWriters(scope_.manager());
    root_ = scope_.manager().GetRootContainer();
  }
  // The fixture's own reference to the root goes first, so it does not keep the tree alive while
  // the manager shuts down.
  void TearDown() override {
    root_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  std::shared_ptr<YObject> Child(const std::shared_ptr<YObject>& parent, const char* name) {
    return parent->FindObject(TQ::YString(name));
  }

  // A golden file that cannot be opened gives an empty string, so the failure shows up in the
  // caller's comparison and not here.
  static std::string Golden(const char* name) {
    std::ifstream in(std::string(KT_SOURCE_DIR) + "/ods++/server/vam/object/test/golden/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ManagerScope scope_;
  std::shared_ptr<YRootContainer> root_;
};

TEST_F(ObjectTreeTest, TheWholeTreeBuildsFromTheCatalogue) {
  EXPECT_EQ(
      ChildNames(root_),
      (std::vector<std::string>{"System State", "Hyper-V", "Operating System Files", "File Systems",
                                "Exchange Server", "Exchange Replica", "SQL Server"}));
  // Rows 1.5, 1.7, 1.10, 1.12 and 1.14 carry flag 0x02; the rows below
  // the writer containers have no display name.
  auto state = Child(root_, "System State");
  EXPECT_EQ(state->GetObjectCount(), 25u);
  EXPECT_EQ(Child(state, "Distributed File System Replication")->GetObjectCount(), 0u);
  EXPECT_EQ(Child(root_, "Exchange Server")->GetObjectCount(), 0u);

  EXPECT_NE(std::dynamic_pointer_cast<YVssObject>(state), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<YVssObject>(Child(root_, "Hyper-V")), nullptr);
  // Children of one container can differ in class: this one is a YDrObject and no YVssObject,
  // while its sibling Cluster Database is a YVssObject.
  auto dr = Child(state, "Disaster Recovery");
  EXPECT_NE(std::dynamic_pointer_cast<YDrObject>(dr), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<YVssObject>(dr), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<YVssObject>(Child(state, "Cluster Database")), nullptr);
}

TEST_F(ObjectTreeTest, InstantiateObjectAddsOnlyANewName) {
  auto record = std::make_shared<YObjectInfo>();
  record->m_className = "YOsFilterObject";
  record->m_displayName = "File Systems";
  // The name is already under the root, so the count stays at the seven of the catalogue; with a
  // new name the same record is appended last.
  root_->InstantiateObject(record);
  EXPECT_EQ(root_->GetObjectCount(), 7u);
  record->m_displayName = "More Files";
  root_->InstantiateObject(record);
  EXPECT_EQ(ChildNames(root_).back(), "More Files");
}

TEST_F(ObjectTreeTest, PathsStopBelowTheRoot) {
  auto fs = Child(root_, "File Systems");
  DTB::YEntPath path = fs->GetPath();
  ASSERT_EQ(path.GetComponentCount(), 1u);
  EXPECT_EQ(path.GetComponent(0).classId, 1814u);
  EXPECT_EQ(path.GetComponent(0).subClassId, 7u);
  EXPECT_EQ(path.GetComponent(0).nameType, 5u);
  EXPECT_STREQ(path.GetComponent(0).name, "File Systems");

  auto registry = Child(Child(root_, "System State"), "Registry");
  // Components run from the outermost object inwards, and the root itself adds none: Registry
  // below System State gives two.
  DTB::YEntPath nested = registry->GetPath();
  ASSERT_EQ(nested.GetComponentCount(), 2u);
  EXPECT_STREQ(nested.GetComponent(0).name, "System State");
  EXPECT_STREQ(nested.GetComponent(1).name, "Registry");
  EXPECT_EQ(nested.GetComponent(1).subClassId, 3u);

  EXPECT_EQ(registry->GetObjectPtr(nullptr), registry);
  EXPECT_EQ(root_->GetObjectPtr(nullptr), root_);
}

TEST_F(ObjectTreeTest, ARestoreJobFindsOnlySelectedObjects) {
  YJobContext restore(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  // The object exists, yet a restore job gets 12016 for it until it has been added to the job's
  // selection.
  EXPECT_EQ(Thrown([&] { root_->FindObject("File Systems", &restore); }).GetCcode(), 12016u);
  auto fs = Child(root_, "File Systems");
  restore.AddSelectedObject(fs);
  EXPECT_EQ(root_->FindObject("File Systems", &restore), fs);
  EXPECT_EQ(Thrown([&] { fs->FindObject("File Systems", &restore); }).GetCcode(), 12016u)
      << "a selected object of that name under another parent";
  // A backup job finds the object without any selection.
  YJobContext backup(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  EXPECT_EQ(root_->FindObject("File Systems", &backup), fs);
}

TEST_F(ObjectTreeTest, ObjectXmlMatchesItsGoldenForm) {
  auto fs = Child(root_, "File Systems");
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = fs->CreateObjectContext(&job);
  EXPECT_EQ(context->m_object, fs);
  context->m_objectPath = fs->GetPath();
  context->m_filesToExclude.push_back(
      std::make_shared<TQ::YFileDescriptor>("Q:\\Data", "*.tmp", true, false));

  struct Case {
    const char* golden;
    bool dirty;
  };
  // Both rounds share one context and the failed files stay in it, so the clean case has to come
  // first. The ampersand in the second path also shows how the golden form escapes text.
  for (const Case& c : {Case{"object.xml", false}, Case{"object_dirty.xml", true}}) {
    SCOPED_TRACE(c.golden);
    if (c.dirty) context->m_failedFiles = {"Q:\\Locked", "Q:\\Gone & lost"};
    fs->InitializeObjectXml(context);
    fs->PopulateObjectXml(context);
    TiXmlPrinter printer;
    context->m_objectXml.Accept(&printer);
    EXPECT_EQ(printer.Str(), Golden(c.golden));
  }
}

}  // namespace
