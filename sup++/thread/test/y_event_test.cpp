// Support-event subscribers of the class layer: which events each hears,
// what the handlers receive, waiting for an event, handler failures, and
// the counting semaphore under them.
#include "sup++/thread/y_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/thread/y_signal_event.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/events.h"

namespace {

using TQ::YEvent;
using TQ::YVariant;

// Limit for waiting on another thread. It is spent in full only when that thread fails to arrive,
// so it can be generous without slowing a passing run.
const auto kBound = std::chrono::seconds(10);

// Event ids of groups no part of the running library subscribes to.
enum : uint32_t { kFilterEvent = 0x70007, kOtherEvent = 0x70011 };

// What handlers saw, from whichever thread they ran on.
class Seen {
 public:
  // Raises may come from several threads, so the list is touched only under the mutex.
  void Add(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.push_back(id);
  }
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> ids;
    // The swap empties the list, so each Take returns just what arrived since the previous one.
    // Tests use this to check several steps with one object.
    ids.swap(m_ids);
    return ids;
  }

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> m_ids;
};

TEST(YSignalEventTest, CountsSignalsAndTimesOut) {
  TQ::YSignalEvent signal;
  EXPECT_FALSE(signal.Wait(0));
  // Signals without a waiter are stored, not merged: three signals satisfy exactly three waits,
  // and the fourth times out.
  for (int i = 0; i < 3; ++i) signal.Signal();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(signal.Wait(0)) << i;
  EXPECT_FALSE(signal.Wait(1));

  // The signal may come before or after the waiter blocks. Because signals are counted, both
  // orders must end the wait.
  auto waiter = std::async(std::launch::async, [&signal] { return signal.Wait(INFINITE); });
  signal.Signal();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

// Before the event layer is on, a registration goes to the built-in slot;
// the subscriber must take it back when it goes.
TEST(YEventLayerOffTest, BuiltInSlotIsGivenBackAtDestruction) {
  // This test works without the fixture that starts the library; the precondition makes it fail
  // here if the event layer is already on, since the slot would then not be used.
  ASSERT_EQ(SvcGetGlobalDataEx()->eventsOn, 0u);
  const _tagSYSEVENT& slot = SvcGetGlobalDataEx()->eventSlot;
  Seen seen;
  {
    YEvent event([&seen](const _tagVariant*) { seen.Add(kFilterEvent); }, kFilterEvent);
    EXPECT_TRUE(event.IsAllocated());
    // The handler takes no id and records kFilterEvent itself, so the entry proves only that it
    // was called once.
    YEvent::Raise(kFilterEvent, nullptr);
    EXPECT_EQ(seen.Take(), std::vector<uint32_t>{kFilterEvent});
    EXPECT_EQ(event.GetEventCount(), 1u);
  }
  EXPECT_EQ(slot.callback, nullptr);
  YEvent::Raise(kFilterEvent, nullptr);  // would reach the destroyed subscriber
  EXPECT_TRUE(seen.Take().empty());

  // A slot that another registration has taken over since is left alone.
  auto other = [](uint32_t, _tagVariant*, _tagVariant*) {};
  {
    YEvent event(kFilterEvent, EVENT_GROUP_ALL);
    // The raw registration overwrites the single slot while the subscriber still exists. From then
    // on IsAllocated must report false, and the destructor must recognise that the slot is no
    // longer its own.
    ASSERT_EQ(SvcAllocateEventHandlerEx(other, "t", SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0,
                                        nullptr, nullptr),
              SVC_OK);
    EXPECT_FALSE(event.IsAllocated());
  }
  EXPECT_NE(slot.callback, nullptr);
  // Empties the slot again, so the foreign callback does not outlive this test.
  SvcReleaseEventHandler(0);
}

// The machine is created once for the suite, while the library is started and ended around every
// test. Start and end use the same flags, so each test begins with a fresh event layer.
class YEventTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_event_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override { ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK); }
  void TearDown() override { SvcDeinitialize(kFlags); }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(YEventTest, EachSubscriberHearsWhatItsFilterAdmits) {
  Seen single;
  Seen group;
  std::vector<uint32_t> singleData;
  // The data is recorded only when present and of the unsigned long type, so singleData also
  // checks how YVariant types the raised number: 0x70007 & 0xFFFF arrives as 7.
  YEvent one(
      [&](const _tagVariant* data) {
        single.Add(kFilterEvent);
        if (data && data->type == VARIANT_ULONG) singleData.push_back(data->value.u32);
      },
      kFilterEvent);
  // Group bit 2: groups 4-7 and 12-15 ...
  YEvent all([&](uint32_t id, const _tagVariant*) { group.Add(id); }, EVENT_GROUP_4);
  // A subscriber without a handler still counts events and remembers the last one.
  YEvent counter(0x30005, EVENT_GROUP_ALL);
  EXPECT_TRUE(one.IsAllocated() && all.IsAllocated() && counter.IsAllocated());

  // The group is the upper half of the id. 0x30005 and 0x30001 are in group 3, which lacks bit 2
  // and is not heard by the group subscriber; groups 5, 6, 7 and 12 have it, which leaves five
  // events.
  const uint32_t raised[] = {0x70007, 0x70008, 0x30005, 0x50001, 0x30001, 0x60002, 0xC0001};
  for (uint32_t id : raised) YEvent::Raise(id, YVariant(id & 0xFFFF));

  EXPECT_EQ(single.Take(), std::vector<uint32_t>{kFilterEvent});
  EXPECT_EQ(singleData, std::vector<uint32_t>{7});
  EXPECT_EQ(one.GetEventCount(), 1u);
  EXPECT_EQ(one.GetLastEvent(), kFilterEvent);

  std::vector<uint32_t> heard = group.Take();
  // The expected list is in ascending order, not in the order of raising, so the ids are sorted
  // first.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<uint32_t>{0x50001, 0x60002, 0x70007, 0x70008, 0xC0001}));
  EXPECT_EQ(all.GetEventCount(), 5u);
  EXPECT_EQ(all.GetLastEvent(), 0xC0001u);

  EXPECT_EQ(counter.GetEventCount(), 1u);
  // The event was counted before this call, so the wait returns at once.
  EXPECT_EQ(counter.WaitForEvent(), 0x30005u);
}

TEST_F(YEventTest, RaiseHandsOverOneOrTwoVariants) {
  struct Got {
    uint32_t type0 = 0, type1 = 0;
    std::string text;
    uint64_t number = 0;
  } got;
  // The handler gets a pointer to the first of two adjacent variants and may read data[1] only
  // because this event is raised with two.
  YEvent event(
      [&](const _tagVariant* data) {
        got.type0 = data[0].type;
        got.type1 = data[1].type;
        got.text = static_cast<const char*>(data[0].value.ptr);
        // The 64-bit value travels as two 32-bit halves: 0x123456789 arrives as high 1 and low
        // 0x23456789. The widening must come before the shift, or the high half would be shifted
        // out.
        got.number = uint64_t{data[1].value.u64.high} << 32 | data[1].value.u64.low;
      },
      kOtherEvent);
  YEvent::Raise(kOtherEvent, YVariant("volume C:"), YVariant(uint64_t{0x123456789}));
  EXPECT_EQ(got.type0, uint32_t{VARIANT_UTF8});
  EXPECT_EQ(got.text, "volume C:");
  EXPECT_EQ(got.type1, uint32_t{VARIANT_U64});
  EXPECT_EQ(got.number, 0x123456789u);

  YEvent flag(kFilterEvent, EVENT_GROUP_ALL);
  uint32_t flagType = 0;
  // Allocate on a live subscriber replaces its registration, here turning one that only counts
  // into one with a handler.
  flag.Allocate([&](const _tagVariant* data) { flagType = data->type; }, kFilterEvent);
  YEvent::Raise(kFilterEvent, YVariant(true));
  EXPECT_EQ(flagType, uint32_t{VARIANT_BOOL});
}

TEST_F(YEventTest, WaitForEventTakesEarlierAndLaterEvents) {
  YEvent event(kOtherEvent, EVENT_GROUP_ALL);
  YEvent::Raise(kOtherEvent, nullptr);
  EXPECT_EQ(event.WaitForEvent(), kOtherEvent);  // already counted: no wait

  // The first wait used up the first event, so this one needs a second. It does not matter whether
  // the raise comes before or after the waiter blocks.
  auto waiter = std::async(std::launch::async, [&event] { return event.WaitForEvent(); });
  YEvent::Raise(kOtherEvent, nullptr);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kOtherEvent);

  // A new subscription starts without a last event; the count goes on.
  event.Allocate(kFilterEvent, EVENT_GROUP_ALL);
  EXPECT_EQ(event.GetLastEvent(), 0u);
  EXPECT_EQ(event.GetEventCount(), 2u);
  YEvent::Raise(kOtherEvent, nullptr);
  // The subscriber now listens for kFilterEvent only, so the old id leaves the count at the 2
  // reached before.
  EXPECT_EQ(event.GetEventCount(), 2u);
}

// Each row throws a different kind of exception from the handler. None may pass through Raise, and
// only those that are not a YError are traced as unexpected.
TEST_F(YEventTest, HandlerFailuresNeverReachTheRaiser) {
  struct Row {
    const char* name;
    std::function<void()> fail;
    bool unexpected;  // traced as an unexpected failure
  } const rows[] = {
      {"YError",
       [] {
         TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, "sup++\\YTest", "TQ::YTest::Fail");
       },
       false},
      {"std::runtime_error", [] { throw std::runtime_error("handler broke"); }, true},
      {"int", [] { throw 5; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    YEvent event([&row](const _tagVariant*) { row.fail(); }, kOtherEvent);
    TraceCapture capture;
    EXPECT_NO_THROW(YEvent::Raise(kOtherEvent, nullptr));
    // The second raise shows that a failing handler stays subscribed, and the count of 2 that
    // failed deliveries are counted as well.
    EXPECT_NO_THROW(YEvent::Raise(kOtherEvent, nullptr));
    EXPECT_EQ(event.GetEventCount(), 2u);
    EXPECT_EQ(capture.Contains("unexpected exception"), row.unexpected);
  }
}

TEST_F(YEventTest, ReleaseAndReallocateChangeWhatIsHeard) {
  Seen first;
  Seen second;
  YEvent event([&](const _tagVariant*) { first.Add(1); }, kOtherEvent);
  event.Release();
  EXPECT_FALSE(event.IsAllocated());
  YEvent::Raise(kOtherEvent, nullptr);
  EXPECT_EQ(event.GetEventCount(), 0u);

  // Release keeps the handler and the filter, so Allocate without arguments can restore the same
  // subscription.
  event.Allocate();  // the same subscription again
  EXPECT_TRUE(event.IsAllocated());
  YEvent::Raise(kOtherEvent, nullptr);
  EXPECT_EQ(first.Take().size(), 1u);

  // Handler and filter are both replaced. The first raise below therefore reaches nobody, and the
  // second reaches only the new handler.
  event.Allocate([&](const _tagVariant*) { second.Add(2); }, kFilterEvent);
  YEvent::Raise(kOtherEvent, nullptr);
  YEvent::Raise(kFilterEvent, nullptr);
  EXPECT_TRUE(first.Take().empty());
  EXPECT_EQ(second.Take().size(), 1u);
}

TEST_F(YEventTest, ConcurrentRaisesAreAllCounted) {
  YEvent event(kOtherEvent, EVENT_GROUP_ALL);
  const int kThreads = 4;
  const int kRaises = 100;
  std::vector<std::thread> raisers;
  for (int t = 0; t < kThreads; ++t)
    raisers.emplace_back([] {
      // kRaises needs no capture because it is a constant known at compile time; a value computed
      // at run time would have to be captured.
      for (int i = 0; i < kRaises; ++i) YEvent::Raise(kOtherEvent, nullptr);
    });
  // All raisers must have finished before the count is read; then it is exactly 4 * 100 = 400, and
  // a lost update would make it smaller.
  for (std::thread& t : raisers) t.join();
  EXPECT_EQ(event.GetEventCount(), uint32_t{kThreads * kRaises});
}

}  // namespace
