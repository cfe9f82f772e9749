// Object locks, selections and the empty set against the scripted catalog.
#include "dtb/client/lock_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/client/selection_calls.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup/core/memory.h"

namespace {

class LockCallsTest : public CatalogSuite {
 protected:
  // The base sets up first. Preparing the view must leave no command on record, as the select test
  // expects exactly two after its call.
  void SetUp() override {
    CatalogSuite::SetUp();
    view_ = PreparedView();
  }

  uint64_t view_ = 0;
  const _tagGuid id_{{DTB_OBJECT_ID_KIND, 1, 1, 42}};
};

TEST_F(LockCallsTest, LockCallsSendTheirSubRequest) {
  struct Case {
    uint32_t subRequest;
    uint32_t (*call)(uint64_t, const _tagGuid*);
  } cases[] = {{2, EntLockObject}, {3, EntUnlockObject}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subRequest);
    EXPECT_EQ(c.call(view_, &id_), 0u);
    SentCommand sent = catalog_->Last(DTBCMD_OBJECT_LOCK);
    // Word takes a byte offset. The object id is the last 16 bytes of the 76, from 60, so its
    // fourth word, 42, lies at 72.
    EXPECT_EQ(sent.bytes.size(), 76u);
    EXPECT_EQ(sent.Word(48), c.subRequest);
    EXPECT_EQ(sent.Word(60 + 12), 42u);
  }
}

TEST_F(LockCallsTest, QueriesFillTheOutputsGivenWithinTheirSizes) {
  // Each output may be null with size 0. The plain query sends sub-request 0, the one by
  // connection sends 1.
  EXPECT_EQ(EntGetObjectLock(view_, &id_, nullptr, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(catalog_->Last(DTBCMD_OBJECT_LOCK).Word(48), 0u);

  uint32_t locked = 7;
  char user[4] = "xxx", host[64] = {};
  ASSERT_EQ(EntGetObjectLockByConn(view_, &id_, &locked, sizeof(user), user, sizeof(host), host),
            0u);
  EXPECT_EQ(catalog_->Last(DTBCMD_OBJECT_LOCK).Word(48), 1u);
  EXPECT_EQ(locked, 1u);
  // Four bytes hold three characters of the name and the NUL.
  EXPECT_STREQ(user, "bac");
  EXPECT_STREQ(host, ScriptedCatalog::kLockHost);
}

TEST_F(LockCallsTest, LockNamesAreReadWithinTheirFieldsAndShortRepliesRefused) {
  // 516 bytes are the 4-byte locked word and two names of 256. The caller's buffers hold 300, so a
  // length of 256 shows that reading stopped at the field's end, not at the buffer's.
  std::vector<uint8_t> answer(516, 'n');  // names without a NUL in their field
  catalog_->Script(DTBCMD_OBJECT_LOCK, {0, answer, -1});
  char user[300], host[300];
  ASSERT_EQ(EntGetObjectLock(view_, &id_, nullptr, sizeof(user), user, sizeof(host), host), 0u);
  EXPECT_EQ(strlen(user), 256u);
  EXPECT_EQ(strlen(host), 256u);

  // Four bytes would cover the locked word but not the names. The reply is refused as a whole, so
  // locked keeps its 7.
  catalog_->Script(DTBCMD_OBJECT_LOCK, {0, std::vector<uint8_t>(4, 1), -1});
  uint32_t locked = 7;
  EXPECT_EQ(EntGetObjectLock(view_, &id_, &locked, 0, nullptr, 0, nullptr), 36u);
  EXPECT_EQ(locked, 7u);
}

TEST_F(LockCallsTest, SelectExSendsOneSelectPerIdAndThePointsComeBackInABlock) {
  _tagGuid ids[2] = {{{DTB_OBJECT_ID_KIND, 1, 1, 5}}, {{DTB_OBJECT_ID_KIND, 1, 1, 6}}};
  ASSERT_EQ(EntSelectObjectEx(view_, 2, ids), 0u);
  std::vector<SentCommand> sent = catalog_->Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].id, DTBCMD_SELECT);
    EXPECT_EQ(sent[i].bytes.size(), 80u);
    EXPECT_EQ(sent[i].Word(48), 0u);
    EXPECT_EQ(sent[i].Word(60 + 12), 5u + i);
  }
  // Deselect is the same command as select, with sub-request 1 in place of 0.
  ASSERT_EQ(EntDeselectObject(view_, &ids[0]), 0u);
  EXPECT_EQ(catalog_->Last(DTBCMD_SELECT).Word(48), 1u);

  _tagDTBOBJ_SEL* points = nullptr;
  ASSERT_EQ(EntGetSelectionPoints(view_, &points), 0u);
  uint32_t size = 0;
  SvcGetMemorySize(points, &size);
  // The 60 bytes are three points of 20: a 16-byte id and its flags. This is an ASSERT because
  // points[2] is read below and a smaller block would be overrun.
  ASSERT_EQ(size, 60u);
  EXPECT_EQ(points[0].flags, DTB_OBJ_SELECTED);
  EXPECT_EQ(points[1].id.word[3], 6u);
  EXPECT_EQ(points[2].flags, 0u);
  char description[64] = {};
  SvcGetMemoryDescription(points, sizeof(description), description, nullptr);
  EXPECT_STREQ(description, "Sup: Dtb selection point buffer");
  EXPECT_EQ(Rel_SvcReleaseMemory(points), 0u);
}

TEST_F(LockCallsTest, EmptySelectionGivesAnEmptyBlock) {
  _tagDTBOBJ_SEL* points = nullptr;
  ASSERT_EQ(EntGetSelectionPoints(view_, &points), 0u);
  ASSERT_NE(points, nullptr);
  // Starts at 1, so the 0 below has to come from the call. An empty selection still gives a real
  // block, which the caller must release like a full one.
  uint32_t size = 1;
  SvcGetMemorySize(points, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Rel_SvcReleaseMemory(points), 0u);
}

TEST_F(LockCallsTest, SelectionCountTheReplyDoesNotHoldGivesNoBlock) {
  // The payload is the count alone: it promises 1000 points and carries none.
  std::vector<uint8_t> payload = BytesOf(uint32_t{1000});
  catalog_->Script(DTBCMD_SELECTION_POINTS, {0, payload, -1});
  // A non-null start value shows that the call itself writes null when it fails.
  _tagDTBOBJ_SEL* points = reinterpret_cast<_tagDTBOBJ_SEL*>(1);
  EXPECT_EQ(EntGetSelectionPoints(view_, &points), 36u);
  EXPECT_EQ(points, nullptr);
  // With a failure status in the same reply, that status is returned and not the 36 for a bad
  // count.
  catalog_->Script(DTBCMD_SELECTION_POINTS, {5, payload, -1});
  EXPECT_EQ(EntGetSelectionPoints(view_, &points), 5u);
  EXPECT_EQ(points, nullptr);
}

TEST_F(LockCallsTest, ClearSetInvalidatesIdsAndTypesVariants) {
  _tagDTBOBJ_SET set;
  // The 0xAB fill makes a field that EntClearSet skips show up as wrong.
  memset(&set, 0xAB, sizeof(set));
  EXPECT_EQ(EntClearSet(&set), 0u);
  for (uint32_t i = 0; i < DTB_OBJECT_SET_SIZE; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EntCheckObjectId(&set.ids[i]), 1004u);
    EXPECT_EQ(set.variants[i].type, 5u);
    EXPECT_EQ(set.variants[i].reserved, 0u);
    EXPECT_EQ(set.variants[i].value.u64.low, 0u);
  }
}

}  // namespace
