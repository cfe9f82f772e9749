// Links: the final target of a link to a link, the full list, a list write
// that fails after the link was added, and the list kept as links go.
#include "dtb/service/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/file/record_file.h"

namespace {

// Checks how links are added to an object, listed on it and taken off again. SetUp makes a target
// and a folder; Link adds links in that folder, List reads a target's list, and Objects counts the
// object records to show that a refused add left none behind. Adding a link makes a new object and
// also changes the target's list, and the failure tests check that both happen or neither does.
class LinksTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1539, "target", &target_), 0u);
    ASSERT_EQ(Add(root_, 1538, "links", &folder_), 0u);
  }

  uint32_t Link(const _tagGuid& target, const std::string& name, _tagGuid* link) {
    return DtbClsAddLink(&request_, &target, &folder_, 0, name.c_str(), 0, link);
  }
  // Skips slots without a valid id but keeps the order of the rest, which the tests compare by
  // position.
  std::vector<_tagGuid> List(const _tagGuid& target) {
    _tagDTBLINKLIST list = {};
    EXPECT_EQ(DtbClsGetProperty(&request_, &target, DTB_LINK_LIST_PROPERTY, sizeof(list), 0, &list),
              0u);
    std::vector<_tagGuid> ids;
    for (const _tagGuid& id : list.links)
      if (EntCheckObjectId(&id) == 0) ids.push_back(id);
    return ids;
  }
  // Counts over the whole object file, so a leftover record shows even if it is in no folder.
  static uint32_t Objects() {
    uint32_t count = 0;
    SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &count);
    return count;
  }

  _tagGuid target_ = {}, folder_ = {};
};

TEST_F(LinksTest, ALinkToALinkPointsToTheFinalTargetAndTakesItsClassAndName) {
  _tagGuid first, second;
  // Without a name the link takes its target's, checked below as "target".
  ASSERT_EQ(DtbClsAddLink(&request_, &target_, &folder_, 0, nullptr, 0, &first), 0u);
  ASSERT_EQ(DtbClsAddLink(&request_, &first, &root_, 0, "second", 0, &second), 0u);
  // DTB_GET_OWN asks for the link's own record; the flag and linkId checked here belong to the
  // link and not to the target.
  _tagDTBOBJECT_WHOLE own = Get(second, DTB_GET_OWN);
  EXPECT_TRUE(own.object.flags & DTB_OBJ_LINK);
  EXPECT_TRUE(Same(own.object.linkId, target_));
  EXPECT_EQ(own.object.classId, 1539u);
  EXPECT_STREQ(own.object.name, "second");
  EXPECT_STREQ(Get(first, DTB_GET_OWN).object.name, "target");
  std::vector<_tagGuid> list = List(target_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(Same(list[0], first));
  EXPECT_TRUE(Same(list[1], second));
  EXPECT_TRUE(List(first).size() == 2u);  // a link's list is its target's
}

TEST_F(LinksTest, TheTwoHundredFiftyFirstLinkIsRefusedAndAddsNothing) {
  for (uint32_t i = 0; i < DTB_LINK_LIST_ENTRIES; ++i) {
    _tagGuid link;
    ASSERT_EQ(Link(target_, "l" + std::to_string(i), &link), 0u) << i;
  }
  const uint32_t before = Objects();
  _tagGuid link;
  EXPECT_EQ(Link(target_, "one too many", &link), DTB_STATUS_LINKS_FULL);
  // The id handed back must not be valid, or a caller could take the refused link for a real one.
  EXPECT_NE(EntCheckObjectId(&link), 0u);
  EXPECT_EQ(Objects(), before);
  EXPECT_EQ(List(target_).size(), size_t{DTB_LINK_LIST_ENTRIES});
}

// Takes the place of a class's put operation; 112 is easy to recognise when it comes back from the
// add.
uint32_t FailingPut(void*) { return 112; }

TEST_F(LinksTest, AFailedListWriteRemovesTheNewLinkAndReturnsTheWritesStatus) {
  const uint32_t before = Objects();
  _tagDTBCLASS* files = DtbClsGetClassEx(1539);
  ASSERT_NE(files, nullptr);
  // The table is indexed by operation number minus one. It is the target's class entry that is
  // changed, so the list write fails but adding the link object does not.
  DTB_CLASS_OPERATION put = files->operations[DTB_OP_PUT_PROPERTY - 1];
  files->operations[DTB_OP_PUT_PROPERTY - 1] = FailingPut;
  _tagGuid link;
  EXPECT_EQ(Link(target_, "lost", &link), 112u);
  // Restored at once, since later writes in this class use the same entry. The check above is an
  // EXPECT and not an ASSERT, so this line runs even if it fails.
  files->operations[DTB_OP_PUT_PROPERTY - 1] = put;
  EXPECT_NE(EntCheckObjectId(&link), 0u);
  EXPECT_EQ(Objects(), before);
  EXPECT_TRUE(List(target_).empty());
  // Its name key went too: the same name adds anew.
  EXPECT_EQ(Link(target_, "lost", &link), 0u);
  Commit();
  EXPECT_EQ(Objects(), before + 1);
}

TEST_F(LinksTest, LinksLeaveTheirTargetsListAndGoWithTheirTarget) {
  _tagGuid links[3];
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Link(target_, "l" + std::to_string(i), &links[i]), 0u);
  // Removes the middle link, so the check covers the order of those on either side.
  ASSERT_EQ(DtbClsDeleteObject(&request_, &links[1], 0), 0u);
  std::vector<_tagGuid> list = List(target_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(Same(list[0], links[0]));
  EXPECT_TRUE(Same(list[1], links[2]));
  EXPECT_FALSE(Exists(links[1]));

  _tagGuid other, more[3];
  ASSERT_EQ(Add(root_, 1539, "other", &other), 0u);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Link(other, "m" + std::to_string(i), &more[i]), 0u);
  Commit();
  // Deletes just the links of the object; the object itself stays, as do links to other targets.
  EXPECT_EQ(PrvDeleteObjectLinks(&other), 0u);
  Commit();
  for (const _tagGuid& id : more) EXPECT_FALSE(Exists(id));
  EXPECT_TRUE(Exists(links[0]) && Exists(links[2]) && Exists(other));
  // The names are free again under their parent.
  _tagGuid again;
  EXPECT_EQ(Link(other, "m0", &again), 0u);
}

TEST_F(LinksTest, AMissingTargetIsReturnedAndAddsNothing) {
  const uint32_t before = Objects();
  _tagGuid missing = target_, link;
  // Shifts the id to one that names no object.
  missing.word[3] += 1000;
  EXPECT_NE(Link(missing, "x", &link), 0u);
  EXPECT_EQ(Objects(), before);
}

}  // namespace
