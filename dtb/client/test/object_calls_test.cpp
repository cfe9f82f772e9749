// Object calls against the scripted catalog: reads through the lazy view
// frame, adds along a path, deletes over id arrays, child enumeration and
// cursors.
#include "dtb/client/object_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/client/path.h"
#include "dtb/test/support/catalog_suite.h"

namespace {

class ObjectCallsTest : public CatalogSuite {
 protected:
  // The view is allocated here without a command going out; the first test relies on that when it
  // lists what its first read sends.
  void SetUp() override {
    CatalogSuite::SetUp();
    ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view_), 0u);
  }
  // Drops the fresh view for one prepared by its first call.
  void Ready() {
    // Released before view_ is overwritten, or its handle would be lost.
    EntReleaseView(view_);
    view_ = PreparedView();
  }
  // Keeps the order of sending, which the path and delete tests index into.
  std::vector<SentCommand> SentOf(uint32_t command) const {
    std::vector<SentCommand> found;
    for (const SentCommand& sent : catalog_->Sent())
      if (sent.id == command) found.push_back(sent);
    return found;
  }

  uint64_t view_ = 0;
  const _tagGuid root_{{DTB_OBJECT_ID_KIND, 1, 1, 10}};
};

TEST_F(ObjectCallsTest, FirstGetLogsInAllocatesAndFetchesSecondSendsOnlyTheRead) {
  // Login sends nothing yet. The first read sends it, then sets up the view and its filter, and
  // only then asks for the object, so the expected list has four commands.
  ASSERT_EQ(EntLoginEx(context_, "localinstance", "admin", "secret", 0), 0u);
  _tagGuid id = catalog_->Put(root_, "volume");
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetObject(view_, &id, 0, &record), 0u);
  EXPECT_EQ(catalog_->Commands(),
            (std::vector<uint32_t>{DTBCMD_LOGIN, DTBCMD_VIEW, DTBCMD_FILTER, DTBCMD_GET_OBJECT}));
  EXPECT_STREQ(record.name, "volume");
  EXPECT_EQ(record.classId, 1538u);
  // Clearing the record leaves the second read alone in the list: login, view and filter are not
  // repeated.
  catalog_->Clear();
  ASSERT_EQ(EntGetObject(view_, &id, 5, &record), 0u);
  ASSERT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_GET_OBJECT});
  SentCommand get = catalog_->Last(DTBCMD_GET_OBJECT);
  EXPECT_EQ(get.bytes.size(), 76u);
  EXPECT_EQ(get.As<_tagDTBCMD_OBJECT>()->options, 5u);
}

TEST_F(ObjectCallsTest, HostObjectIsReadThroughControlThenGet) {
  Ready();
  _tagGuid id{{DTB_OBJECT_ID_KIND, 1, 1, 77}};
  _tagDTBOBJECT record{};
  strcpy(record.name, "untouched");
  // The scripted host id names no object.
  EXPECT_EQ(EntGetHostObject(view_, &id, 0, &record), 1004u);
  EXPECT_EQ(catalog_->Commands(),
            (std::vector<uint32_t>{DTBCMD_CONTROL_OBJECT, DTBCMD_GET_OBJECT}));
  // The id given, 77, goes into the control request. The read that follows carries the id from the
  // control's answer, so a failed lookup concerns that object and the caller's record is left
  // alone.
  const auto* get = catalog_->Last(DTBCMD_GET_OBJECT).As<_tagDTBCMD_OBJECT>();
  EXPECT_EQ(memcmp(&get->objectId, &ScriptedCatalog::HostId(), 16), 0) << "the control's answer";
  EXPECT_STREQ(record.name, "untouched");
}

TEST_F(ObjectCallsTest, AddDtbPathWalksThroughExistingAndSizesTheLast) {
  Ready();
  // The bytes are used through a header pointer, hence the alignment. Zeroed, they form the empty
  // path that components are appended to.
  alignas(4) uint8_t buffer[1024] = {};
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  const char* names[] = {"root", "network", "node", "C:", "file.txt"};
  for (const char* name : names) {
    _tagDTBCOMP component{};
    component.classId = 1538;
    component.nameType = 5;
    component.subClassId = 3;
    strcpy(component.name, name);
    ASSERT_EQ(EntAppendPathComponent(path, &component, sizeof(buffer)), 0u);
  }
  // The walk starts from this fixed object, so "root" and "network" send no add: five components
  // give three adds.
  _tagGuid network;
  EntGetFixedObjectId(DTB_FIXED_ROOT + 2, &network);
  // "node" and "C:" exist beforehand, so their adds meet an existing name. The walk must take the
  // id that comes back and go on; only "file.txt" is new.
  _tagGuid node = catalog_->Put(network, "node");
  _tagGuid middle = catalog_->Put(node, "C:");
  uint64_t size = 123456789;
  _tagGuid last;
  ASSERT_EQ(EntAddDtbPath(view_, path, &size, &last), 0u);

  std::vector<SentCommand> adds = SentOf(DTBCMD_ADD_OBJECT);
  ASSERT_EQ(adds.size(), 3u);
  // Each add goes below the id that the one before it gave, starting with the fixed network
  // object.
  const _tagGuid* parents[] = {&network, &node, &middle};
  for (size_t i = 0; i < adds.size(); ++i) {
    const auto* request = adds[i].As<_tagDTBCMD_OBJECT_TEXT>();
    const auto* record = reinterpret_cast<const _tagDTBOBJECT*>(request->trailing);
    SCOPED_TRACE(i);
    EXPECT_EQ(memcmp(&request->objectId, parents[i], 16), 0);
    EXPECT_STREQ(record->name, names[i + 2]);
    EXPECT_EQ(record->classId, 1538u);
    EXPECT_EQ(record->nameType, 5u);
    EXPECT_EQ(record->subClassId, 3u);
    // The size belongs to the last component; those walked through on the way are sent with 0.
    EXPECT_EQ(uint64_t{record->size}, i == 2 ? size : 0u);
    // The request is cut to its name: 76 bytes of request, 224 of record before the name, then the
    // name and its NUL. For "node" that is 76 + 224 + 5 = 305.
    EXPECT_EQ(adds[i].bytes.size(), 76u + 224u + strlen(names[i + 2]) + 1);
  }
  _tagDTBOBJECT added{};
  ASSERT_EQ(EntGetObject(view_, &last, 0, &added), 0u);
  EXPECT_STREQ(added.name, "file.txt");
}

TEST_F(ObjectCallsTest, AddDtbPathOfTwoComponentsAddsNothingAndGivesTheInvalidId) {
  Ready();
  alignas(4) uint8_t buffer[256] = {};
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  _tagDTBCOMP component{};
  strcpy(component.name, "x");
  EntAppendPathComponent(path, &component, sizeof(buffer));
  EntAppendPathComponent(path, &component, sizeof(buffer));
  // Set to something else first, so the invalid id must be written by the call. With two
  // components there is nothing below the fixed object to add, yet the status is 0.
  _tagGuid last{{1, 2, 3, 4}};
  EXPECT_EQ(EntAddDtbPath(view_, path, nullptr, &last), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
  EXPECT_EQ(EntCheckObjectId(&last), 1004u);
}

TEST_F(ObjectCallsTest, AddOfAnExistingNameGives62AndTheExistingId) {
  Ready();
  _tagGuid existing = catalog_->Put(root_, "jobs");
  _tagDTBOBJECT record{};
  strcpy(record.name, "jobs");
  _tagGuid id{};
  // 62 is a failure status that still delivers an id, which is what lets a path walk continue
  // through objects that exist.
  EXPECT_EQ(EntAddObject(view_, &root_, 0, &record, &id), 62u);
  EXPECT_EQ(memcmp(&id, &existing, 16), 0);
}

TEST_F(ObjectCallsTest, AddWithAReplyHoldingNoIdGivesTheInvalidId) {
  Ready();
  catalog_->Script(DTBCMD_ADD_OBJECT, {1002, {}, -1});
  _tagDTBOBJECT record{};
  strcpy(record.name, "x");
  // The reply has a failure status and no payload. The old value must not survive, or a caller
  // could use it as the new object's id.
  _tagGuid id{{1, 2, 3, 4}};
  EXPECT_EQ(EntAddObject(view_, &root_, 0, &record, &id), 1002u);
  EXPECT_EQ(EntCheckObjectId(&id), 1004u);
}

TEST_F(ObjectCallsTest, DeleteExStopsAtTheFirstFailure) {
  Ready();
  // The middle id names no object, so the run is: "a" deleted, the second refused with 1004, "c"
  // never asked for.
  _tagGuid ids[3] = {
      catalog_->Put(root_, "a"), {{DTB_OBJECT_ID_KIND, 9, 9, 9}}, catalog_->Put(root_, "c")};
  EXPECT_EQ(EntDeleteObjectEx(view_, 3, ids, 2), 1004u);
  std::vector<SentCommand> deletes = SentOf(DTBCMD_DELETE_OBJECT);
  // Two requests, as the failing delete was sent too. Nothing is rolled back: below, "a" is gone
  // and "c" can still be read.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[1].As<_tagDTBCMD_DELETE_OBJECT>()->options, 2u);
  EXPECT_EQ(memcmp(&deletes[1].As<_tagDTBCMD_DELETE_OBJECT>()->objectId, &ids[1], 16), 0);
  _tagDTBOBJECT record;
  EXPECT_EQ(EntGetObject(view_, &ids[0], 0, &record), 1004u);
  EXPECT_EQ(EntGetObject(view_, &ids[2], 0, &record), 0u);
}

TEST_F(ObjectCallsTest, NextChildAfterTheLastGives64AndLeavesTheRecord) {
  Ready();
  catalog_->Put(root_, "only");
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetFirstChildObject(view_, &root_, 0, &record), 0u);
  EXPECT_STREQ(record.name, "only");
  // The whole record is compared, not just its name, so a partial overwrite at the end of the
  // children would show.
  _tagDTBOBJECT before = record;
  EXPECT_EQ(EntGetNextChildObject(view_, 0, &record), 64u);
  EXPECT_EQ(memcmp(&before, &record, sizeof(record)), 0);
  // The next request names no parent; the position set by the first-child call decides what comes
  // next.
  const auto* next = catalog_->Last(DTBCMD_CHILD_OBJECT).As<_tagDTBCMD_CHILD_OBJECT>();
  EXPECT_EQ(next->subRequest, 1u);
  EXPECT_EQ(EntCheckObjectId(&next->parentId), 1004u) << "next sends the invalid id";
}

TEST_F(ObjectCallsTest, CursorAndViewPositionEnumerateIndependently) {
  Ready();
  catalog_->Put(root_, "one");
  catalog_->Put(root_, "two");
  // The variable is input as well as output: its old value travels in the request before the
  // answer replaces it.
  uint64_t cursor = 0x55;
  ASSERT_EQ(EntAllocateCursor(view_, &cursor), 0u);
  EXPECT_EQ(uint64_t{catalog_->Last(DTBCMD_CURSOR).As<_tagDTBCMD_CURSOR>()->cursor}, 0x55u);
  EXPECT_NE(cursor, 0x55u);
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetFirstChildObjectEx(view_, cursor, &root_, 0, &record), 0u);
  EXPECT_EQ(uint64_t{catalog_->Last(DTBCMD_CHILD_OBJECT).As<_tagDTBCMD_CHILD_OBJECT>()->cursor},
            cursor);
  ASSERT_EQ(EntGetNextChildObjectEx(view_, cursor, 0, &record), 0u);
  EXPECT_STREQ(record.name, "two");
  // The cursor now stands on "two". Starting over through the view sends cursor 0 and gives "one".
  // Had the two shared a position, the cursor's next call would give "two" again; it gives 64, the
  // end.
  ASSERT_EQ(EntGetFirstChildObject(view_, &root_, 0, &record), 0u);
  EXPECT_EQ(uint64_t{catalog_->Last(DTBCMD_CHILD_OBJECT).As<_tagDTBCMD_CHILD_OBJECT>()->cursor},
            0u);
  EXPECT_STREQ(record.name, "one");
  EXPECT_EQ(EntGetNextChildObjectEx(view_, cursor, 0, &record), 64u);

  struct Case {
    uint32_t (*call)(uint64_t, uint64_t);
    uint32_t subRequest;
  } cases[] = {{EntPushCursor, 2}, {EntPopCursor, 3}, {EntReleaseCursor, 1}};
  // Release comes last, since push and pop still need the cursor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subRequest);
    EXPECT_EQ(c.call(view_, cursor), 0u);
    const auto* sent = catalog_->Last(DTBCMD_CURSOR).As<_tagDTBCMD_CURSOR>();
    EXPECT_EQ(sent->subRequest, c.subRequest);
    EXPECT_EQ(uint64_t{sent->cursor}, cursor);
  }
}

TEST_F(ObjectCallsTest, RequestsCarryTheirFieldsWhereTheLayoutPutsThem) {
  Ready();
  // The two ids differ in their last word, 5 for the object and 6 for the parent, so swapped
  // fields would be noticed.
  _tagGuid id{{DTB_OBJECT_ID_KIND, 1, 1, 5}}, parent{{DTB_OBJECT_ID_KIND, 1, 1, 6}};
  catalog_->Script(DTBCMD_COPY_OBJECT, {0, BytesOf(_tagGuid{{DTB_OBJECT_ID_KIND, 1, 1, 99}}), -1});
  _tagGuid copy{};
  ASSERT_EQ(EntCopyObject(view_, &parent, &id, 4, &copy), 0u);
  EXPECT_EQ(copy.word[3], 99u);
  SentCommand sent = catalog_->Last(DTBCMD_COPY_OBJECT);
  EXPECT_EQ(sent.bytes.size(), 572u);
  // Copy puts the parent first, at 56, and the object at 72. Move, below, has them the other way
  // round, although both calls take parent before object.
  EXPECT_EQ(sent.Word(56 + 12), 6u);
  EXPECT_EQ(sent.Word(72 + 12), 5u);
  EXPECT_EQ(sent.Word(88), 4u);

  catalog_->Script(DTBCMD_MOVE_OBJECT, {0, {}, -1});
  ASSERT_EQ(EntMoveObject(view_, &parent, &id, 0x100), 0u);
  sent = catalog_->Last(DTBCMD_MOVE_OBJECT);
  EXPECT_EQ(sent.bytes.size(), 92u);
  EXPECT_EQ(sent.Word(56 + 12), 5u);
  EXPECT_EQ(sent.Word(72 + 12), 6u);
  EXPECT_EQ(sent.Word(88), 0x100u);

  catalog_->Script(DTBCMD_RENAME_OBJECT, {0, {}, -1});
  ASSERT_EQ(EntRenameObject(view_, &id, 1, "new name"), 0u);
  sent = catalog_->Last(DTBCMD_RENAME_OBJECT);
  // "new name" is eight characters and its NUL, following the 76 fixed bytes directly.
  EXPECT_EQ(sent.bytes.size(), 76u + 9u);
  EXPECT_STREQ(reinterpret_cast<const char*>(sent.bytes.data() + 76), "new name");

  catalog_->Script(DTBCMD_FIND_OBJECT, {0, BytesOf(id), -1});
  _tagGuid found{};
  ASSERT_EQ(EntFindObject(view_, &parent, "x", 0, &found), 0u);
  EXPECT_EQ(found.word[3], 5u);

  catalog_->Script(DTBCMD_LOAD_OBJECT, {0, {}, -1});
  ASSERT_EQ(EntLoadObject(view_, &id, 3), 0u);
  sent = catalog_->Last(DTBCMD_LOAD_OBJECT);
  EXPECT_EQ(sent.Word(56 + 12), 5u);
  EXPECT_EQ(sent.Word(72), 3u);

  _tagDTBOBJECT record{};
  strcpy(record.name, "rewritten");
  catalog_->Script(DTBCMD_UPDATE_OBJECT, {0, {}, -1});
  ASSERT_EQ(EntUpdateObject(view_, &id, 0, &record), 0u);
  // Laid out like an add: 76, the 224 before the name, then "rewritten" with its NUL, 10 bytes.
  EXPECT_EQ(catalog_->Last(DTBCMD_UPDATE_OBJECT).bytes.size(), 76u + 224u + 10u);
}

TEST_F(ObjectCallsTest, ShortRepliesGive36AndLeaveOutputs) {
  Ready();
  _tagGuid id{{DTB_OBJECT_ID_KIND, 1, 1, 5}};
  // Three bytes can't hold a 16-byte id, so the status is 36 although the reply itself reports 0.
  catalog_->Script(DTBCMD_FIND_OBJECT, {0, {1, 2, 3}, -1});
  _tagGuid found{{7, 7, 7, 7}};
  EXPECT_EQ(EntFindObject(view_, &id, "x", 0, &found), 36u);
  EXPECT_EQ(found.word[0], 7u);
  // 100 bytes end inside the record, before its name. Nothing of it may be copied, so "kept" must
  // survive.
  catalog_->Script(DTBCMD_GET_OBJECT, {0, std::vector<uint8_t>(100, 'a'), -1});
  _tagDTBOBJECT record{};
  strcpy(record.name, "kept");
  EXPECT_EQ(EntGetObject(view_, &id, 0, &record), 36u);
  EXPECT_STREQ(record.name, "kept");
  // A reply that claims more than the buffer holds.
  catalog_->Script(DTBCMD_GET_OBJECT, {0, {}, 1 << 30});
  EXPECT_EQ(EntGetObject(view_, &id, 0, &record), 36u);
  EXPECT_STREQ(record.name, "kept");
}

}  // namespace
