/*
 * Tests an intrusive doubly linked list, where the links sit inside the caller's own nodes and the
 * list record holds only the two ends. The fixture brings up the memory list, then the handle
 * tables, then an unlocked list, and takes them down in reverse. Order checks go through one
 * helper that walks the chain forward and compares the backward links and the end pointer on the
 * way, so they test structure as well as content. Tests of the locked kind set up a second list,
 * and the last one lets several threads write to it at once.
 */
#include "sup/core/list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// The link has to stay the first member: Values casts an item pointer straight back to Node, which
// works only while both have the same address.
struct Node {
  _tagSYSITEM link;
  int value;
};

_tagSYSITEM* I(Node& n) { return &n.link; }

// The values front to back; fails the test when the backward links, first
// or last disagree with the forward walk.
std::vector<int> Values(const _tagSYSLIST& list) {
  std::vector<int> forward;
  const _tagSYSITEM* prev = nullptr;
  for (const _tagSYSITEM* item = list.first; item; item = item->next) {
    // prev trails one item behind, so the first item is expected to have a null back link.
    EXPECT_EQ(item->prev, prev) << "item " << reinterpret_cast<const Node*>(item)->value;
    forward.push_back(reinterpret_cast<const Node*>(item)->value);
    prev = item;
  }
  // On an empty list the loop does not run and prev is still null, so last has to be null as well.
  EXPECT_EQ(list.last, prev);
  return forward;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    // A node's value is its index, so nodes[3] shows up as 3 in the vectors the tests compare.
    for (int i = 0; i < 5; ++i) nodes[i] = Node{{nullptr, nullptr}, i};
    ASSERT_EQ(SvcInitializeList(SVC_LIST_UNLOCKED, &list), 0u);
  }
  void TearDown() override {
    // The list is deinitialised, not released: the nodes are members of the fixture and not heap
    // blocks, so the items must not be freed.
    SvcDeinitializeList(&list);
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  _tagSYSLIST list;
  Node nodes[5];
};

TEST_F(ListTest, AddAndInsertKeepFirstAndLastExact) {
  Node* n = nodes;
  EXPECT_EQ(SvcAddItemToEndOfList(&list, I(n[1])), 0u);  // empty list: first and last
  EXPECT_EQ(Values(list), (std::vector<int>{1}));
  EXPECT_EQ(SvcAddItemToStartOfList(&list, I(n[0])), 0u);
  // The second argument is the anchor and the third the new item. Putting 3 behind 1 moves last
  // and leaves the place that 2 takes in the next insert.
  EXPECT_EQ(SvcInsertItemInList(&list, I(n[1]), I(n[3])), 0u);  // after the last
  EXPECT_EQ(list.last, I(n[3]));
  EXPECT_EQ(SvcInsertBeforeItemInList(&list, I(n[3]), I(n[2])), 0u);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(SvcInsertItemInList(&list, nullptr, I(n[4])), 0u);  // null "after": at the start
  EXPECT_EQ(Values(list), (std::vector<int>{4, 0, 1, 2, 3}));
  uint32_t count = 0;
  EXPECT_EQ(SvcGetNumberOfItemsInList(&list, &count), 0u);
  EXPECT_EQ(count, 5u);
}

TEST_F(ListTest, InsertBeforeFirstOrNullPutsItemFirst) {
  Node* n = nodes;
  SvcAddItemToEndOfList(&list, I(n[0]));
  EXPECT_EQ(SvcInsertBeforeItemInList(&list, I(n[0]), I(n[1])), 0u);
  // A null anchor means the front here too: 1 already went before 0, so 2 in front of both gives
  // 2, 1, 0.
  EXPECT_EQ(SvcInsertBeforeItemInLockedList(&list, nullptr, I(n[2])), 0u);
  EXPECT_EQ(Values(list), (std::vector<int>{2, 1, 0}));
}

TEST_F(ListTest, RemoveMovesEndsToNeighbours) {
  // The rows remove the first, the last and a middle item, because each case rewires different
  // pointers: first, last, or only the two neighbours.
  struct Row {
    int removed;
    std::vector<int> left;
  } rows[] = {{0, {1, 2, 3, 4}}, {4, {0, 1, 2, 3}}, {2, {0, 1, 3, 4}}};
  for (const Row& row : rows) {
    // Empties what the row before left behind, so that the same five nodes can be appended again.
    SvcClearList(&list);
    for (Node& n : nodes) SvcAddItemToEndOfList(&list, I(n));
    EXPECT_EQ(SvcRemoveItemFromList(&list, I(nodes[row.removed])), 0u);
    EXPECT_EQ(Values(list), row.left) << "removed " << row.removed;
    EXPECT_EQ(nodes[row.removed].link.next, nullptr);
    EXPECT_EQ(nodes[row.removed].link.prev, nullptr);
  }
  // A sole item is both first and last, so removing it has to null both ends.
  SvcClearList(&list);
  SvcAddItemToEndOfList(&list, I(nodes[0]));
  EXPECT_EQ(SvcRemoveItemFromLockedList(&list, I(nodes[0])), 0u);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
}

TEST_F(ListTest, RemovingAnItemTwiceLeavesTheListIntact) {
  for (Node& n : nodes) SvcAddItemToEndOfList(&list, I(n));
  for (int removed : {0, 4, 2}) {
    ASSERT_EQ(SvcRemoveItemFromList(&list, I(nodes[removed])), 0u);
    // A removed node has null links, just like the sole item of a list. The second call must not
    // mistake it for one, since that would null first and last while other items are still
    // chained.
    EXPECT_EQ(SvcRemoveItemFromList(&list, I(nodes[removed])), SVC_NOT_FOUND_IN_LIST);
  }
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
}

TEST_F(ListTest, GetItemTakesFromTheFrontUntilEmpty) {
  SvcAddItemToEndOfList(&list, I(nodes[0]));
  SvcAddItemToEndOfList(&list, I(nodes[1]));
  _tagSYSITEM* item = nullptr;
  EXPECT_EQ(SvcGetItemFromList(&list, &item), 0u);
  EXPECT_EQ(item, I(nodes[0]));
  EXPECT_EQ(SvcGetItemFromLockedList(&list, &item), 0u);
  EXPECT_EQ(item, I(nodes[1]));
  EXPECT_EQ(item->next, nullptr);
  // An empty list also overwrites the out pointer, so the item from the previous call does not
  // linger in it.
  EXPECT_EQ(SvcGetItemFromList(&list, &item), SVC_NOT_FOUND_IN_LIST);
  EXPECT_EQ(item, nullptr);
  // Starts at 9 so that a count left unwritten would show.
  uint32_t count = 9;
  EXPECT_EQ(SvcGetNumberOfItemsInLockedList(&list, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(ListTest, DeinitializeKeepsItemsReleaseFreesThem) {
  _tagSYSGLB* g = SvcGetGlobalDataEx();
  // Taken after the fixture's own setup, so the three blocks below are the only expected
  // difference.
  uint32_t live = g->memoryLiveCount;
  void* blocks[3];
  for (void*& b : blocks) {
    ASSERT_EQ(SvcAllocateMemory(sizeof(Node), 0, "Sup: Test Node", &b), 0u);
    SvcAddItemToEndOfList(&list, static_cast<_tagSYSITEM*>(b));
  }
  EXPECT_EQ(SvcDeinitializeList(&list), 0u);
  EXPECT_EQ(list.first, nullptr);
  // Deinitialising lets go of the chain, yet the three blocks stay allocated and remain the
  // caller's to free.
  EXPECT_EQ(g->memoryLiveCount, live + 3);

  ASSERT_EQ(SvcInitializeList(SVC_LIST_UNLOCKED, &list), 0u);
  for (void* b : blocks) SvcAddItemToEndOfList(&list, static_cast<_tagSYSITEM*>(b));
  // This call frees the blocks themselves, so the pointers in blocks are dangling from here on.
  EXPECT_EQ(SvcReleaseList(&list), 0u);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(g->memoryLiveCount, live);
}

TEST_F(ListTest, OwnLockIsAPinnedSemaphoreReleasedAtDeinitialize) {
  uint32_t before = 0, during = 0, after = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &before);
  _tagSYSLIST locked;
  ASSERT_EQ(SvcInitializeList(SVC_LIST_LOCKED, &locked), 0u);
  EXPECT_EQ(locked.kind, 1u);
  // The upper 32 bits of a handle carry its resource type.
  EXPECT_EQ(static_cast<uint32_t>(locked.lockHandle >> 32), HANDLE_TYPE_SEM);
  ASSERT_NE(locked.lock, nullptr);
  SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &during);
  EXPECT_EQ(during, before + 1);
  uint32_t pins = 0;
  EXPECT_EQ(SvcGetResourceReferenceCount(HANDLE_TYPE_SEM, locked.lockHandle, &pins), 0u);
  // The list itself holds this one reference for as long as it is initialised.
  EXPECT_EQ(pins, 1u);
  _tagSYSHINFO info;
  ASSERT_EQ(SvcGetResourceInfo(HANDLE_TYPE_SEM, locked.lockHandle, &info), 0u);
  EXPECT_STREQ(info.description, "Sup: List Semaphore");

  // The lock is recursive: its holder may use the locking forms.
  ASSERT_EQ(SvcLockList(&locked), 0u);
  // This form takes the lock again on the same thread; with a lock that was not recursive it would
  // wait for itself.
  EXPECT_EQ(SvcAddItemToEndOfList(&locked, I(nodes[0])), 0u);
  EXPECT_EQ(SvcUnlockList(&locked), 0u);

  EXPECT_EQ(SvcDeinitializeList(&locked), 0u);
  EXPECT_EQ(locked.kind, 0u);
  EXPECT_EQ(locked.lockHandle, 0u);
  EXPECT_EQ(locked.first, nullptr);
  SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &after);
  EXPECT_EQ(after, before);
}

TEST_F(ListTest, KindZeroLockIsANoOp) {
  EXPECT_EQ(SvcLockList(&list), 0u);
  EXPECT_EQ(SvcUnlockList(&list), 0u);
  EXPECT_EQ(list.lockHandle, 0u);
}

TEST_F(ListTest, LockedListSerialisesConcurrentWriters) {
  _tagSYSLIST locked;
  ASSERT_EQ(SvcInitializeList(SVC_LIST_LOCKED, &locked), 0u);
  const int kThreads = 4, kItems = 500;
  // Sized once and not grown afterwards, because the list keeps pointers into this storage.
  std::vector<Node> pool(kThreads * kItems);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        // Each thread has its own slice, for example 1000 to 1499 for thread 2, so the list is all
        // that they write in common.
        Node& n = pool[t * kItems + i];
        n.value = t * kItems + i;
        if (i % 2)
          SvcAddItemToEndOfList(&locked, I(n));
        else
          SvcAddItemToStartOfList(&locked, I(n));
        // A thread takes out only the item it has just added, so the removal finds it whatever the
        // other threads do in between.
        if (i % 5 == 0) SvcRemoveItemFromList(&locked, I(n));
      }
    });
  for (std::thread& t : threads) t.join();
  uint32_t count = 0;
  EXPECT_EQ(SvcGetNumberOfItemsInList(&locked, &count), 0u);
  // Of 500 items per thread, the 100 whose i is a multiple of 5 are removed again, which leaves 4
  // * 400 = 1600.
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * (kItems - kItems / 5)));
  EXPECT_EQ(Values(locked).size(), count);
  EXPECT_EQ(SvcDeinitializeList(&locked), 0u);
}

}  // namespace
