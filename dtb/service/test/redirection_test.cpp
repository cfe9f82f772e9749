// The redirection list of an overlay job: an add, a rename and a move made
// in its view come back, with the same overlay record id and selection,
// when the job is saved, closed and opened again; the catalog itself never
// sees them; a move that changes nothing and a push that fails add no
// entry.
#include "dtb/service/redirection.h"

#include <gtest/gtest.h>

#include "dtb/service/find_object.h"
#include "dtb/service/move_object.h"
#include "dtb/service/object_control.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/selections.h"
#include "dtb/service/test/support/catalog_fixture.h"

namespace {

class RedirectionTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1538, "from", &from_), 0u);
    ASSERT_EQ(Add(root_, 1538, "to", &to_), 0u);
    ASSERT_EQ(Add(root_, 833, "overlay job", &job_), 0u);
    Commit();
  }
  void TearDown() override {
    Close();
    CatalogFixture::TearDown();
  }
  // Opens the job and takes a request on its view.
  void Open() {
    ASSERT_EQ(DtbClsOpenObject(&request_, &job_, &opened_), 0u);
    ASSERT_EQ(DtbClsGetRequest(0, opened_, &view_), 0u);
    ASSERT_TRUE(PrvIsOverlayRequest(&view_));
    ASSERT_NE(view_.record->recordHive, 0u);
  }
  void Close() {
    if (!opened_) return;
    DtbClsPutRequest(&view_);
    EXPECT_EQ(DtbClsCloseObject(&request_, opened_), 0u);
    opened_ = 0;
  }
  uint32_t Find(_tagDTBREQUEST* request, const _tagGuid& parent, const char* name,
                _tagGuid* found) {
    return DtbClsFindObject(request, &parent, name, 0, found);
  }

  _tagGuid from_ = {}, to_ = {}, job_ = {};
  uint64_t opened_ = 0;
  _tagDTBREQUEST view_ = {};
};

TEST_F(RedirectionTest, AddRenameAndMoveComeBackWithTheirIdsAndSelection) {
  Open();
  _tagGuid added;
  ASSERT_EQ(Add(from_, 1538, "new", &added, 0, &view_), 0u);
  ASSERT_GE(added.word[3], uint32_t{DTB_OVERLAY_FIRST_ID});
  ASSERT_EQ(DtbClsRenameObject(&view_, &added, 0, "renamed", 0), 0u);
  ASSERT_EQ(DtbClsMoveObject(&view_, &to_, &added, 0), 0u);
  // A move that changes nothing logs nothing.
  ASSERT_EQ(DtbClsMoveObject(&view_, &to_, &added, 0), 0u);
  EXPECT_EQ(view_.record->redirectionCount, 3u);
  ASSERT_EQ(DtbClsSelectObject(&view_, &added), 0u);
  const uint32_t next = view_.record->nextOverlayId;
  DtbClsPutRequest(&view_);
  ASSERT_EQ(DtbClsSaveObject(&request_, opened_), 0u);
  ASSERT_EQ(DtbClsGetRequest(0, opened_, &view_), 0u);
  Close();
  Commit();
  _tagGuid found;
  EXPECT_EQ(Find(&request_, to_, "renamed", &found), 64u);

  Open();
  EXPECT_EQ(view_.record->redirectionCount, 3u);
  EXPECT_EQ(view_.record->nextOverlayId, next);
  ASSERT_EQ(Find(&view_, to_, "renamed", &found), 0u);
  EXPECT_EQ(found.word[3], added.word[3]);
  EXPECT_EQ(Find(&view_, from_, "new", &found), 64u);
  const auto* entry = reinterpret_cast<const _tagDTBSELENTRY*>(view_.record->selections.first);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(Same(entry->objectId, added));
  EXPECT_EQ(entry->flags, uint32_t{DTB_OBJ_SELECTED});
  EXPECT_TRUE(Same(entry->parentId, to_));
}

TEST_F(RedirectionTest, AFailedPushAddsNothingAndKeepsTheCount) {
  Open();
  _tagGuid first;
  ASSERT_EQ(Add(from_, 1538, "first", &first, 0, &view_), 0u);
  const uint64_t hive = view_.record->recordHive;
  view_.record->recordHive = hive + 0x10000;  // a handle that names nothing
  _tagGuid lost;
  EXPECT_NE(Add(from_, 1538, "lost", &lost, 0, &view_), 0u);
  EXPECT_NE(DtbClsRenameObject(&view_, &first, 0, "lost", 0), 0u);
  view_.record->recordHive = hive;
  EXPECT_EQ(view_.record->redirectionCount, 1u);
  _tagGuid found;
  EXPECT_EQ(Find(&view_, from_, "lost", &found), 64u);
  EXPECT_EQ(Find(&view_, from_, "first", &found), 0u);
}

}  // namespace
