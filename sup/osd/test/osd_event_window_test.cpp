// Notifications of the machine injected at the hidden event window arrive
// as support events of group 4; a suspend request can be refused.
#include "sup/osd/osd_event_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/notifications.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_startup.h"
#include "sup/thread/events.h"
#include "support/library_machine.h"

namespace fs = std::filesystem;

namespace {

// Support events seen by the test's handler, from any thread.
class Seen {
 public:
  // Runs on whichever thread raised the event, so the list is touched under the lock; the
  // notification wakes a test blocked in WaitFor.
  void Add(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    ids_.push_back(id);
    changed_.notify_all();
  }
  // Hands over the events so far and leaves the list empty, so the next expectation covers just
  // what came after this call.
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> ids;
    ids.swap(ids_);
    return ids;
  }
  // Counts without removing: an event seen by an earlier wait counts again until Take is called.
  // Waiting for one and then for two of the same id therefore means one more, not two more. False
  // after ten seconds.
  bool WaitFor(uint32_t id, size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (uint32_t seen : ids_) n += seen == id;
      return n >= count;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint32_t> ids_;
};

Seen g_seen;
// Read in Record while a message is being handled. The tests change it between sends, and a send
// waits for the handlers, so no lock is used.
bool g_refuseSuspend = false;

// Notes each event it gets and, when told to refuse, answers a suspend request. The first data
// item then points to an allow flag that arrives as 1; writing 0 there is the refusal that the
// window turns into its answer.
void Record(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  if (eventId == SVC_EVENT_QUERY_SUSPEND && g_refuseSuspend) {
    EXPECT_EQ(data[0].type, uint32_t(VARIANT_PTR_ULONG));
    EXPECT_EQ(*static_cast<uint32_t*>(data[0].value.ptr), 1u);
    *static_cast<uint32_t*>(data[0].value.ptr) = 0;
  }
  g_seen.Add(eventId);
}

// Basic Services run for each test, so the window exists and raises go
// through the event layer; the test's handler takes group 4.
class EventWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("event_window_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }
  // The library has to run before a handler can be registered and before the window handle can be
  // read. Events recorded up to that point are thrown away, so that a test sees its own.
  void SetUp() override {
    g_refuseSuspend = false;
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
    ASSERT_EQ(SvcAllocateEventHandlerEx(Record, "Test: group 4", 0x40000, SVC_EVENT_ANY_ID, 0, 0,
                                        nullptr, &handler_),
              SVC_OK);
    g_seen.Take();
    window_ = SvcGetGlobalDataEx()->eventWindow;
    ASSERT_NE(window_, nullptr);
  }
  // The handler goes first, while the event layer still runs. The closing check proves that
  // shutting down also removed the window.
  void TearDown() override {
    SvcReleaseEventHandler(handler_);
    SvcDeinitialize(kFlags);
    EXPECT_EQ(SvcGetGlobalDataEx()->eventWindow, nullptr);
  }

  // Sends a message to the present window and waits for its answer, at most ten seconds. The
  // handle is read anew on each call and not taken from window_, so it also works after a test has
  // restarted the window.
  static uint64_t Send(uint32_t message, uint64_t wParam, uint64_t lParam = 0) {
    // A value no test expects, so an answer that was not written cannot pass for 0 or 1.
    uint64_t answer = 0xDEAD;
    EXPECT_TRUE(platform::SendMessageTimeout(SvcGetGlobalDataEx()->eventWindow, message, wParam,
                                             lParam, 10000, &answer));
    return answer;
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  uint64_t handler_ = 0;
  HANDLE window_ = nullptr;
};

// An interface class the window has registered for, in contrast to the made-up one below it.
const GUID kDiskClass = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
const GUID kOtherClass = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST_F(EventWindowTest, NotificationsBecomeGroup4Events) {
  // Volume and port records begin with the same header, whose second field tells them apart. The
  // window must look at it before it treats an arrival as a volume. Bit 4 of the mask is drive E.
  platform::DeviceBroadcastVolume volume = {};
  volume.header = {sizeof volume, platform::DBT_DEVTYP_VOLUME, 0};
  volume.unitMask = 1u << 4;
  platform::DeviceBroadcastHeader port = {sizeof port, 3, 0};  // another device type
  const uint64_t volumeRecord = reinterpret_cast<uint64_t>(&volume);
  struct Row {
    const char* what;
    uint32_t message;
    uint64_t wParam;
    uint64_t lParam;
    std::vector<uint32_t> events;
  };
  // Each row gives a message and the events it must cause; an empty list means that the message is
  // ignored. Both kinds of resume lead to the same event, as do arrival and removal of a volume.
  // An arrival whose record is null must be survived without an event.
  const Row rows[] = {
      {"suspend", platform::WM_POWERBROADCAST, platform::PBT_APMSUSPEND, 0, {0x40003}},
      {"resume", platform::WM_POWERBROADCAST, platform::PBT_APMRESUMESUSPEND, 0, {0x40005}},
      {"critical resume",
       platform::WM_POWERBROADCAST,
       platform::PBT_APMRESUMECRITICAL,
       0,
       {0x40005}},
      {"other power event", platform::WM_POWERBROADCAST, 10, 0, {}},
      {"device nodes", platform::WM_DEVICECHANGE, platform::DBT_DEVNODES_CHANGED, 0, {0x40001}},
      {"volume arrival",
       platform::WM_DEVICECHANGE,
       platform::DBT_DEVICEARRIVAL,
       volumeRecord,
       {0x40002}},
      {"volume removal",
       platform::WM_DEVICECHANGE,
       platform::DBT_DEVICEREMOVECOMPLETE,
       volumeRecord,
       {0x40002}},
      {"arrival without record", platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL, 0, {}},
      {"port arrival",
       platform::WM_DEVICECHANGE,
       platform::DBT_DEVICEARRIVAL,
       reinterpret_cast<uint64_t>(&port),
       {}},
      {"end of session", platform::WM_ENDSESSION, 1, 0, {0x40006}},
      {"query end of session", platform::WM_QUERYENDSESSION, 0, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // One answer is expected because the library has a single window listening for broadcasts.
    std::vector<uint64_t> answers =
        platform::BroadcastMessage(row.message, row.wParam, row.lParam, 10000);
    ASSERT_EQ(answers.size(), 1u);
    // The question about ending the session is answered with 1, which agrees; the other messages
    // in the table answer 0.
    EXPECT_EQ(answers[0], row.message == platform::WM_QUERYENDSESSION ? 1u : 0u);
    // A sent message returns once the window's raise has run every handler.
    EXPECT_EQ(g_seen.Take(), row.events);
  }
}

TEST_F(EventWindowTest, DeviceInterfacesOfTheNineClassesReachTheWindow) {
  // The count shows that the window registered itself when it was started; no test code does so.
  EXPECT_EQ(platform::DeviceNotificationCount(window_), 9u);
  // The result is the number of windows reached: 1 for a registered class, 0 for an unknown one,
  // which then must not leave an event either.
  EXPECT_EQ(platform::NotifyDeviceInterface(kDiskClass, platform::DBT_DEVICEARRIVAL, 10000), 1u);
  EXPECT_EQ(g_seen.Take(), std::vector<uint32_t>{0x40001});
  EXPECT_EQ(platform::NotifyDeviceInterface(kOtherClass, platform::DBT_DEVICEARRIVAL, 10000), 0u);
  EXPECT_TRUE(g_seen.Take().empty());
}

// The same request is sent twice. Unrefused it answers 1, and with the flag cleared by Record it
// answers with the deny value. The event is raised in both cases, since the handlers are what
// decides.
TEST_F(EventWindowTest, SuspendRequestFollowsTheAllowFlag) {
  EXPECT_EQ(Send(platform::WM_POWERBROADCAST, platform::PBT_APMQUERYSUSPEND), 1u);
  EXPECT_EQ(g_seen.Take(), std::vector<uint32_t>{0x40004});
  g_refuseSuspend = true;
  EXPECT_EQ(Send(platform::WM_POWERBROADCAST, platform::PBT_APMQUERYSUSPEND),
            platform::BROADCAST_QUERY_DENY);
  EXPECT_EQ(g_seen.Take(), std::vector<uint32_t>{0x40004});
}

TEST_F(EventWindowTest, AddressChangesAreReportedOncePerArming) {
  platform::SignalAddressChange();
  // The second change has to wait for the first event. Signalled at once, both could fall into the
  // same arming and be reported together.
  ASSERT_TRUE(g_seen.WaitFor(0x40007, 1));
  // The window armed the watch again: the next change is reported too.
  platform::SignalAddressChange();
  ASSERT_TRUE(g_seen.WaitFor(0x40007, 2));
  // A message through the queue shows that nothing else was pending.
  Send(platform::WM_QUERYENDSESSION, 0);
  EXPECT_EQ(g_seen.Take(), (std::vector<uint32_t>{0x40007, 0x40007}));
}

// Stopping takes the window, its device registrations and its message queue away and tells the
// handlers that the session ends. A second stop succeeds without raising anything: the last Take
// of this test would show it.
TEST_F(EventWindowTest, StopDestroysTheWindowAndRaisesEndOfSession) {
  ASSERT_EQ(OsdStopEventWindow(), 0u);
  EXPECT_EQ(SvcGetGlobalDataEx()->eventWindow, nullptr);
  EXPECT_EQ(platform::DeviceNotificationCount(window_), 0u);
  // The old handle must be refused now, not reach some other window.
  EXPECT_FALSE(platform::PostMessage(window_, platform::WM_QUERYENDSESSION, 0, 0));
  std::vector<uint32_t> seen = g_seen.Take();
  EXPECT_EQ(seen, std::vector<uint32_t>{0x40006});
  EXPECT_EQ(OsdStopEventWindow(), 0u) << "nothing left to stop";

  // It can be started again.
  ASSERT_EQ(OsdStartEventWindow(), 0u);
  HANDLE again = SvcGetGlobalDataEx()->eventWindow;
  ASSERT_NE(again, nullptr);
  // A new handle proves that the window was created again rather than the old one kept.
  EXPECT_NE(again, window_);
  EXPECT_EQ(Send(platform::WM_POWERBROADCAST, platform::PBT_APMSUSPEND), 0u);
  EXPECT_EQ(g_seen.Take(), std::vector<uint32_t>{0x40003});
}

}  // namespace
