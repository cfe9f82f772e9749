/*
 * Checks lists whose items are found by a four-word id, for items that are tracked memory blocks
 * and for items that are the data blocks of handles, each with and without a lock owned by the
 * list. The test parameter carries both choices, bit 0 for the lock and the other bits for the
 * handle type. The base fixture opens the memory list and the handle tables and records the number
 * of live blocks; the derived one adds a list and records the number again. Tests measure against
 * these two baselines, so a leaked item or lock appears as a wrong count.
 */
#include "sup/core/tagged_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"

namespace {

// The tag has to be the first member, because the tests cast the item pointers they get from the
// list straight to Entry.
struct Entry {
  _tagSYSTAGITEM tag;
  uint64_t instance;
};

// Bit 0 of this type is clear, which lets the test parameter use that bit for the lock choice.
const uint32_t kItemType = 0x10010;  // TEST

_tagGuid Id(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) { return {{w0, w1, w2, w3}}; }

uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }

uint32_t HandlesOfItemType() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(kItemType, &count);
  return count;
}

// Plain TEST_F tests use this fixture as well, so its code must not call GetParam, which works
// only in a parameterized test.
class TaggedListTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    // The first handle of a group creates the group's bucket, which stays
    // until the tables close; make both buckets before counting blocks.
    uint64_t handle = 0;
    void* data = nullptr;
    ASSERT_EQ(SvcAllocateResource(kItemType, 8, "Sup: Warm-up", &handle, &data), 0u);
    ASSERT_EQ(SvcReleaseResource(kItemType, handle), 0u);
    ASSERT_EQ(SvcAllocateResourceLock("Sup: Warm-up", &handle), 0u);
    ASSERT_EQ(SvcReleaseResourceLock(handle), 0u);
    blocks = LiveBlocks();
  }
  void TearDown() override {
    // The buckets of the handle tables are memory blocks themselves, so the tables close before
    // the memory list that tracks them.
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  uint32_t blocks = 0;
};

// Both kinds of item (tracked blocks and handle data blocks), both list kinds.
class TaggedItemsTest : public TaggedListTest {
 protected:
  void SetUp() override {
    TaggedListTest::SetUp();
    // Splits the parameter: 0x10011 gives lock 1 and handle type 0x10010, while 0 and 1 give
    // handle type 0, which means tracked blocks.
    ASSERT_EQ(SvcInitializeTaggedListEx(GetParam() & 1, GetParam() & ~1u, sizeof(Entry), &list),
              0u);
    // Taken after the list exists, so the count includes the lock of a list that owns one. Tests
    // that count items compare with this value, not with blocks.
    lists = LiveBlocks();
  }
  void TearDown() override {
    // Tests may leave items in the list, since this call has to free them. The counts must be read
    // before the base teardown closes the memory list.
    EXPECT_EQ(SvcDeinitializeTaggedList(&list), 0u);
    EXPECT_EQ(list.itemSize, 0u);
    EXPECT_EQ(LiveBlocks(), blocks);  // items and the list lock are gone
    TaggedListTest::TearDown();
  }
  _tagSYSTAGLIST list;
  uint32_t lists = 0;
};

TEST_P(TaggedItemsTest, AddedItemIsZeroedTaggedAndAppended) {
  _tagGuid a = Id(0x1001, 1, 2, 3), b = Id(0x1001, 1, 2, 4);
  _tagSYSTAGITEM* first = nullptr;
  _tagSYSTAGITEM* second = nullptr;
  ASSERT_EQ(SvcAddTaggedItemToList(&list, &a, &first), 0u);
  ASSERT_EQ(SvcAddTaggedItemToLockedListEx(&list, &b, "Sup: Tracked Entry", &second), 0u);
  EXPECT_EQ(list.list.first, reinterpret_cast<_tagSYSITEM*>(first));
  EXPECT_EQ(list.list.last, reinterpret_cast<_tagSYSITEM*>(second));
  EXPECT_EQ(SvcCompareGuid(&second->id, &b), 0);
  EXPECT_EQ(reinterpret_cast<Entry*>(second)->instance, 0u);
  // An item costs one block in both kinds. For handle items this holds only because the warm-up
  // has already made the bucket.
  EXPECT_EQ(LiveBlocks(), lists + 2);

  char description[64] = "";
  SvcGetMemoryDescription(first, sizeof description, description, nullptr);
  EXPECT_STREQ(description, "Sup: List Item");
  if (list.handleType) {
    // The upper 32 bits of a handle hold its type, here 0x10010.
    EXPECT_EQ(static_cast<uint32_t>(second->handle >> 32), kItemType);
    void* data = nullptr;
    // The handle stays not ready; its data block is the item.
    EXPECT_EQ(SvcGetPointerEx(__FILE__, __LINE__, kItemType, second->handle, &data),
              SVC_HANDLE_NOT_READY);
    _tagSYSHINFO info;
    ASSERT_EQ(SvcGetResourceInfo(kItemType, second->handle, &info), 0u);
    EXPECT_STREQ(info.description, "Sup: Tracked Entry");
    EXPECT_EQ(HandlesOfItemType(), 2u);
  } else {
    EXPECT_EQ(second->handle, 0u);
  }
  uint32_t count = 0;
  EXPECT_EQ(SvcGetNumberOfTaggedItemsInList(&list, &count), 0u);
  EXPECT_EQ(count, 2u);
}

TEST_P(TaggedItemsTest, EqualIdReturnsTheListedItemWithoutAllocating) {
  _tagGuid id = Id(0x1001, 7, 8, 9);
  _tagSYSTAGITEM* item = nullptr;
  ASSERT_EQ(SvcAddTaggedItemToList(&list, &id, &item), 0u);
  reinterpret_cast<Entry*>(item)->instance = 42;
  uint32_t live = LiveBlocks();
  // A separate copy, so that the match can come only from the id's value and not from its address.
  _tagGuid same = id;
  _tagSYSTAGITEM* again = nullptr;
  // The description is not used when the id is already listed. The 42 read back below shows that
  // the existing item is not zeroed again either.
  EXPECT_EQ(SvcAddTaggedItemToListEx(&list, &same, "Sup: Other", &again), 0u);
  EXPECT_EQ(again, item);
  EXPECT_EQ(reinterpret_cast<Entry*>(again)->instance, 42u);
  EXPECT_EQ(LiveBlocks(), live);
  uint32_t count = 0;
  SvcGetNumberOfTaggedItemsInLockedList(&list, &count);
  EXPECT_EQ(count, 1u);
}

TEST_P(TaggedItemsTest, FindAndRemoveByIdWordForWord) {
  // Ids that differ in one word each, so a comparison that skips a word
  // finds the wrong item.
  std::vector<_tagGuid> ids = {Id(1, 0, 0, 0), Id(0, 1, 0, 0), Id(0, 0, 1, 0), Id(0, 0, 0, 1)};
  std::vector<_tagSYSTAGITEM*> items(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(SvcAddTaggedItemToList(&list, &ids[i], &items[i]), 0u);
  for (size_t i = 0; i < ids.size(); ++i) {
    _tagSYSTAGITEM* found = nullptr;
    EXPECT_EQ(SvcFindTaggedItemInList(&list, &ids[i], &found), 0u);
    EXPECT_EQ(found, items[i]) << "id " << i;
  }
  // Differs from each listed id in exactly one word, so it too would match if a word were skipped.
  _tagGuid missing = Id(0, 0, 0, 0);
  // Starts as a valid pointer to prove that a failed search sets the result to null.
  _tagSYSTAGITEM* found = items[0];
  EXPECT_EQ(SvcFindTaggedItemInLockedList(&list, &missing, &found), SVC_NOT_FOUND_IN_LIST);
  EXPECT_EQ(found, nullptr);
  // A null result pointer is allowed, which turns the search into a plain test for presence.
  EXPECT_EQ(SvcFindTaggedItemInList(&list, &ids[3], nullptr), 0u);

  uint32_t live = LiveBlocks();
  EXPECT_EQ(SvcRemoveTaggedItemFromList(&list, &ids[1]), 0u);
  EXPECT_EQ(LiveBlocks(), live - 1);
  EXPECT_EQ(SvcFindTaggedItemInList(&list, &ids[1], nullptr), SVC_NOT_FOUND_IN_LIST);
  EXPECT_EQ(SvcRemoveTaggedItemFromLockedList(&list, &missing), 0u);  // not listed: 0
  EXPECT_EQ(SvcRemoveTaggedItemFromList(&list, &ids[1]), 0u);
  EXPECT_EQ(LiveBlocks(), live - 1);
  // Four items were added and one was removed; the repeated removal and the unknown id release no
  // handle.
  if (list.handleType) EXPECT_EQ(HandlesOfItemType(), 3u);
  uint32_t count = 0;
  SvcGetNumberOfTaggedItemsInList(&list, &count);
  EXPECT_EQ(count, 3u);
}

TEST_P(TaggedItemsTest, ReleaseFreesEveryItemAndKeepsTheList) {
  for (uint32_t i = 1; i <= 3; ++i) {
    _tagGuid id = Id(0x1001, i, i, i);
    _tagSYSTAGITEM* item = nullptr;
    ASSERT_EQ(SvcAddTaggedItemToList(&list, &id, &item), 0u);
  }
  EXPECT_EQ(SvcReleaseTaggedList(&list), 0u);
  EXPECT_EQ(list.list.first, nullptr);
  EXPECT_EQ(list.list.last, nullptr);
  // The items are gone but the list's own lock, where it has one, is still counted, so the number
  // returns to lists and not to blocks.
  EXPECT_EQ(LiveBlocks(), lists);
  EXPECT_EQ(HandlesOfItemType(), 0u);
  _tagGuid id = Id(0x1001, 9, 9, 9);
  _tagSYSTAGITEM* item = nullptr;
  EXPECT_EQ(SvcAddTaggedItemToList(&list, &id, &item), 0u);  // still usable
  EXPECT_EQ(SvcReleaseTaggedLockedList(&list), 0u);
}

TEST_P(TaggedItemsTest, InsertPlacesAnItemAfterAnother) {
  _tagGuid a = Id(1, 1, 1, 1), b = Id(2, 2, 2, 2);
  _tagSYSTAGITEM* first = nullptr;
  _tagSYSTAGITEM* second = nullptr;
  ASSERT_EQ(SvcAddTaggedItemToList(&list, &a, &first), 0u);
  ASSERT_EQ(SvcAddTaggedItemToList(&list, &b, &second), 0u);
  // Unlinks the item without freeing it, so the same pointer can be inserted again.
  SvcRemoveItemFromList(&list.list, reinterpret_cast<_tagSYSITEM*>(second));
  // With null as the item to insert after, the new one goes to the front and the order becomes
  // second, first. The later call names first and gives first, second.
  EXPECT_EQ(SvcInsertTaggedItemInList(&list, nullptr, second), 0u);
  EXPECT_EQ(list.list.first, reinterpret_cast<_tagSYSITEM*>(second));
  SvcRemoveItemFromList(&list.list, reinterpret_cast<_tagSYSITEM*>(second));
  EXPECT_EQ(SvcInsertTaggedItemInLockedList(&list, first, second), 0u);
  EXPECT_EQ(list.list.last, reinterpret_cast<_tagSYSITEM*>(second));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TaggedItemsTest,
                         ::testing::Values(0u, 1u, kItemType, kItemType | 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           // Builds a readable suffix for each parameter, such as
                           // "HandleItemsOwnLock" for 0x10011. The four names must differ, because
                           // the framework requires unique test names.
                           std::string name = info.param & ~1u ? "HandleItems" : "TrackedItems";
                           return name + (info.param & 1 ? "OwnLock" : "NoLock");
                         });

TEST_F(TaggedListTest, ItemSizeZeroGives12) {
  _tagSYSTAGLIST list;
  ASSERT_EQ(SvcInitializeTaggedList(SVC_LIST_UNLOCKED, 0, &list), 0u);
  _tagGuid id = Id(1, 2, 3, 4);
  _tagSYSTAGITEM* item = nullptr;
  // A size of 0 is accepted when the list is set up and refused only here, when an item is to be
  // added, before anything is allocated.
  EXPECT_EQ(SvcAddTaggedItemToList(&list, &id, &item), 12u);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_EQ(SvcDeinitializeTaggedList(&list), 0u);
}

TEST_F(TaggedListTest, SmallItemSizeStillHoldsTheTagFields) {
  _tagSYSTAGLIST list;
  ASSERT_EQ(SvcInitializeTaggedList(SVC_LIST_UNLOCKED, 36, &list), 0u);  // no error
  // The list keeps the size it was given, but the block made for an item is at least as large as
  // the tag structure, so writing the handle field stays inside it.
  EXPECT_EQ(list.itemSize, 36u);
  _tagGuid id = Id(1, 2, 3, 4);
  _tagSYSTAGITEM* item = nullptr;
  ASSERT_EQ(SvcAddTaggedItemToList(&list, &id, &item), 0u);
  uint32_t size = 0;
  SvcGetMemorySize(item, &size);
  EXPECT_GE(size, sizeof(_tagSYSTAGITEM));
  EXPECT_EQ(item->handle, 0u);
  EXPECT_EQ(SvcDeinitializeTaggedList(&list), 0u);
}

TEST_F(TaggedListTest, RefusedItemAllocationIsReported) {
  _tagSYSTAGLIST list;
  // Set up with an ordinary size first; the impossible one is then put directly into the field, so
  // that the failure comes from the allocation in the add call.
  ASSERT_EQ(SvcInitializeTaggedListEx(SVC_LIST_UNLOCKED, kItemType, 0x100000, &list), 0u);
  _tagGuid id = Id(1, 2, 3, 4);
  _tagSYSTAGITEM* item = nullptr;
  // A handle data block larger than memory can be: the allocation fails and
  // nothing is listed or left allocated.
  list.itemSize = 0xFFFFFFFF;
  EXPECT_EQ(SvcAddTaggedItemToList(&list, &id, &item), SVC_OUT_OF_MEMORY);
  EXPECT_EQ(list.list.first, nullptr);
  EXPECT_EQ(HandlesOfItemType(), 0u);
  EXPECT_EQ(SvcDeinitializeTaggedList(&list), 0u);
}

}  // namespace
