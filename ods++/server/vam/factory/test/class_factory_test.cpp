/*
 * Checks how YClassFactory turns records into objects and writer ids into catalogue rows, and
 * which error codes the failures give. ManagerScope supplies the factory used in all but the last
 * test, which makes its own to see it before and after BuildCatalogue. Objects are made under a
 * TestObject parent that the fixture creates in SetUp and deinitializes in TearDown. Failures are
 * caught with Thrown and compared by code, in some cases along with the trace text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dtb/client/commands.h"
#include "ods++/server/vam/factory/win/factory_classes.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

class ClassFactoryTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    parent_ = std::make_shared<TestObject>(nullptr, TestRecord(1814, "parent"));
  }
  void TearDown() override {
    // Runs before the suite's own teardown, so the parent is shut down while the suite's setup
    // still stands.
    parent_->Deinitialize();
    VamSuite::TearDown();
  }

  static _tagDTBOBJECT Record(uint32_t classId, uint32_t subClassId, const char* name) {
    _tagDTBOBJECT record{};
    record.classId = classId;
    record.subClassId = subClassId;
    // Copies at most one byte less than the field; the record starts zeroed, so the name stays
    // terminated and a longer one is cut.
    std::strncpy(record.name, name, sizeof record.name - 1);
    return record;
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> parent_;
};

TEST_F(ClassFactoryTest, FindObjectByWriterGivesTheWritersContainerFirst) {
  auto exchange = TQ::YWinUtil::YWinGuid(TQ::YString("76FE1AC4-15F7-4BCD-987E-8E1ACB462FB7"));
  // The same writer id is on YExcContainer, YExcRepContainer and their database rows; the first
  // container in catalogue order is expected.
  EXPECT_EQ(scope_.factory().FindObject(exchange)->m_className, "YExcContainer");
  auto hyperV = TQ::YWinUtil::YWinGuid(TQ::YString("66841CD4-6DED-4F4B-8F17-FD23F8DDC3DE"));
  EXPECT_EQ(scope_.factory().FindObject(hyperV)->m_className, "YHyperVContainer");
  auto unknown = TQ::YWinUtil::YWinGuid(TQ::YString("00000000-0000-0000-0000-000000000001"));
  EXPECT_EQ(Thrown([&] { scope_.factory().FindObject(unknown); }).GetCcode(), 64u);
}

TEST_F(ClassFactoryTest, CatalogObjectRecordsMakeTheirClass) {
  auto ad = scope_.factory().InstantiateObject(parent_, Record(1815, 10, "Directory"));
  EXPECT_NE(std::dynamic_pointer_cast<YAcdObject>(ad), nullptr);
  EXPECT_EQ(ad->GetDisplayName(), "Directory");
  EXPECT_EQ(ad->GetParentObject(), parent_);

  auto mailbox = scope_.factory().InstantiateObject(parent_, Record(1815, 30, "Mailbox"));
  EXPECT_NE(std::dynamic_pointer_cast<YExcMBDBObject>(mailbox), nullptr);
  // YExcRepContainer has its own row for this class with the same ids, so this pins the match to
  // the row under YExcContainer.
  EXPECT_EQ(
      mailbox->GetObjectInfo(),
      scope_.factory()
          .FindObject(TQ::YWinUtil::YWinGuid(TQ::YString("76FE1AC4-15F7-4BCD-987E-8E1ACB462FB7")))
          ->m_children.front());
}

TEST_F(ClassFactoryTest, AClassMissingFromTheCatalogueGives12015) {
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] {
              scope_.factory().InstantiateObject(parent_, Record(1815, 99, "Lost"));
            }).GetCcode(),
            12015u);
  EXPECT_TRUE(trace.Contains("Failed in instantiate Lost[classid: 1815 subclassId: 99]"));
}

TEST_F(ClassFactoryTest, RecordsThatMakeNoObjectGive36) {
  auto rsm = TestRecord(1815, "Removable");
  rsm->m_className = "YRsmObject";
  rsm->m_objectFlags = 0x12;
  EXPECT_EQ(Thrown([&] { scope_.factory().InstantiateObject(parent_, rsm, nullptr); }).GetCcode(),
            36u);

  auto unknown = TestRecord(1815, "Unknown");
  // A name not in kClasses falls through to the base factory, and the result is the same code 36
  // as for the flagged record above.
  unknown->m_className = "YNoSuchObject";
  TraceCapture trace;
  EXPECT_EQ(
      Thrown([&] { scope_.factory().InstantiateObject(parent_, unknown, nullptr); }).GetCcode(),
      36u);
  EXPECT_TRUE(trace.Contains("Unknown legacy table entry YNoSuchObject"));
}

TEST_F(ClassFactoryTest, AnUnterminatedNameGives36AndAddsNothing) {
  _tagDTBOBJECT record = Record(1815, 10, "");
  // Fills the whole field, leaving no terminating zero, unlike the names made by Record.
  std::memset(record.name, 'x', sizeof record.name);
  EXPECT_EQ(Thrown([&] { scope_.factory().InstantiateObject(parent_, record); }).GetCcode(), 36u);
  EXPECT_EQ(parent_->GetObjectCount(), 0u);
}

TEST_F(ClassFactoryTest, TheRootContainerNeedsTheCatalogue) {
  // A separate factory, since its catalogue must still be unbuilt for the first check.
  YClassFactory fresh;
  EXPECT_EQ(Thrown([&] { fresh.CreateRootContainer(); }).GetCcode(), 36u);
  fresh.BuildCatalogue();
  std::shared_ptr<YRootContainer> root = fresh.CreateRootContainer();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetObjectInfo(), fresh.GetCatalogueRoot());
  EXPECT_EQ(root->GetDisplayName().GetLength(), 0u);
  EXPECT_EQ(root->GetParentObject(), nullptr);
}

}  // namespace
