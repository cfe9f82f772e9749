// Support events: which handlers an event reaches, on which threads, and
// what the raiser waits for.
#include "sup/thread/events.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/osd/osd_startup.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"
#include "support/library_machine.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Upper limit for the waits in these tests: a handler that does not turn up becomes a failed check
// after ten seconds instead of a hang.
constexpr auto kBound = seconds(10);

struct Call {
  uint32_t tag;
  uint32_t eventId;
  std::thread::id thread;
};

// What the handlers saw, from whichever thread they ran on.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;

  void Add(uint32_t tag, uint32_t eventId) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({tag, eventId, std::this_thread::get_id()});
    changed.notify_all();
  }
  // Swapping leaves calls empty, so tests also use this to drop what an earlier step recorded.
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Call> out;
    out.swap(calls);
    return out;
  }
  // The sorted tags that received eventId.
  std::vector<uint32_t> TagsOf(uint32_t eventId) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> tags;
    for (const Call& c : calls)
      if (c.eventId == eventId) tags.push_back(c.tag);
    // Handlers on pool threads can finish in any order, so sorting is what makes the result
    // comparable. Repeats stay in: two shutdown raises to handlers 1 and 2 give {1, 1, 2, 2}.
    std::sort(tags.begin(), tags.end());
    return tags;
  }
  size_t CountOf(uint32_t eventId) { return TagsOf(eventId).size(); }
  // True once at least count calls for eventId are recorded, false when kBound runs out; entries
  // are left in place. The predicate counts by hand because CountOf would lock the mutex that this
  // thread already holds.
  bool WaitFor(uint32_t eventId, size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] {
      return std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
               return c.eventId == eventId;
             }) >= static_cast<long>(count);
    });
  }
};

Recorder g_recorder;

void Record(uint32_t eventId, _tagVariant*, _tagVariant* context) {
  g_recorder.Add(context->value.u32, eventId);
}

_tagVariant Tag(uint32_t value) {
  _tagVariant v = {};
  v.type = VARIANT_ULONG;
  v.value.u32 = value;
  return v;
}

// Nothing started: the event layer is off.
TEST(EventsLayerOffTest, ReachesOnlyTheBuiltInSlot) {
  g_recorder.Take();
  _tagVariant tag = Tag(1);
  // Starts non-zero so that the 0 checked below must have been written by the call.
  uint64_t handle = 77;
  ASSERT_EQ(SvcAllocateEventHandlerEx(Record, "t", SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0,
                                      &tag, &handle),
            SVC_OK);
  EXPECT_EQ(handle, 0u);  // went to the slot
  EXPECT_EQ(SvcRaiseEvent(0x10013, nullptr), SVC_OK);
  std::vector<Call> calls = g_recorder.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tag, 1u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

  // Handle 0 stands for the built-in slot here; once it is emptied the same raise reaches nobody.
  SvcReleaseEventHandler(0);
  SvcRaiseEvent(0x10013, nullptr);
  EXPECT_TRUE(g_recorder.Take().empty());
}

// The library runs Basic Services for each test.
class EventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("events_test"); }

  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override {
    // Stopping the library raises shutdown events to handlers still registered, so the previous
    // test's TearDown may have left calls behind.
    g_recorder.Take();
    ASSERT_EQ(Start(kFlags), SVC_OK);
  }

  void TearDown() override {
    // Undoes the one start made in SetUp. Starts nest, so a test that starts the library again has
    // to undo that itself, or the event layer would still be on at the check.
    SvcDeinitialize(kFlags);
    EXPECT_EQ(SvcGetGlobalDataEx()->eventsOn, 0u);
  }

  static uint32_t Start(uint32_t flags) { return LibraryMachine::Start(flags); }

  // Expects a non-zero handle, which tells a registered handler from the built-in slot. Most tests
  // drop the handle, because stopping the library in TearDown releases the handlers.
  static uint64_t Register(uint32_t tag, uint32_t mask, uint32_t id = SVC_EVENT_ANY_ID,
                           SVC_EVENT_CALLBACK callback = Record) {
    _tagVariant context = Tag(tag);
    uint64_t handle = 0;
    EXPECT_EQ(
        SvcAllocateEventHandlerEx(callback, "Test: handler", mask, id, 0, 0, &context, &handle),
        SVC_OK);
    EXPECT_NE(handle, 0u);
    return handle;
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

// The upper half of an event id carries group bits, and a handler is reached when its mask shares
// one of them and its id matches. 0x30005 has bits 0x10000 and 0x20000, so tags 0, 1 and 3 get it.
// 0x40007 passes the mask of handler 2 but not its id 0x40006, leaving tag 1.
TEST_F(EventsTest, GroupMaskAndIdFilterHandlers) {
  Register(0, 0x10000);              // odd groups
  Register(1, SVC_EVENT_ANY_GROUP);  // everything
  Register(2, 0x40000, 0x40006);     // one id
  Register(3, 0x20000);              // groups 2, 3, 6, 7 ...
  struct {
    uint32_t event;
    std::vector<uint32_t> reached;
  } const rows[] = {
      {0x10009, {0, 1}}, {0x30005, {0, 1, 3}}, {0x40006, {1, 2}},
      {0x40007, {1}},    {0x20001, {1, 3}},    {0x70001, {0, 1, 3}},
  };
  for (const auto& row : rows) {
    g_recorder.Take();
    EXPECT_EQ(SvcRaiseEvent(row.event, nullptr), SVC_OK);
    EXPECT_EQ(g_recorder.TagsOf(row.event), row.reached) << std::hex << row.event;
  }
}

TEST_F(EventsTest, HandlerBoundToAnObjectThatIsNotReadyIsSkipped) {
  uint64_t object = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(HANDLE_TYPE_INSTANCE, 16, "t", &object, &data), SVC_OK);
  ASSERT_EQ(SvcSetResourceReady(HANDLE_TYPE_INSTANCE, object), SVC_OK);
  _tagVariant tag = Tag(5);
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateEventHandler(Record, "t", object, &tag, SVC_EVENT_ANY_GROUP, &handle),
            SVC_OK);

  // Both ways of raising are tried, since the ready state has to count on the raising thread and
  // on the pool alike.
  for (uint32_t parallel : {0u, 1u}) {
    g_recorder.Take();
    SvcRaiseEventEx(0x10001, nullptr, parallel);
    EXPECT_EQ(g_recorder.TagsOf(0x10001), std::vector<uint32_t>{5}) << parallel;
  }
  SvcSetResourceNotReady(HANDLE_TYPE_INSTANCE, object, nullptr);
  for (uint32_t parallel : {0u, 1u}) {
    g_recorder.Take();
    SvcRaiseEventEx(0x10001, nullptr, parallel);
    EXPECT_TRUE(g_recorder.TagsOf(0x10001).empty()) << parallel;
  }
  // The object's pin was returned each time: it can be released.
  EXPECT_EQ(SvcReleaseResource(HANDLE_TYPE_INSTANCE, object), SVC_OK);
}

// Handlers held at a gate that another thread opens once one of them has
// started; each logs its tag when it passes, the raiser logs kReturned.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
// The state from here to g_holdData is shared with the pool threads under g_holdLock; the test
// resets it before it starts the opener and raises.
uint32_t g_started = 0;
bool g_holdOpen = false;
uint32_t g_timedOut = 0;
std::vector<uint32_t> g_holdLog;
std::vector<uint32_t> g_holdData;
constexpr uint32_t kHeld = 4;
constexpr uint32_t kReturned = 100;

void Held(uint32_t eventId, _tagVariant* data, _tagVariant* context) {
  std::unique_lock<std::mutex> lock(g_holdLock);
  ++g_started;
  g_holdChanged.notify_all();
  // The wait lets go of g_holdLock, so several handlers can stand at the gate together and the
  // opener can get in.
  if (!g_holdChanged.wait_for(lock, kBound, [] { return g_holdOpen; })) ++g_timedOut;
  // Read after the gate: had the raise returned early, the raiser's overwrite with 0 could show up
  // here in place of 0xC0FFEE.
  g_holdData.push_back(data ? data[0].value.u32 : 0);
  g_holdLog.push_back(context->value.u32);
  lock.unlock();
  g_recorder.Add(context->value.u32, eventId);
}

TEST_F(EventsTest, RaiseWaitsForEveryHandlerOnPoolThreads) {
  for (uint32_t i = 0; i < kHeld; ++i) Register(i, 0x10000, 0x10007, Held);
  g_started = g_timedOut = 0;
  g_holdOpen = false;
  g_holdLog.clear();
  g_holdData.clear();
  std::thread opener([] {
    std::unique_lock<std::mutex> lock(g_holdLock);
    // One started handler is enough to open the gate; waiting for four would need that many
    // running at the same time.
    g_holdChanged.wait_for(lock, kBound, [] { return g_started > 0; });
    g_holdOpen = true;
    g_holdChanged.notify_all();
  });
  _tagVariant data = Tag(0xC0FFEE);

  EXPECT_EQ(SvcRaiseEvent(0x10007, &data), SVC_OK);
  data = Tag(0);  // a handler still running would see this
  {
    std::lock_guard<std::mutex> lock(g_holdLock);
    // Logged once the raise is back, so this must be the last of five entries if the raise waited
    // for the four handlers.
    g_holdLog.push_back(kReturned);
  }
  opener.join();

  std::lock_guard<std::mutex> lock(g_holdLock);
  EXPECT_EQ(g_timedOut, 0u);
  std::vector<uint32_t> tags(g_holdLog.begin(), g_holdLog.end() - 1);
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(g_holdLog.back(), kReturned);
  EXPECT_EQ(g_holdData, std::vector<uint32_t>(kHeld, 0xC0FFEE));
  for (const Call& call : g_recorder.Take()) EXPECT_NE(call.thread, std::this_thread::get_id());
}

TEST_F(EventsTest, NonParallelRaiseCallsOnTheRaisingThread) {
  Register(1, SVC_EVENT_ANY_GROUP);
  Register(2, SVC_EVENT_ANY_GROUP);
  EXPECT_EQ(SvcRaiseEventEx(0x20003, nullptr, 0), SVC_OK);
  std::vector<Call> calls = g_recorder.Take();
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
}

TEST_F(EventsTest, WithoutTheWorkPoolHandlersRunOnTheRaisingThread) {
  Register(1, SVC_EVENT_ANY_GROUP);
  // With the pool gone the raise still has to deliver, and does so itself. The pool is started
  // again before the checks, so a failed ASSERT cannot leave it down for TearDown.
  PrvDeinitWorkPool();
  EXPECT_EQ(SvcRaiseEvent(0x20003, nullptr), SVC_OK);
  PrvInitWorkPool();
  std::vector<Call> calls = g_recorder.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// Holds the asynchronous raise's handler until the test opens the gate.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
// Set when the gate wait timed out, which is what a raise that waited for its handler would cause:
// the test cannot open the gate until the raise returns.
bool g_ranBeforeGate = false;
std::vector<uint32_t> g_asyncValues;
bool g_asyncNullData = false;

void Gated(uint32_t eventId, _tagVariant* data, _tagVariant* context) {
  {
    std::unique_lock<std::mutex> lock(g_gateLock);
    if (!g_gateChanged.wait_for(lock, kBound, [] { return g_gateOpen; })) g_ranBeforeGate = true;
    g_asyncNullData = data == nullptr;
    if (data)
      for (uint32_t i = 0; i < 2; ++i) g_asyncValues.push_back(data[i].value.u32);
  }
  // Recorded last, after the values are stored, so a WaitFor that succeeds tells the test that the
  // handler's results are complete.
  g_recorder.Add(context->value.u32, eventId);
}

TEST_F(EventsTest, AsyncRaiseReturnsBeforeHandlersRunAndCopiesTheData) {
  Register(1, 0x20000, SVC_EVENT_ANY_ID, Gated);
  struct {
    uint32_t count;
    std::vector<uint32_t> values;
  } const rows[] = {{2, {11, 22}}, {0, {}}};
  for (const auto& row : rows) {
    g_recorder.Take();
    g_gateOpen = g_ranBeforeGate = false;
    g_asyncValues.clear();
    _tagVariant data[2] = {Tag(11), Tag(22)};

    ASSERT_EQ(SvcRaiseEventAsync(0x20004, row.count, data), SVC_OK);
    data[0] = data[1] = Tag(99);  // the raise works on its own copies
    EXPECT_EQ(g_recorder.CountOf(0x20004), 0u);
    {
      std::lock_guard<std::mutex> lock(g_gateLock);
      g_gateOpen = true;
    }
    g_gateChanged.notify_all();

    ASSERT_TRUE(g_recorder.WaitFor(0x20004, 1));
    std::lock_guard<std::mutex> lock(g_gateLock);
    EXPECT_FALSE(g_ranBeforeGate);
    EXPECT_EQ(g_asyncValues, row.values) << row.count;
    // With a count of 0 the handler must get a null pointer even though the raiser passed a real
    // array.
    EXPECT_EQ(g_asyncNullData, row.count == 0);
  }
}

TEST_F(EventsTest, PanicBecomesShutdownAtEveryHandler) {
  Register(1, SVC_EVENT_ANY_GROUP);
  Register(2, 0x10000);  // group 1 only: sees the shutdown, not the request
  {
    TraceCapture trace({CRITICAL});
    EXPECT_EQ(SvcSystemPanic(), SVC_OK);
    // The handlers may still be running when SvcSystemPanic returns, so the checks wait for two
    // shutdown calls and one request.
    ASSERT_TRUE(g_recorder.WaitFor(0x10013, 2));
    ASSERT_TRUE(g_recorder.WaitFor(0x40006, 1));
    bool found = false;
    for (const TraceCapture::Line& line : trace.Lines())
      found |= line.text == "Sup: System panic called, shutting down now!";
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(g_recorder.TagsOf(0x10013), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(g_recorder.TagsOf(0x40006), std::vector<uint32_t>{1});
}

TEST_F(EventsTest, AHandlerReleasedIsNoLongerCalled) {
  uint64_t one = Register(1, SVC_EVENT_ANY_GROUP);
  Register(2, SVC_EVENT_ANY_GROUP);
  EXPECT_EQ(SvcReleaseEventHandler(one), SVC_OK);
  SvcRaiseEvent(0x20003, nullptr);
  EXPECT_EQ(g_recorder.TagsOf(0x20003), std::vector<uint32_t>{2});
  EXPECT_EQ(SvcReleaseEventHandler(one), SVC_BAD_HANDLE);
}

// Takes the handlers' shutdown events as the event layer's undo begins, and
// the EVENT handles left when the sub-step below it is undone (right after
// the event layer's own undo).
uint32_t g_handlesAfterEventUndo = 0xFFFFFFFF;
std::vector<uint32_t> g_shutdownsBeforeEventUndo;
uint32_t CountAroundEventUndo(uint32_t step, uint32_t, uint32_t undo) {
  // Undo goes downwards through the steps, so step 12 is seen before step 11. The record is read
  // here, not emptied.
  if (undo && step == 12) g_shutdownsBeforeEventUndo = g_recorder.TagsOf(0x10013);
  if (undo && step == 11) SvcGetResourceCountOfType(HANDLE_TYPE_EVENT, &g_handlesAfterEventUndo);
  return 0;
}

TEST_F(EventsTest, ShutdownRaisesOncePerTableAndReleasesEveryHandler) {
  ASSERT_EQ(Start(kFlags | SVC_INIT_SYSTEM_MANAGER), SVC_OK);
  // Accepts the shutdown event alone, by group and by id, while handler 2 takes everything; both
  // should count the same raises.
  Register(1, 0x10000, 0x10013);
  Register(2, SVC_EVENT_ANY_GROUP);
  EXPECT_NE(SvcGetGlobalDataEx()->systemEventHandler, 0u);

  // Basic Services stay started (nested): both tables still raise.
  SvcDeinitialize(kFlags | SVC_INIT_SYSTEM_MANAGER);
  // Two tables raise 0x10013 once each, so both tags appear twice.
  EXPECT_EQ(g_recorder.TagsOf(0x10013), (std::vector<uint32_t>{1, 1, 2, 2}));

  // Cleared so that the second stop is counted on its own and not added to the four calls above.
  g_recorder.Take();
  PrvSetBasicServicesHook(CountAroundEventUndo);
  SvcDeinitialize(kFlags);
  PrvSetBasicServicesHook(nullptr);
  EXPECT_EQ(g_shutdownsBeforeEventUndo, (std::vector<uint32_t>{1, 1, 2, 2}));
  EXPECT_EQ(g_handlesAfterEventUndo, 0u);
  EXPECT_EQ(SvcGetGlobalDataEx()->systemEventHandler, 0u);
  EXPECT_EQ(Start(kFlags), SVC_OK);  // for TearDown
}

}  // namespace
