// Moving and renaming: moves into the object's own subtree, into a non
// container and to the current parent, name collisions with and without
// numbered names, the name keys under both parents, renames of links and
// their targets, and renames that change nothing.
#include <gtest/gtest.h>

#include <string>

#include "dtb/service/find_object.h"
#include "dtb/service/links.h"
#include "dtb/service/move_object.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/test/support/catalog_fixture.h"

namespace {

// Moves and renames objects in a small tree and checks the status, the parent, the name and the
// lookup by name under both the old and the new parent. The tree has folder a with a child and a
// grandchild, and beside it folder b and a file, which gives a move targets inside, outside and of
// the wrong kind. Setup ends with a commit, so a test can tell from NothingWritten whether its own
// call changed the catalog.
class MoveTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1538, "a", &a_), 0u);
    ASSERT_EQ(Add(a_, 1538, "child", &child_), 0u);
    ASSERT_EQ(Add(child_, 1538, "grandchild", &grandchild_), 0u);
    ASSERT_EQ(Add(root_, 1538, "b", &b_), 0u);
    ASSERT_EQ(Add(root_, 1539, "file", &file_), 0u);
    Commit();
  }
  // DTB_GET_OWN reads the object under this id itself; for a link that is the link's own record,
  // not its target's.
  _tagGuid Parent(const _tagGuid& id) { return Get(id, DTB_GET_OWN).object.parentId; }
  std::string Name(const _tagGuid& id) { return Get(id, DTB_GET_OWN).object.name; }
  uint32_t Find(const _tagGuid& parent, const std::string& name, _tagGuid* found,
                uint32_t options = 0) {
    return DtbClsFindObject(&request_, &parent, name.c_str(), options, found);
  }

  _tagGuid a_ = {}, child_ = {}, grandchild_ = {}, b_ = {}, file_ = {};
};

TEST_F(MoveTest, RefusedMovesLeaveTheObjectWhereItWas) {
  _tagGuid linkIntoChild;
  ASSERT_EQ(DtbClsAddLink(&request_, &child_, &b_, 0, "into child", 0, &linkIntoChild), 0u);
  Commit();
  // Folder a is the object moved in each row. The link lies under b, outside a's subtree, so it is
  // refused only because the move follows it to child.
  const struct {
    const char* what;
    _tagGuid parent;
    uint32_t status;
  } rows[] = {
      {"itself", a_, DTB_STATUS_INSIDE_SOURCE},
      {"its grandchild", grandchild_, DTB_STATUS_INSIDE_SOURCE},
      {"a link to its child", linkIntoChild, DTB_STATUS_INSIDE_SOURCE},
      {"a file", file_, DTB_STATUS_BAD_OBJECT_ID},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DtbClsMoveObject(&request_, &row.parent, &a_, 0), row.status) << row.what;
    EXPECT_TRUE(Same(Parent(a_), root_)) << row.what;
  }
  _tagGuid found;
  EXPECT_EQ(Find(root_, "a", &found), 0u);
}

TEST_F(MoveTest, AMoveToTheCurrentParentWritesNothing) {
  // Checked before the move too, so that a write left over from the setup cannot be taken for one
  // of the move's.
  ASSERT_TRUE(NothingWritten());
  EXPECT_EQ(DtbClsMoveObject(&request_, &root_, &a_, 0), 0u);
  EXPECT_TRUE(NothingWritten());
}

TEST_F(MoveTest, AMovedObjectIsKeyedUnderItsNewParentOnly) {
  ASSERT_EQ(DtbClsMoveObject(&request_, &b_, &a_, 0), 0u);
  Commit();
  EXPECT_TRUE(Same(Parent(a_), b_));
  _tagGuid found;
  ASSERT_EQ(Find(b_, "a", &found), 0u);
  EXPECT_TRUE(Same(found, a_));
  EXPECT_EQ(Find(root_, "a", &found), 64u);
  // Its subtree came along.
  ASSERT_EQ(Find(a_, "child", &found), 0u);
  EXPECT_TRUE(Same(found, child_));
  _tagGuid again;
  // The old name is free again under the root, while the same name and class under b now collide
  // with the moved folder and give 62.
  EXPECT_EQ(Add(root_, 1538, "a", &again), 0u);
  EXPECT_EQ(Add(b_, 1538, "a", &again), 62u);
}

TEST_F(MoveTest, ATakenNameIsNumberedOnlyWhenAsked) {
  _tagGuid taken, takenOne, second;
  ASSERT_EQ(Add(b_, 1538, "a", &taken), 0u);
  EXPECT_EQ(DtbClsMoveObject(&request_, &b_, &a_, 0), 62u);
  EXPECT_TRUE(Same(Parent(a_), root_));
  EXPECT_EQ(Name(a_), "a");

  ASSERT_EQ(DtbClsMoveObject(&request_, &b_, &a_, DTB_MOVE_UNIQUE), 0u);
  EXPECT_TRUE(Same(Parent(a_), b_));
  EXPECT_EQ(Name(a_), "a (1)");

  // "a (1)" is taken now too: the next one numbers its own name, 2.
  ASSERT_EQ(Add(root_, 1538, "a", &second), 0u);
  // The number is added to the object's own name, "a", and counts up past the taken "a (1)".
  ASSERT_EQ(DtbClsMoveObject(&request_, &b_, &second, DTB_MOVE_UNIQUE), 0u);
  EXPECT_EQ(Name(second), "a (2)");
  Commit();
  ASSERT_EQ(Find(b_, "a (2)", &takenOne), 0u);
  EXPECT_TRUE(Same(takenOne, second));
}

TEST_F(MoveTest, ANameTooLongToNumberGives62AndStays) {
  // " (1)" adds four characters: 247 would become 251 and is refused, 246 becomes 250 and fits.
  const std::string name(247, 'n');
  _tagGuid one, taken;
  ASSERT_EQ(Add(root_, 1538, name, &one), 0u);
  ASSERT_EQ(Add(b_, 1538, name, &taken), 0u);
  EXPECT_EQ(DtbClsMoveObject(&request_, &b_, &one, DTB_MOVE_UNIQUE), 62u);
  EXPECT_TRUE(Same(Parent(one), root_));
  EXPECT_EQ(Name(one), name);
  // One character less can be numbered.
  const std::string shorter(246, 's');
  ASSERT_EQ(DtbClsRenameObject(&request_, &one, 0, shorter.c_str(), 0), 0u);
  ASSERT_EQ(Add(b_, 1538, shorter, &taken), 0u);
  EXPECT_EQ(DtbClsMoveObject(&request_, &b_, &one, DTB_MOVE_UNIQUE), 0u);
  EXPECT_EQ(Name(one), shorter + " (1)");
}

TEST_F(MoveTest, RenamesReachALinksTargetUnlessTheLinkItselfIsMeant) {
  _tagGuid link;
  ASSERT_EQ(DtbClsAddLink(&request_, &file_, &b_, 0, "link", 0, &link), 0u);
  // Without an option the rename follows the link, so the file gets the new name and the link
  // keeps its own.
  ASSERT_EQ(DtbClsRenameObject(&request_, &link, 0, "renamed file", 0), 0u);
  EXPECT_EQ(Name(file_), "renamed file");
  EXPECT_EQ(Name(link), "link");
  ASSERT_EQ(DtbClsRenameObject(&request_, &link, DTB_RENAME_LINK_ITSELF, "renamed link", 0), 0u);
  EXPECT_EQ(Name(link), "renamed link");
  EXPECT_EQ(Name(file_), "renamed file");
  Commit();
  _tagGuid found;
  EXPECT_EQ(Find(root_, "renamed file", &found), 0u);
  EXPECT_EQ(Find(b_, "renamed link", &found, DTB_FIND_AS_ITSELF), 0u);
}

TEST_F(MoveTest, EmptyAndUnchangedNamesChangeNothing) {
  EXPECT_EQ(DtbClsRenameObject(&request_, &file_, 0, "", 0), 36u);
  EXPECT_EQ(DtbClsRenameObject(&request_, &file_, 0, nullptr, 0), 36u);
  EXPECT_EQ(DtbClsRenameObject(&request_, &file_, 0, "file", 0), 0u);
  // Has to come before the next rename, which does write.
  EXPECT_TRUE(NothingWritten());
  // file_ is of class 1539 and the folder b of class 1538, so the two names do not collide.
  EXPECT_EQ(DtbClsRenameObject(&request_, &file_, 0, "b", 0), 0u);
  // Another class may carry a folder's name; the same class may not.
  EXPECT_EQ(DtbClsRenameObject(&request_, &a_, 0, "b", 0), 62u);
  EXPECT_EQ(Name(a_), "a");
}

}  // namespace
