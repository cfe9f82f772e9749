// Console signals sent to the own process: with flag 0x20000000 they end
// the session and raise the shutdown event; without it the process ends
// with exit code 0 three seconds later.
#include "sup/osd/osd_console.h"

#include <gtest/gtest.h>
#include <signal.h>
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
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_event_window.h"
#include "sup/osd/osd_startup.h"
#include "sup/thread/events.h"
#include "support/library_machine.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<uint32_t> g_ids;

void Record(uint32_t eventId, _tagVariant*, _tagVariant*) {
  if (eventId != SVC_EVENT_END_SESSION && eventId != SVC_EVENT_SYSTEM_SHUTDOWN) return;
  std::lock_guard<std::mutex> guard(g_lock);
  g_ids.push_back(eventId);
  g_changed.notify_all();
}

size_t CountLocked(uint32_t id) {
  size_t n = 0;
  for (uint32_t seen : g_ids) n += seen == id;
  return n;
}

// Waits (bounded) until both events were seen at least count times; then
// takes what was seen.
bool WaitForBoth(size_t count, std::vector<uint32_t>* seen) {
  std::unique_lock<std::mutex> guard(g_lock);
  bool ok = g_changed.wait_for(guard, std::chrono::seconds(20), [&] {
    return CountLocked(SVC_EVENT_END_SESSION) >= count &&
           CountLocked(SVC_EVENT_SYSTEM_SHUTDOWN) >= count;
  });
  seen->swap(g_ids);
  g_ids.clear();
  return ok;
}

void TestHangup(int) {}

class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("console_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }
  static uint32_t Start(uint32_t flags, uint64_t* handler) {
    uint32_t status = LibraryMachine::Start(flags);
    if (status != SVC_OK) return status;
    // Groups 1 and 4: the shutdown and the end of session.
    return SvcAllocateEventHandlerEx(Record, "Test: console", 0x50000, SVC_EVENT_ANY_ID, 0, 0,
                                     nullptr, handler);
  }
};

constexpr uint32_t kHandled = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

TEST_F(ConsoleTest, HandledSignalsEndTheSessionTwiceAndTheProcessGoesOn) {
  struct sigaction hangup = {};
  hangup.sa_handler = TestHangup;
  sigemptyset(&hangup.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &hangup, nullptr), 0);

  uint64_t handler = 0;
  ASSERT_EQ(Start(kHandled, &handler), SVC_OK);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::vector<uint32_t> seen;
    ASSERT_EQ(kill(getpid(), signal), 0);
    // Once asynchronously, once on the signal thread; the system handler
    // turns each into the shutdown event.
    ASSERT_TRUE(WaitForBoth(2, &seen));
    EXPECT_EQ(seen.size(), 4u);
  }
  SvcReleaseEventHandler(handler);
  SvcDeinitialize(kHandled);

  // The earlier handling of the signals is back.
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, TestHangup);
  signal(SIGHUP, SIG_DFL);
}

TEST_F(ConsoleTest, UnhandledSignalEndsTheProcessWithExitCode0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        uint64_t handler = 0;
        if (Start(SVC_INIT_BASIC_SERVICES, &handler) != SVC_OK) _exit(2);
        kill(getpid(), SIGINT);
        std::vector<uint32_t> seen;
        bool both = WaitForBoth(2, &seen);
        fprintf(stderr, "end of session and shutdown seen: %s\n", both ? "twice" : "no");
        // The process ends by itself; if it does not, the test fails.
        std::unique_lock<std::mutex> guard(g_lock);
        g_changed.wait_for(guard, std::chrono::seconds(30), [] { return false; });
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "end of session and shutdown seen: twice");
}

TEST_F(ConsoleTest, SecondInstallAndRemovalChangeNothing) {
  uint64_t handler = 0;
  ASSERT_EQ(Start(kHandled, &handler), SVC_OK);
  HANDLE window = SvcGetGlobalDataEx()->eventWindow;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(OsdInitializeEvents(), 0u);
  EXPECT_EQ(SvcGetGlobalDataEx()->eventWindow, window);

  std::vector<uint32_t> seen;
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(WaitForBoth(2, &seen));
  EXPECT_EQ(seen.size(), 4u) << "one handler, not two";

  SvcReleaseEventHandler(handler);
  SvcDeinitialize(kHandled);
  EXPECT_EQ(OsdDeinitializeEvents(), 0u);
  EXPECT_EQ(SvcGetGlobalDataEx()->eventWindow, nullptr);
}

}  // namespace
