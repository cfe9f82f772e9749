// The bounded queue: blocking takers and who wakes them, the end of data,
// abort with and without a stored error, the shutdown event, the list
// operations, and the memory bound of the heap-buffer queue.
#include "sup++/thread/y_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/thread/events.h"

namespace {

using runtime_fixture::WaitUntil;
// Entries are shared pointers, so the queue and a test can hold the same object. Comparing two
// entries compares identity, while the tests dereference them to compare values; an empty Entry
// stands for none.
typedef std::shared_ptr<int> Entry;
typedef TQ::YQueue<Entry> Queue;
typedef std::shared_ptr<TQ::YHeapPtr<unsigned char>> Buffer;
typedef TQ::YHeapPtrQueue<Buffer> BufferQueue;

// Limit for waiting on another thread, reached only when a wake is missed.
const auto kBound = std::chrono::seconds(10);

Entry Make(int value) { return std::make_shared<int>(value); }
Buffer MakeBuffer(uint32_t size) {
  return std::make_shared<TQ::YHeapPtr<unsigned char>>(size, "Sup++: test buffer");
}
// The predicate compares the number behind the pointer and dereferences without a check, so it
// fits only lists without null entries.
Queue::Predicate Is(int value) {
  return [value](const Entry& e) { return *e == value; };
}

// Every test starts and ends the library itself, which matters for the test that raises the system
// shutdown: the next one begins with a newly started library.
class YQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_queue_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override { ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK); }
  void TearDown() override { SvcDeinitialize(kFlags); }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

// The status a blocked taker ended with, or 0 when it got an entry.
uint32_t CodeOf(std::future<uint32_t>& taker) {
  // ASSERT_EQ cannot be used in a function that returns a value. After a timeout the failure is
  // recorded, but get() still blocks until the taker ends.
  EXPECT_EQ(taker.wait_for(kBound), std::future_status::ready);
  return taker.get();
}

// The queue is captured by reference and must outlive the task. Tests declare the future after the
// queue, so it is destroyed first, and the destructor of a future from std::async waits for the
// task.
std::future<uint32_t> TakeUsedAsync(Queue& queue) {
  return std::async(std::launch::async, [&queue]() -> uint32_t {
    try {
      queue.GetUsedEntry(true);
      return 0;
    } catch (const TQ::YError& error) {
      // The error is turned into its code inside the task, so a test can compare plain numbers: 0
      // for an entry, 66 for an abort, 67 for the end of data.
      return error.GetCcode();
    }
  });
}

TEST_F(YQueueTest, SixteenthFreeEntryWaitsUntilOneIsPutBack) {
  Queue queue;
  for (int i = 0; i < 15; ++i) queue.PutFreeEntry(Make(i), false);
  std::vector<Entry> taken;
  for (int i = 0; i < 15; ++i) taken.push_back(queue.GetFreeEntry(true));
  // Entries put with false are appended and taken from the front, so the first one out is the
  // first one in.
  EXPECT_EQ(*taken.front(), 0);

  auto sixteenth = std::async(std::launch::async, [&queue]() { return queue.GetFreeEntry(true); });
  // The wait count shows that the taker is really blocked. Without this step the entry could be
  // put back before the taker arrives, and no wake would be tested.
  ASSERT_TRUE(WaitUntil([&] { return queue.GetFreeWaitCount() == 1; }));
  EXPECT_EQ(sixteenth.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  queue.PutFreeEntry(taken[7], true);
  ASSERT_EQ(sixteenth.wait_for(kBound), std::future_status::ready);
  // The list was empty, so the sixteenth taker must receive the very object just put back,
  // compared by identity.
  EXPECT_EQ(sixteenth.get(), taken[7]);
  EXPECT_EQ(queue.GetFreeWaitCount(), 0u);
}

TEST_F(YQueueTest, BlockedTakerGetsAnEntryPutWhileTheProducerHoldsTheLock) {
  TQ::YMutex mutex;
  Queue queue(&mutex);
  auto taker = TakeUsedAsync(queue);
  // The taker must be waiting before the lock is taken below, or it would block on the mutex and
  // not on the queue.
  ASSERT_TRUE(WaitUntil([&] { return queue.GetUsedWaitCount() == 1; }));
  {
    // Nested levels of the caller are given up while SetComplete waits.
    TQ::YMutex::YLock outer = mutex.Lock();
    TQ::YMutex::YLock inner = mutex.Lock();
    queue.PutUsedEntry(Make(1), false);
    // The taker needs the shared mutex to fetch its entry. If SetComplete waited while keeping the
    // two levels held here, neither thread could go on.
    queue.SetComplete(true, true);
  }
  // The queue is complete by now, but the entry was put before that: the taker gets it and not the
  // end of data.
  EXPECT_EQ(CodeOf(taker), 0u);
}

TEST_F(YQueueTest, CompleteQueueDrainsThenEndsWith67) {
  Queue queue;
  for (int i = 1; i <= 3; ++i) queue.PutUsedEntry(Make(i), false);
  // Completing a queue does not discard what it holds. The three entries still come out in order,
  // and only the empty queue raises 67.
  queue.SetComplete(true, false);
  EXPECT_TRUE(queue.IsComplete());
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(*queue.GetUsedEntry(true), i);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(true); }).GetCcode(), 67u);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(Is(1), false, true); }).GetCcode(), 67u);

  // A taker blocked before the end learns it too.
  queue.SetComplete(false, false);
  // The queue was reopened just before, so this taker blocks instead of failing at once with 67.
  auto taker = TakeUsedAsync(queue);
  ASSERT_TRUE(WaitUntil([&] { return queue.GetUsedWaitCount() == 1; }));
  queue.SetComplete(true, false);
  EXPECT_EQ(CodeOf(taker), 67u);
}

TEST_F(YQueueTest, AnErrorAbortOutranksTheEndOfACompleteEmptyQueue) {
  // An error with a code of its own, 99, can be told apart from the queue's codes 66 and 67.
  const TQ::YError failure(SUP_EXC, 99, TQ::YERROR_KIND_STATUS, 1, "test", "test", nullptr);
  Queue queue;
  queue.SetComplete(true, false);
  queue.Abort(failure);
  auto any = [](const Entry&) { return true; };
  // Every taker: the failure, not the end of data.
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(true); }).GetCcode(), 99u);
  // The suffix matters: 0u selects the overload that takes a position, not the one that takes a
  // bool.
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(0u); }).GetCcode(), 99u);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntryRef(); }).GetCcode(), 99u);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(any, false, false); }).GetCcode(), 99u);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntriesIf(any, true, false); }).GetCcode(), 99u);

  // Aborted without an error, complete and empty is still the end.
  queue.SetAborted(false);
  // Clearing the abort also drops the stored error, so this second abort has none. The order of
  // precedence is then visible: a stored error first, then 67 for a complete and empty queue, and
  // 66 only when neither applies.
  queue.SetAborted(true);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(true); }).GetCcode(), 67u);
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(any, false, false); }).GetCcode(), 67u);
}

TEST_F(YQueueTest, WaitsForEveryEntryToComeHomeOrForTheAbort) {
  Queue queue;
  for (int i = 0; i < 3; ++i) queue.PutFreeEntry(Make(i), false);
  // All three entries are in the free list, so this returns without waiting.
  queue.WaitForFreeCount(3);
  Entry a = queue.GetFreeEntry(true), b = queue.GetFreeEntry(true);
  auto home = std::async(std::launch::async, [&queue] { queue.WaitForFreeCount(3); });
  ASSERT_TRUE(WaitUntil([&] { return queue.GetFreeWaitCount() == 1; }));
  // One entry was left, so this makes two of the three. The waiter is woken but has to check the
  // count again and go on waiting; a wake alone must not end WaitForFreeCount.
  queue.PutFreeEntry(a, true);
  ASSERT_TRUE(WaitUntil([&] { return queue.GetFreeWaitCount() == 1; }));
  EXPECT_EQ(home.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  queue.PutFreeEntry(b, true);
  EXPECT_EQ(home.wait_for(kBound), std::future_status::ready);

  // The returned entry is dropped at once and can never come back. The count stays at 2, so only
  // the abort can end the next wait.
  queue.GetFreeEntry(true);
  auto aborted = std::async(std::launch::async, [&queue]() -> uint32_t {
    try {
      queue.WaitForFreeCount(3);
      return 0;
    } catch (const TQ::YError& error) {
      return error.GetCcode();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return queue.GetFreeWaitCount() == 1; }));
  queue.Abort(TQ::YError(SUP_EXC, 99, TQ::YERROR_KIND_STATUS, 1, "test", "test", nullptr));
  EXPECT_EQ(CodeOf(aborted), 99u);
}

TEST_F(YQueueTest, AWaiterCountedUnderTheLockMissesNoWake) {
  TQ::YMutex mutex;
  Queue queue(&mutex);
  std::promise<void> counted;
  auto waiter = std::async(std::launch::async, [&] {
    TQ::YMutex::YLock lock = mutex.Lock();
    // The promise is fulfilled while the lock is still held, so the test thread may run on before
    // the waiter is counted; that is why it also polls the wait count.
    counted.set_value();
    // Counted before the lock goes: the wake below cannot fall between.
    queue.WaitForUsed(lock, 60000);
    return queue.GetUsedCount();
  });
  counted.get_future().wait();
  ASSERT_TRUE(WaitUntil([&] { return queue.GetUsedWaitCount() == 1; }));
  queue.WakeWaiters();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  // The wait ended with no entry in the queue. A caller of WaitForUsed must therefore check the
  // state again and cannot take a wake as proof of an entry.
  EXPECT_EQ(waiter.get(), 0u);
}

TEST_F(YQueueTest, GetUsedEntriesIfStopsAtTheEndOnlyAfterCollecting) {
  Queue queue;
  queue.SetComplete(true, false);
  auto any = [](const Entry&) { return true; };
  // Nothing was collected and nothing can follow, so the end of data is raised instead of an empty
  // list being returned.
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntriesIf(any, true, true); }).GetCcode(), 67u);

  queue.PutUsedEntry(Make(1), false);
  queue.PutUsedEntry(Make(2), false);
  // The same end is reached after two entries were collected. Raising 67 now would lose them, so
  // they are returned and the end is left for the next call.
  EXPECT_EQ(queue.GetUsedEntriesIf(any, true, true).size(), 2u);

  // Open queue: the first call may wait, the later ones stop at an empty list.
  queue.SetComplete(false, false);
  queue.PutUsedEntry(Make(3), false);
  Queue::List some = queue.GetUsedEntriesIf(any, true, true);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(*some.front(), 3);
}

TEST_F(YQueueTest, AbortWithErrorReachesBlockedTakerAndClears) {
  Queue queue;
  auto taker = TakeUsedAsync(queue);
  ASSERT_TRUE(WaitUntil([&] { return queue.GetUsedWaitCount() == 1; }));
  queue.Abort(TQ::YError(SUP_EXC, 99, TQ::YERROR_KIND_STATUS, 1, "test", "test", nullptr));
  EXPECT_EQ(CodeOf(taker), 99u);
  // With a stored error, IsAborted does not return true but raises that error, so callers must be
  // ready for an exception from it.
  EXPECT_EQ(Thrown([&] { queue.IsAborted(); }).GetCcode(), 99u);
  EXPECT_EQ(Thrown([&] { queue.GetFreeEntry(true); }).GetCcode(), 99u);

  queue.SetAborted(false);
  // Passes by not throwing: clearing the abort has removed the stored error too.
  queue.CheckError();
  EXPECT_FALSE(queue.IsAborted());
  queue.PutUsedEntry(Make(5), false);
  EXPECT_EQ(*queue.GetUsedEntry(true), 5);
}

TEST_F(YQueueTest, AbortWithoutErrorRaises66AndDrainLoopsReachIt) {
  Queue queue;
  queue.PutFreeEntry(Make(1), false);
  queue.PutUsedEntry(Make(2), false);
  queue.SetAborted(true);
  EXPECT_TRUE(queue.IsAborted());
  // Entries present do not help a taker of an aborted queue.
  EXPECT_EQ(Thrown([&] { queue.GetFreeEntry(true); }).GetCcode(), 66u);
  // Entry 2 is in the list and matches, but the abort is checked first.
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntry(Is(2), true, false); }).GetCcode(), 66u);
  // The pop methods still work on an aborted queue, which allows its entries to be removed; the
  // two calls empty both lists.
  queue.PopUsedEntry(true);
  queue.PopFreeEntry(true);
  // Both lists are empty, yet the answer is true because of the abort. A loop that runs while
  // there is an entry thus goes on to its next taker, which raises 66, instead of ending as if all
  // data had been handled.
  EXPECT_TRUE(queue.HasUsedEntry());
  EXPECT_TRUE(queue.HasFreeEntry());
  EXPECT_EQ(Thrown([&] { queue.GetUsedEntries(); }).GetCcode(), 66u);
  EXPECT_EQ(Thrown([&] { queue.GetFreeEntries(); }).GetCcode(), 66u);
}

TEST_F(YQueueTest, ShutdownEventAbortsEveryQueue) {
  Queue first;
  Queue second;
  auto a = TakeUsedAsync(first);
  auto b = TakeUsedAsync(second);
  // Both takers must be blocked before the shutdown, so that the test covers waking them and not
  // just refusing new ones.
  ASSERT_TRUE(WaitUntil([&] { return first.GetUsedWaitCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return second.GetUsedWaitCount() == 1; }));
  ASSERT_EQ(SvcSystemShutdown(), SVC_OK);
  EXPECT_EQ(CodeOf(a), 66u);
  EXPECT_EQ(CodeOf(b), 66u);
  // The shutdown stores no error, so here IsAborted returns true instead of throwing.
  EXPECT_TRUE(first.IsAborted());
}

TEST_F(YQueueTest, FlushClearAndResetChangeStateAsDocumented) {
  Queue queue;
  Entry a = Make(1), b = Make(2), c = Make(3);
  queue.PutFreeEntry(a, false);
  queue.PutUsedEntry(b, false);
  queue.PutUsedEntry(c, false);
  queue.Flush();
  EXPECT_TRUE(queue.IsAborted());
  EXPECT_EQ(queue.GetUsedCount(), 0u);
  // Flush moves the used entries to the free list instead of dropping them; c, the last one moved,
  // is the first to come out.
  EXPECT_EQ(queue.PopFreeEntry(false), c);

  queue.SetComplete(true, false);
  // Reset takes back both the abort and the completion and empties both lists, including a and b,
  // which were still free. The queue can then be used again, as the next put and get show.
  queue.Reset();
  EXPECT_FALSE(queue.IsAborted());
  EXPECT_FALSE(queue.IsComplete());
  EXPECT_EQ(queue.GetTotalCount(), 0u);
  queue.PutUsedEntry(a, false);
  EXPECT_EQ(queue.GetUsedEntry(true), a);

  queue.PutFreeEntry(b, false);
  // Clear also empties both lists but leaves the queue aborted, unlike Reset.
  queue.Clear();
  EXPECT_TRUE(queue.IsAborted());
  EXPECT_EQ(queue.GetTotalCount(), 0u);
}

TEST_F(YQueueTest, TakersByPredicateAndPosition) {
  Queue queue;
  for (int i = 1; i <= 3; ++i) queue.PutFreeEntry(Make(i), false);
  // No match: the last entry without mustMatch, nothing with it.
  EXPECT_EQ(*queue.GetFreeEntry(Is(9), false, false), 3);
  EXPECT_EQ(queue.GetFreeEntry(Is(9), true, false), nullptr);
  EXPECT_EQ(*queue.GetFreeEntry(Is(1), true, false), 1);
  // The fallback took 3, the failed match took nothing and the last call took 1, so only 2 is
  // left.
  EXPECT_EQ(queue.GetFreeCount(), 1u);

  for (int i = 1; i <= 3; ++i) queue.PutUsedEntry(Make(i), false);
  // A position past the end is clamped to the last entry, so 7 yields entry 3. Position 1 of the
  // remaining 1, 2 then yields 2.
  EXPECT_EQ(*queue.GetUsedEntry(7u), 3);
  EXPECT_EQ(*queue.GetUsedEntry(1u), 2);
  // GetUsedEntryRef only looks at the front entry: the count below is still 1.
  EXPECT_EQ(*queue.GetUsedEntryRef(), 1);
  EXPECT_EQ(queue.GetUsedCount(), 1u);

  queue.InsertUsedEntryBefore(Make(0), Is(1));
  // No entry matches 9, so the new one goes to the end, giving 0, 1, 5.
  queue.InsertUsedEntryBefore(Make(5), Is(9));
  Queue::List used = queue.GetUsedEntries();
  std::vector<int> values;
  for (const Entry& e : used) values.push_back(*e);
  EXPECT_EQ(values, (std::vector<int>{0, 1, 5}));
  // GetUsedEntries has taken the whole list, and popping from an empty one gives null instead of
  // an error or a wait.
  EXPECT_EQ(queue.PopUsedEntry(true), nullptr);
}

TEST_F(YQueueTest, MovesFindsAndCounts) {
  Queue queue;
  Entry a = Make(1), b = Make(2), c = Make(3);
  queue.PutUsedEntries({a, b, c}, false);
  EXPECT_EQ(queue.FindUsedEntry(c), 2);
  EXPECT_EQ(queue.FindUsedEntry(Make(3)), -1);  // identity, not value
  // The second argument is where the search stops. Entry 2 lies before c and is found; with b as
  // the stop the search ends before testing b itself; an empty Entry stops nowhere, so the whole
  // list is searched.
  EXPECT_TRUE(queue.FindUsedEntryIf(Is(2), c));
  EXPECT_FALSE(queue.FindUsedEntryIf(Is(2), b));
  EXPECT_TRUE(queue.FindUsedEntryIf(Is(3), Entry()));

  // The new object has the same value as a but another identity, so it is not found, and the move
  // fails with 36.
  TQ::YError missing = Thrown([&] { queue.MoveUsedEntryToFree(Make(1)); });
  EXPECT_EQ(missing.GetCcode(), 36u);
  queue.MoveUsedEntryToFree(b);
  EXPECT_TRUE(queue.IsInFreeList(b));
  EXPECT_FALSE(queue.IsInUsedList(b));

  queue.PutFreeEntry(Make(7), false);
  uint32_t percent = 0, used = 0, total = 0;
  queue.GetUsedPercent(percent, used, total);
  // Used are a and c, free are b and 7: 2 of 4 is 50 percent. Moving c below leaves 1 of 4, which
  // is 25.
  EXPECT_EQ(percent, 50u);
  EXPECT_TRUE(queue.MoveUsedEntryToFreeIf(Is(3)));
  // Entry 3 is already in the free list, so no used entry matches any more.
  EXPECT_FALSE(queue.MoveUsedEntryToFreeIf(Is(3)));
  queue.GetUsedPercent(percent, used, total);
  EXPECT_EQ(percent, 25u);

  Queue fresh;
  fresh.PutUsedEntries({a, b, c}, false);
  fresh.MoveAllUsedEntriesToFree();
  EXPECT_EQ(fresh.GetUsedCount(), 0u);
  Queue::List order = fresh.GetFreeEntries();
  std::vector<Entry> free(order.begin(), order.end());
  // The used entries a, b, c end up in the free list in reverse order, so the one used last is the
  // first to be taken again.
  EXPECT_EQ(free, (std::vector<Entry>{c, b, a}));
}

TEST_F(YQueueTest, UsedPercentTruncatesAndIsZeroWhenEmpty) {
  Queue queue;
  // The starting values of 7 show that all three results are written even for an empty queue,
  // where the percentage must be 0 and not a division by zero.
  uint32_t percent = 7, used = 7, total = 7;
  queue.GetUsedPercent(percent, used, total);
  EXPECT_EQ(percent, 0u);
  EXPECT_EQ(total, 0u);
  queue.PutUsedEntry(Make(1), false);
  queue.PutFreeEntries({Make(2), Make(3)}, false);
  queue.GetUsedPercent(percent, used, total);
  // 1 of 3 is 33.3 percent, cut to 33.
  EXPECT_EQ(percent, 33u);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(total, 3u);
}

TEST_F(YQueueTest, HeapQueueShrinksFreeEntryOverTheLimit) {
  BufferQueue queue(100);
  queue.PutFreeEntry(MakeBuffer(96), false);
  Buffer small = MakeBuffer(16);
  queue.PutFreeEntry(small, false);
  EXPECT_EQ(small->Size(true), 4u);  // 96 + 16 exceeds 100 by 12

  EXPECT_EQ(queue.GetAccountedSize(false), queue.GetAccountedSize(true));
  queue.PopFreeEntry(true);
  queue.PopFreeEntry(true);
  // What is subtracted must be the size after shrinking: 96 + 4 goes in and comes out again.
  // Subtracting the original 16 would take the sum below zero.
  EXPECT_EQ(queue.GetAccountedSize(false), 0u);
}

TEST_F(YQueueTest, HeapQueueAdmitsOversizedEntryIntoEmptyUsedList) {
  BufferQueue queue(100);
  Buffer big = MakeBuffer(200);
  // 200 is over the limit of 100, but the used list is empty, so no consumer could ever make room
  // and waiting would never end. The entry is let in at its full size, and the accounted size may
  // exceed the limit.
  queue.PutUsedEntry(big, false);
  EXPECT_EQ(queue.GetUsedCount(), 1u);
  EXPECT_EQ(big->Size(true), 200u);
  EXPECT_EQ(queue.GetAccountedSize(false), 200u);
  EXPECT_EQ(queue.GetUsedEntry(true), big);
  EXPECT_EQ(queue.GetAccountedSize(false), 0u);
}

TEST_F(YQueueTest, HeapQueueProducerWaitsForRoomOrCallsBack) {
  BufferQueue queue(100);
  queue.PutUsedEntry(MakeBuffer(64), false);

  int calls = 0;
  queue.SetMemoryFullCallback([&calls] { ++calls; });
  // 64 + 64 = 128 exceeds 100. With a callback set the producer does not wait: the callback runs
  // once and the entry is queued over the limit.
  queue.PutUsedEntry(MakeBuffer(64), false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue.GetUsedCount(), 2u);

  // Without a callback the producer waits until the consumer makes room.
  queue.SetMemoryFullCallback(nullptr);
  auto producer =
      std::async(std::launch::async, [&queue] { queue.PutUsedEntry(MakeBuffer(64), false); });
  EXPECT_EQ(producer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Two takes are needed. After the first, 64 bytes remain and 64 more would still exceed 100;
  // only the second makes room for the producer.
  queue.GetUsedEntry(true);
  queue.GetUsedEntry(true);
  ASSERT_EQ(producer.wait_for(kBound), std::future_status::ready);
  producer.get();
  EXPECT_EQ(queue.GetUsedCount(), 1u);
}

// On the caller's lock: the wait for room gives that lock up, and the
// limit set later applies to the next insertion.
TEST_F(YQueueTest, HeapQueueOnTheCallersLockWaitsWithoutItAndTakesANewLimit) {
  TQ::YMutex mutex;
  BufferQueue queue(&mutex, 100);
  {
    TQ::YMutex::YLock held = mutex.Lock();
    queue.PutUsedEntry(MakeBuffer(64), false);
    // The limit is checked at insertion: 128 bytes fit under 200 here. Lowering it to 100
    // afterwards leaves both queued entries in place and only affects the next producer.
    queue.SetLimit(200);
    EXPECT_EQ(queue.GetLimit(), 200u);
    queue.PutUsedEntry(MakeBuffer(64), false);
    EXPECT_EQ(queue.GetUsedCount(), 2u);
    queue.SetLimit(100);
  }
  // Written by the producer and read by the test thread without the mutex, hence atomic.
  std::atomic<bool> queued{false};
  auto producer = std::async(std::launch::async, [&] {
    TQ::YMutex::YLock held = mutex.Lock();
    queue.PutUsedEntry(MakeBuffer(64), false);
    queued = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return queue.GetUsedCount() == 2; }, kBound));
  EXPECT_FALSE(queued);
  // The waiting producer holds none of the shared lock's levels: a consumer
  // under that lock makes the room.
  auto consumer = std::async(std::launch::async, [&] {
    // The consumer can get this lock only because the waiting producer has given up its level. If
    // the producer kept it, both would wait for each other.
    TQ::YMutex::YLock held = mutex.Lock();
    queue.GetUsedEntry(true);
    queue.GetUsedEntry(true);
  });
  ASSERT_EQ(consumer.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(producer.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(queued);
  // The consumer took the two older entries, so the one left is the producer's.
  EXPECT_EQ(queue.GetUsedCount(), 1u);
}

}  // namespace
