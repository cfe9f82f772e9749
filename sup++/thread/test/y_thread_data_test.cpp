// The per-thread object holder: one object per thread made at first use,
// the objects of ended threads and of the holder's other threads freed,
// the slot's failures and a factory that gives nothing.
#include "sup++/thread/y_thread_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_slots.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/thread.h"

// Counts live instances, so a test sees every object freed. Outside the
// anonymous namespace: its name appears in error texts.
struct Counted {
  // One counter for the whole process, atomic because objects are made and deleted on different
  // threads. The function-local static is initialised on the first call.
  static std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
  }
  Counted() { ++Live(); }
  ~Counted() { --Live(); }
  int value = 0;
};

namespace {

// Slots nobody holds now, found by taking them all and giving them back.
uint32_t FreeSlotCount() {
  // Allocation goes on until THREAD_SLOT_NONE, so for a moment no slot is left for anyone else.
  // The count is exact only while no other thread takes or frees slots.
  std::vector<uint32_t> taken;
  for (;;) {
    uint32_t slot = platform::AllocateThreadSlot(nullptr);
    if (slot == platform::THREAD_SLOT_NONE) break;
    taken.push_back(slot);
  }
  for (uint32_t slot : taken) platform::FreeThreadSlot(slot);
  return uint32_t(taken.size());
}

class ThreadDataTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The counter outlives each test, so objects left over from an earlier one must not shift the
    // counts expected here.
    Counted::Live() = 0;
  }
};

TEST_F(ThreadDataTest, UnusedHolderGivesNullAndTakesNoSlot) {
  const uint32_t before = FreeSlotCount();
  {
    TQ::YThreadData<Counted> holder([] { return new Counted; });
    EXPECT_EQ(holder.GetThreadSpecificData(false), nullptr);
    // Neither construction nor a query with false has taken a slot; a holder that took one early
    // would make this count one lower.
    EXPECT_EQ(FreeSlotCount(), before);
    // Releasing with no object and no slot is allowed and must not call the factory.
    holder.ReleaseThreadSpecificData();
    EXPECT_EQ(Counted::Live(), 0);
  }
  EXPECT_EQ(FreeSlotCount(), before);
}

TEST_F(ThreadDataTest, EachThreadHasItsOwnObjectKeptAcrossCalls) {
  TQ::YThreadData<Counted> holder([] { return new Counted; });
  Counted* mine = holder.operator->();
  // Creation happens in operator-> above; operator* and the query with false must then find that
  // same object.
  EXPECT_EQ(&*holder, mine);
  EXPECT_EQ(holder.GetThreadSpecificData(false), mine);
  mine->value = 1;

  Counted* theirs = nullptr;
  std::thread other([&] {
    theirs = holder.operator->();
    theirs->value = 2;
    EXPECT_EQ(holder.GetThreadSpecificData(true), theirs);
  });
  other.join();
  // The worker's object is already gone, so its pointer is only compared, not followed. Both
  // objects were alive together, hence the addresses must differ.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(mine->value, 1);
}

TEST_F(ThreadDataTest, ReleaseDeletesOnlyTheCallersObject) {
  TQ::YThreadData<Counted> holder([] { return new Counted; });
  holder->value = 7;
  holder.ReleaseThreadSpecificData();
  EXPECT_EQ(Counted::Live(), 0);
  EXPECT_EQ(holder.GetThreadSpecificData(false), nullptr);
  // The released object held 7, so reading 0 shows that the factory ran again instead of the old
  // object coming back.
  EXPECT_EQ(holder->value, 0) << "a fresh object after the release";
  EXPECT_EQ(Counted::Live(), 1);
}

TEST_F(ThreadDataTest, ObjectOfAnEndedThreadIsFreed) {
  TQ::YThreadData<Counted> holder([] { return new Counted; });
  std::thread worker([&] { holder->value = 3; });
  worker.join();
  // The object is freed as part of the thread's end, so after join the count can be read without
  // polling.
  EXPECT_EQ(Counted::Live(), 0);
}

TEST_F(ThreadDataTest, DestroyedHolderFreesTheObjectsOfLiveThreads) {
  // The two promises fix the order: used tells that the worker has its object, finish keeps the
  // worker alive until the holder is gone.
  std::promise<void> used;
  std::promise<void> finish;
  auto holder = std::make_unique<TQ::YThreadData<Counted>>([] { return new Counted; });
  std::thread worker([&] {
    (*holder)->value = 4;
    used.set_value();
    finish.get_future().wait();
  });
  used.get_future().wait();
  (*holder)->value = 5;
  EXPECT_EQ(Counted::Live(), 2);
  // Destruction must free the caller's object and also that of the worker, which is still blocked
  // in its wait.
  holder.reset();
  EXPECT_EQ(Counted::Live(), 0);
  // The thread ends after its object went with the holder: nothing is
  // freed twice.
  finish.set_value();
  worker.join();
  EXPECT_EQ(Counted::Live(), 0);
}

// Thread body that takes the holder and the promise as a pair through its one argument. It asks
// for the object twice, so the expected mark of 1 would not hold if each call added to it.
uint32_t MarkRun(uint32_t, _tagVariant* arguments) {
  auto* data = static_cast<std::pair<TQ::YThreadData<Counted>*, std::promise<uint32_t>*>*>(
      arguments[0].value.ptr);
  data->first->GetThreadSpecificData(true);
  data->first->GetThreadSpecificData(true);
  _tagSYSTHR* self = SvcGetThreadEnvironment();
  // A missing thread environment is reported as a value that matches neither expected mark, 0 or
  // 1, so the test fails instead of passing by chance.
  data->second->set_value(self ? self->cleanup : 0xFFFFFFFF);
  return 0;
}

TEST_F(ThreadDataTest, CleanupOptionMarksTheThreadForItsEndEvent) {
  for (bool cleanup : {true, false}) {
    SCOPED_TRACE(cleanup ? "with cleanup" : "without cleanup");
    TQ::YThreadData<Counted> holder([] { return new Counted; }, cleanup);
    std::promise<uint32_t> mark;
    std::pair<TQ::YThreadData<Counted>*, std::promise<uint32_t>*> data(&holder, &mark);
    _tagVariant argument{};
    argument.type = 107;
    argument.value.ptr = &data;
    ASSERT_EQ(SvcAllocateThread(MarkRun, "thread data test", 0x10000, 1, &argument), 0u);
    EXPECT_EQ(mark.get_future().get(), cleanup ? 1u : 0u);
    // The thread is not joined, so its end is seen by polling. The wait also keeps the holder
    // alive until then: the object must be freed by the thread's end, not by the holder's
    // destructor.
    ASSERT_TRUE(runtime_fixture::WaitUntil([] { return Counted::Live() == 0; }));
  }
}

TEST_F(ThreadDataTest, OutOfSlotsThrowsAndTheHolderRecovers) {
  TraceCapture capture({CRITICAL});
  std::vector<uint32_t> taken;
  for (;;) {
    uint32_t slot = platform::AllocateThreadSlot(nullptr);
    if (slot == platform::THREAD_SLOT_NONE) break;
    taken.push_back(slot);
  }
  // Construction succeeds even with every slot taken, because the slot is asked for only at the
  // first object.
  TQ::YThreadData<Counted> holder([] { return new Counted; });
  TQ::YError error = Thrown([&] { holder.GetThreadSpecificData(true); });
  EXPECT_EQ(error.GetCcode(), 122u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFunction(), "TQ::YThreadData<class Counted>::AllocateTlsSlot");
  EXPECT_EQ(error.GetInfo().GetString(), TQ::YString("Out of tls indicies"));
  EXPECT_TRUE(capture.Contains("AllocateTlsSlot")) << "traced before the throw";

  // The failed attempt must not stick: once slots are free, the same holder allocates one and
  // makes its object.
  for (uint32_t slot : taken) platform::FreeThreadSlot(slot);
  EXPECT_NE(holder.GetThreadSpecificData(true), nullptr);
}

TEST_F(ThreadDataTest, FactoryGivingNullThrowsAndStoresNothing) {
  TraceCapture capture;
  TQ::YThreadData<Counted> holder([]() -> Counted* { return nullptr; });
  TQ::YError error = Thrown([&] { holder.GetThreadSpecificData(true); });
  // The null is caught by the auto pointer that receives the factory's result, so the error names
  // YAutoPtr and not the holder.
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YAutoPtr<class Counted>::Get");
  EXPECT_EQ(holder.GetThreadSpecificData(false), nullptr);
}

}  // namespace
