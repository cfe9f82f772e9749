// Registered threads, service threads, pauses, priorities and time texts.
#include "sup/thread/thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/text/elapsed_time.h"
#include "sup/text/formatter.h"
#include "sup/thread/events.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"
#include "support/trace_capture.h"
#include "support/tracked_blocks.h"

namespace {

const auto kBound = std::chrono::seconds(10);

// A state shared with test threads; every wait is bounded.
class Shared {
 public:
  // Runs fn under the mutex and wakes the waiters after letting it go. With an empty fn it serves
  // to take the mutex once, so that plain reads afterwards see what another thread changed under
  // it.
  template <typename Fn>
  void Change(Fn fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn();
    }
    cv_.notify_all();
  }
  // Gives the predicate's last result, so false means kBound ran out. The predicate runs with the
  // mutex held and must not call Change or WaitFor on the same object.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, pred);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// What a test thread saw of itself.
struct Probe {
  Shared shared;
  bool started = false;
  bool gate = false;  // the thread waits for it before returning
  bool returned = false;
  bool exited = false;  // the host thread has gone
  bool markCleanup = false;
  bool throwInEntry = false;
  bool releaseInEntry = false;
  uint32_t id = 0;
  uint32_t stack = 0;
  uint32_t nameStatus = 0xFFFF;
  std::string name;
  uint32_t argumentCount = 0;
  std::vector<uint32_t> values;
  _tagSYSTHR* block = nullptr;
};

// Entry functions receive only variants, so this is how they find the running test's probe. The
// fixture clears it after waiting for the threads to leave the list.
Probe* g_probe = nullptr;

uint32_t ProbeEntry(uint32_t count, _tagVariant* arguments) {
  Probe* probe = g_probe;
  char name[256];
  uint32_t nameStatus = SvcGetThreadName(sizeof name, name);
  _tagSYSTHR* block = SvcGetThreadEnvironment();
  // Marked before started is published, so a test that has seen started can rely on the end event
  // being due.
  if (probe->markCleanup) SvcSetThreadCleanupEvent(SvcGetCurrentThreadIdEx());
  probe->shared.Change([&] {
    probe->started = true;
    probe->id = SvcGetCurrentThreadIdEx();
    probe->nameStatus = nameStatus;
    probe->name = name;
    probe->block = block;
    probe->stack = block ? block->stackSize : 0;
  });
  // The result is ignored: if the gate stays shut the thread goes on after kBound and can still
  // end.
  probe->shared.WaitFor([&] { return probe->gate; });
  // The caller may have changed its own array by now: these are the copies.
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < count; ++i) values.push_back(arguments[i].value.u32);
  probe->shared.Change([&] {
    probe->argumentCount = count;
    probe->values = values;
    probe->returned = true;
  });
  if (probe->throwInEntry) throw std::runtime_error("entry failed");
  if (probe->releaseInEntry) {
    SvcReleaseThread();
    probe->shared.Change([&] { probe->returned = false; });  // never reached
  }
  return 0;
}

// End-of-thread events seen by the built-in handler slot.
struct Ended {
  Shared shared;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> types;
};
Ended* g_ended = nullptr;

void OnThreadEnded(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  if (eventId != SVC_EVENT_THREAD_ENDED || !g_ended) return;
  g_ended->shared.Change([&] {
    g_ended->ids.push_back(data[0].value.u32);
    g_ended->types.push_back(data[0].type);
  });
}

size_t g_hostStack = 0;
bool RecordingStarter(size_t stackBytes, platform::ThreadBody body, void* argument) {
  g_hostStack = stackBytes;
  return platform::StartHostThread(stackBytes, body, argument);
}
bool RefusingStarter(size_t, platform::ThreadBody, void*) { return false; }

// The list under its lock.
class ListGuard {
 public:
  // Waits without limit and needs an initialised threadLock, so ListCount and InList belong
  // between PrvInitThreads and the point where PrvDeinitThreads deletes the lock.
  ListGuard() { OsdLockSemaphore(&SvcGetGlobalDataEx()->threadLock, INFINITE); }
  ~ListGuard() { OsdUnlockSemaphore(&SvcGetGlobalDataEx()->threadLock); }
};

uint32_t ListCount() {
  ListGuard guard;
  uint32_t count = 0;
  SvcGetNumberOfItemsInLockedList(&SvcGetGlobalDataEx()->threadList, &count);
  return count;
}

bool InList(const _tagSYSTHR* block) {
  ListGuard guard;
  // The cast works because the list item stands at the start of the block. Only addresses are
  // compared; the block asked about is not read through its pointer.
  for (_tagSYSITEM* item = SvcGetGlobalDataEx()->threadList.first; item; item = item->next)
    if (reinterpret_cast<_tagSYSTHR*>(item) == block) return true;
  return false;
}

// Environment blocks still allocated.
uint32_t EnvBlocksAlive() {
  // Blocks are recognised by their description text, so a changed text would make this count 0 and
  // the zero checks would pass without proving anything; the straggler test, which expects 1,
  // would show it.
  uint32_t count = 0;
  for (const std::string& text : TrackedBlockDescriptions())
    if (text == "Sup: Thread Env Block") ++count;
  return count;
}

// Threads without the end-of-thread mark announce nothing: their end is
// seen as the list emptying, within the bound.
bool ListEmptiesInTime() {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (ListCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SvcPollingDispatch();
  }
  return true;
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    ASSERT_EQ(PrvInitThreads(), 0u);
    g_probe = &probe_;
    g_ended = &ended_;
    // No event layer is started here, so the handler lands in the built-in slot; that is why no
    // handle is asked for and TearDown releases handle 0.
    ASSERT_EQ(SvcAllocateEventHandlerEx(OnThreadEnded, "test", SVC_EVENT_ANY_GROUP,
                                        SVC_EVENT_THREAD_ENDED, 0, 0, nullptr, nullptr),
              0u);
  }

  void TearDown() override {
    // Comes first because running threads still use probe_, the list lock and their blocks, which
    // go away later.
    EXPECT_TRUE(ListEmptiesInTime());
    EXPECT_EQ(EnvBlocksAlive(), 0u);
    SvcReleaseEventHandler(0);
    platform::SetThreadStarter(nullptr);
    PrvDeinitThreads();
    // The lock is deleted when the list has emptied in time, so this also shows that the shutdown
    // gave up on no thread.
    EXPECT_EQ(SvcGetGlobalDataEx()->threadLock.initialised, 0u);
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
    g_probe = nullptr;
    g_ended = nullptr;
  }

  // Starts ProbeEntry and waits until it has looked at itself.
  void StartProbe(const char* name, uint32_t stack, uint32_t count = 0,
                  const _tagVariant* arguments = nullptr) {
    ASSERT_EQ(SvcAllocateThread(ProbeEntry, name, stack, count, arguments), 0u);
    ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.started; }));
  }

  void OpenGate() {
    probe_.shared.Change([&] { probe_.gate = true; });
  }

  // For tests that run several threads: call it when the previous one has left the list, since a
  // closed gate would hold a thread that has not passed it yet. The flags that steer the entry and
  // the events in ended_ are kept.
  void Reset() {
    probe_.shared.Change([&] {
      probe_.started = probe_.gate = probe_.returned = false;
      probe_.block = nullptr;
    });
  }

  Probe probe_;
  Ended ended_;
};

// The recorded size is kept between 2048 and 65536 and rounded down to a multiple of 16: 5000
// becomes 312 * 16 = 4992 and 65535 becomes 4095 * 16 = 65520, while 70000 is cut to 65536. The
// host thread gets 262144 bytes or more in each row.
TEST_F(ThreadTest, StackSizeIsRecordedClampedWhileTheHostGetsAtLeast256K) {
  struct Row {
    uint32_t requested;
    uint32_t recorded;
  };
  const Row rows[] = {{0, 2048},      {100, 2048},     {2048, 2048},
                      {5000, 4992},   {65535, 65520},  {65536, 65536},
                      {70000, 65536}, {131072, 65536}, {1048576, 65536}};
  platform::SetThreadStarter(RecordingStarter);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.requested);
    Reset();
    g_hostStack = 0;
    StartProbe("stack", row.requested);
    EXPECT_EQ(probe_.stack, row.recorded);
    EXPECT_GE(g_hostStack, 256u * 1024u);
    OpenGate();
    ASSERT_TRUE(ListEmptiesInTime());
  }
}

TEST_F(ThreadTest, NameIsCutToWholeCharactersOf31Bytes) {
  const std::string a31(31, 'a');
  struct Row {
    std::string given;
    std::string registered;
  };
  // A two-byte character is kept whole or dropped: after 30 letters it would end at byte 32 and
  // goes, after 29 it ends at byte 31 and stays.
  const Row rows[] = {
      {"Sup: Work to Do", "Sup: Work to Do"},
      {a31, a31},
      {a31 + "b", a31},
      {std::string(30, 'a') + "\xC3\xA9", std::string(30, 'a')},  // é would need bytes 31-32
      {std::string(29, 'a') + "\xC3\xA9", std::string(29, 'a') + "\xC3\xA9"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    Reset();
    StartProbe(row.given.c_str(), 4096);
    EXPECT_EQ(probe_.nameStatus, 0u);
    EXPECT_EQ(probe_.name, row.registered);
    OpenGate();
    ASSERT_TRUE(ListEmptiesInTime());
  }
}

uint32_t RenameEntry(uint32_t, _tagVariant*) {
  Probe* probe = g_probe;
  // Filled to the last place, so a lookup that wrote nothing would show in the joined text. Eight
  // bytes hold seven letters and the terminator, "origina", and the four of shortBuffer hold
  // "ren".
  char old[8] = "xxxxxxx";
  char now[64] = "";
  char shortBuffer[4] = "xxx";
  uint32_t setStatus = SvcSetThreadName("renamed thread", sizeof old, old);
  SvcGetThreadName(sizeof shortBuffer, shortBuffer);
  SvcGetThreadName(sizeof now, now);
  probe->shared.Change([&] {
    probe->nameStatus = setStatus;
    probe->name = std::string(old) + "|" + now + "|" + shortBuffer;
    probe->returned = true;
  });
  return 0;
}

TEST_F(ThreadTest, RenameGivesTheOldNameAndLookupsCutToTheBuffer) {
  ASSERT_EQ(SvcAllocateThread(RenameEntry, "original name", 4096, 0, nullptr), 0u);
  ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.returned; }));
  EXPECT_EQ(probe_.nameStatus, 0u);
  EXPECT_EQ(probe_.name, "origina|renamed thread|ren");
}

TEST_F(ThreadTest, ThreadsStartedElsewhereAreNotRegistered) {
  // The test's own thread was not started through SvcAllocateThread, so it has no block. The
  // buffer begins with text to show that a failed lookup empties it.
  char text[16] = "junk";
  EXPECT_EQ(SvcGetThreadName(sizeof text, text), SVC_NOT_FOUND);
  EXPECT_STREQ(text, "");
  char old[16] = "junk";
  EXPECT_EQ(SvcSetThreadName("new", sizeof old, old), SVC_NOT_FOUND);
  EXPECT_EQ(SvcGetThreadEnvironment(), nullptr);
  EXPECT_EQ(SvcSetThreadCleanupEvent(SvcGetCurrentThreadIdEx()), SVC_NOT_FOUND);
  EXPECT_EQ(SvcSetThreadCleanupEvent(0), SVC_NOT_FOUND);
}

TEST_F(ThreadTest, AtMostEightArgumentsAreCopiedForTheEntry) {
  // One more than the limit of eight. The values run from 100 to 108, so the result tells which
  // one was dropped: the last, 108.
  _tagVariant arguments[9] = {};
  for (uint32_t i = 0; i < 9; ++i) {
    arguments[i].type = VARIANT_ULONG;
    arguments[i].value.u32 = 100 + i;
  }
  StartProbe("arguments", 4096, 9, arguments);
  for (_tagVariant& argument : arguments) argument.value.u32 = 0;  // the thread has copies
  OpenGate();
  ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.returned; }));
  EXPECT_EQ(probe_.argumentCount, 8u);
  EXPECT_EQ(probe_.values, (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST_F(ThreadTest, ThreadIsListedWhileRunningAndLeavesWithItsEndEvent) {
  probe_.markCleanup = true;
  StartProbe("listed", 4096);
  EXPECT_EQ(ListCount(), 1u);
  ASSERT_NE(probe_.block, nullptr);
  EXPECT_TRUE(InList(probe_.block));
  EXPECT_EQ(probe_.block->threadId, probe_.id);
  EXPECT_NE(probe_.id, SvcGetCurrentThreadIdEx());

  OpenGate();
  // Waiting for the event rather than for an empty list lets the next check prove the order of the
  // two.
  ASSERT_TRUE(ended_.shared.WaitFor([&] { return !ended_.ids.empty(); }));
  // The event follows the block's removal.
  EXPECT_EQ(ListCount(), 0u);
  EXPECT_EQ(ended_.ids, std::vector<uint32_t>{probe_.id});
  EXPECT_EQ(ended_.types, std::vector<uint32_t>{VARIANT_ULONG});
}

TEST_F(ThreadTest, OnlyMarkedThreadsRaiseTheEndEvent) {
  StartProbe("unmarked", 4096);
  uint32_t unmarked = probe_.id;
  OpenGate();
  ASSERT_TRUE(ListEmptiesInTime());

  Reset();
  probe_.markCleanup = true;
  StartProbe("marked", 4096);
  uint32_t marked = probe_.id;
  OpenGate();
  ASSERT_TRUE(ended_.shared.WaitFor([&] { return !ended_.ids.empty(); }));
  ASSERT_TRUE(ListEmptiesInTime());
  EXPECT_EQ(ended_.ids, std::vector<uint32_t>{marked});
  EXPECT_NE(unmarked, marked);
}

TEST_F(ThreadTest, RefusedStartGives14AndLeavesNothingBehind) {
  platform::SetThreadStarter(RefusingStarter);
  EXPECT_EQ(SvcAllocateThread(ProbeEntry, "refused", 4096, 0, nullptr), SVC_OUT_OF_MEMORY);
  EXPECT_EQ(ListCount(), 0u);
  EXPECT_EQ(EnvBlocksAlive(), 0u);
}

TEST_F(ThreadTest, StartWithoutTheThreadLayerIsRefused) {
  PrvDeinitThreads();
  EXPECT_EQ(SvcAllocateThread(ProbeEntry, "early", 4096, 0, nullptr), SVC_NOT_INITIALISED);
  EXPECT_EQ(EnvBlocksAlive(), 0u);
  // The missing entry is reported even with the layer down, so the argument is checked before the
  // state of the layer.
  EXPECT_EQ(SvcAllocateThread(nullptr, "no entry", 4096, 0, nullptr), SVC_BAD_ARGUMENT);
  // Started again because TearDown takes the list lock and stops the layer itself.
  ASSERT_EQ(PrvInitThreads(), 0u);
}

TEST_F(ThreadTest, ExceptionInTheEntryEndsOnlyThatThread) {
  TraceCapture trace({CRITICAL});
  probe_.markCleanup = true;
  probe_.throwInEntry = true;
  StartProbe("thrower", 4096);
  OpenGate();
  // The process survives, the end event still comes and the block leaves the list, so the layer
  // catches the exception and does its usual ending.
  ASSERT_TRUE(ended_.shared.WaitFor([&] { return !ended_.ids.empty(); }));
  EXPECT_EQ(ListCount(), 0u);
  EXPECT_TRUE(trace.Contains("Sup: Thread thrower ended by an exception"));
}

TEST_F(ThreadTest, ReleaseThreadEndsAtOnceAndLeavesTheList) {
  probe_.markCleanup = true;
  probe_.releaseInEntry = true;
  StartProbe("released", 4096);
  OpenGate();
  ASSERT_TRUE(ended_.shared.WaitFor([&] { return !ended_.ids.empty(); }));
  EXPECT_EQ(ListCount(), 0u);
  EXPECT_TRUE(probe_.returned) << "code after SvcReleaseThread ran";
}

// Shutdown of the layer waits for threads that are still running.
uint32_t BusyEntry(uint32_t, _tagVariant*) {
  Probe* probe = g_probe;
  probe->shared.Change([&] { probe->started = true; });
  // Unsigned subtraction keeps the 300 ms right even if the millisecond counter wraps in between.
  uint32_t start = SvcGetTimeInMilliseconds();
  while (SvcGetTimeInMilliseconds() - start < 300) SvcPollingDispatch();
  probe->shared.Change([&] { probe->returned = true; });
  return 0;
}

TEST_F(ThreadTest, ShutdownWaitsForTheListToEmptyThenDeletesTheLock) {
  ASSERT_EQ(SvcAllocateThread(BusyEntry, "busy", 4096, 0, nullptr), 0u);
  ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.started; }));
  PrvDeinitThreads();
  // Takes the mutex once so that the plain read of returned is ordered after the thread's write.
  probe_.shared.Change([] {});
  EXPECT_TRUE(probe_.returned);
  EXPECT_EQ(SvcGetGlobalDataEx()->threadLock.initialised, 0u);
  ASSERT_EQ(PrvInitThreads(), 0u);
}

// Tells when the host thread has gone: thread-local objects die after the
// thread layer's end of the thread.
struct ExitSignal {
  Probe* probe = nullptr;
  ~ExitSignal() {
    if (probe) probe->shared.Change([this] { probe->exited = true; });
  }
};
thread_local ExitSignal t_exit;

uint32_t StragglerEntry(uint32_t, _tagVariant*) {
  Probe* probe = g_probe;
  // The first use creates this thread's t_exit, and with it the destructor that runs when the
  // thread goes.
  t_exit.probe = probe;
  probe->shared.Change([&] { probe->started = true; });
  probe->shared.WaitFor([&] { return probe->gate; });
  return 0;
}

// About 5 s: shutdown gives up on a thread that does not end. The thread
// must still be able to end safely later, after its block was freed with
// the other leftovers.
TEST_F(ThreadTest, ThreadOutlivingShutdownEndsWithoutTouchingItsFreedBlock) {
  ASSERT_EQ(SvcAllocateThread(StragglerEntry, "straggler", 4096, 0, nullptr), 0u);
  ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.started; }));
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  _tagSYSTHR* block = reinterpret_cast<_tagSYSTHR*>(glb->threadList.first);
  ASSERT_NE(block, nullptr);
  // With the mark set, a normal end would raise the event; that ids stays empty shows that the
  // late end skips it.
  ASSERT_EQ(SvcSetThreadCleanupEvent(block->threadId), 0u);

  // Gives up while the straggler waits at the gate: that wait lasts up to 10 s, longer than the
  // shutdown's 5. The list is emptied, but block and lock remain.
  PrvDeinitThreads();
  EXPECT_EQ(ListCount(), 0u);
  EXPECT_EQ(glb->threadLock.initialised, 1u) << "the straggler still needs the lock";
  EXPECT_EQ(EnvBlocksAlive(), 1u);
  EXPECT_EQ(SvcReleaseMemory(block), 0u);  // as the memory list's shutdown would

  OpenGate();
  // The list is already empty and no event is expected, so the thread-local destructor is what
  // tells that the thread has ended.
  ASSERT_TRUE(probe_.shared.WaitFor([&] { return probe_.exited; }));
  ended_.shared.Change([] {});
  EXPECT_TRUE(ended_.ids.empty());
  ASSERT_EQ(PrvInitThreads(), 0u);  // keeps the lock
}

// A service thread counts its wake-ups until it is told to stop.
struct Service {
  Shared shared;
  _tagSYSSRVTHR record = {};
  uint32_t wakes = 0;
  uint32_t lastWait = 0xFFFF;
  bool acknowledged = false;
};
Service* g_service = nullptr;

uint32_t ServiceEntry(uint32_t, _tagVariant*) {
  Service* service = g_service;
  uint32_t status;
  while ((status = SvcWaitForService(&service->record)) == SVC_OK)
    service->shared.Change([&] { ++service->wakes; });
  // Published before SvcTerminateServiceThread, since the releasing side may go on, and Service
  // may go away, after that call.
  service->shared.Change([&] {
    service->lastWait = status;
    service->acknowledged = true;
  });
  SvcTerminateServiceThread(&service->record);
  return 0;
}

TEST_F(ThreadTest, ServiceThreadWakesOnSignalAndStopsOnRelease) {
  Service service;
  g_service = &service;
  ASSERT_EQ(SvcAllocateServiceThread(ServiceEntry, "Sup: Test service", 4096, 0, nullptr,
                                     &service.record),
            0u);
  EXPECT_EQ(service.record.state, SVC_SERVICE_RUNNING);
  EXPECT_NE(service.record.event, 0u);
  // Each wake-up is awaited before the next signal, so the count comes out at 3 whether or not
  // signals sent close together would merge.
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(SvcSignalServiceThread(&service.record), 0u);
    ASSERT_TRUE(service.shared.WaitFor([&] { return service.wakes == i; }));
  }

  EXPECT_EQ(SvcReleaseServiceThread(&service.record), 0u);
  service.shared.Change([] {});
  EXPECT_TRUE(service.acknowledged);
  EXPECT_EQ(service.lastWait, SVC_END_OF_ENUM);
  EXPECT_EQ(service.wakes, 3u);
  EXPECT_EQ(service.record.state, SVC_SERVICE_STOPPED);
  EXPECT_EQ(service.record.event, 0u);
  uint32_t events = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &events);
  EXPECT_EQ(events, 0u);

  // Stopped: waiting gives 2 at once, releasing again does nothing.
  EXPECT_EQ(SvcWaitForService(&service.record), SVC_END_OF_ENUM);
  EXPECT_EQ(SvcReleaseServiceThread(&service.record), 0u);
  g_service = nullptr;
}

TEST_F(ThreadTest, ServiceThreadThatCannotStartLeavesTheRecordStopped) {
  Service service;
  g_service = &service;
  platform::SetThreadStarter(RefusingStarter);
  EXPECT_EQ(SvcAllocateServiceThread(ServiceEntry, "Sup: Test service", 4096, 0, nullptr,
                                     &service.record),
            SVC_OUT_OF_MEMORY);
  EXPECT_EQ(service.record.state, SVC_SERVICE_STOPPED);
  EXPECT_EQ(service.record.event, 0u);
  uint32_t events = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &events);
  EXPECT_EQ(events, 0u);
  g_service = nullptr;
}

TEST(ThreadPriority, LevelsMapToWindowsPriorities) {
  struct Row {
    uint32_t level;
    int32_t priority;
  };
  // The levels are not in order of priority: 4 and 5 lie below 1, and 9, which is outside 0 to 6,
  // is treated as normal.
  const Row rows[] = {
      {0, platform::THREAD_PRIORITY_IDLE},          {1, platform::THREAD_PRIORITY_NORMAL},
      {2, platform::THREAD_PRIORITY_ABOVE_NORMAL},  {3, platform::THREAD_PRIORITY_HIGHEST},
      {4, platform::THREAD_PRIORITY_BELOW_NORMAL},  {5, platform::THREAD_PRIORITY_LOWEST},
      {6, platform::THREAD_PRIORITY_TIME_CRITICAL}, {9, platform::THREAD_PRIORITY_NORMAL}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    // On a thread of its own: a new thread inherits its creator's nice value.
    int32_t seen = 99;
    std::thread([&] {
      // Starts away from normal, so levels 1 and 9 have to change something to pass.
      platform::SetThreadPriority(platform::THREAD_PRIORITY_HIGHEST);
      EXPECT_EQ(SvcSetPriority(row.level), 0u);
      seen = platform::GetThreadPriority();
    }).join();
    EXPECT_EQ(seen, row.priority);
  }
}

TEST(ThreadTime, ClocksAndDateTexts) {
  uint64_t before = static_cast<uint64_t>(time(nullptr));
  uint64_t now = SvcGetTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);

  uint32_t start = SvcGetTimeInMilliseconds();
  SvcDelay(20);
  EXPECT_GE(SvcGetTimeInMilliseconds() - start, 20u);

  // The texts are in local time, so the zone is fixed to make them independent of the machine's
  // setting.
  setenv("TZ", "UTC", 1);
  tzset();
  // 1970 has 365 days, so 366 whole days after its start is 2 January 1971; the rest adds
  // 03:04:05.
  const uint64_t moment = 86400 * 366 + 3 * 3600 + 4 * 60 + 5;  // 1971-01-02 03:04:05
  char text[64];
  EXPECT_EQ(SvcGetDateTimeString(moment, sizeof text, text), 17u);
  EXPECT_STREQ(text, "01/02/71 03:04:05");
  EXPECT_EQ(SvcGetTimeString(moment, sizeof text, text), 8u);
  EXPECT_STREQ(text, "03:04:05");
  EXPECT_EQ(SvcGetDateString(moment, sizeof text, text), 8u);
  EXPECT_STREQ(text, "01/02/71");
  // The text has 17 characters and needs 18 bytes with its terminator, so a size of 17 gives 0
  // instead of a length.
  EXPECT_EQ(SvcGetDateTimeString(moment, 17, text), 0u);  // no room for the terminator
  EXPECT_EQ(SvcGetDateTimeString(moment, 0, text), 0u);
}

// A fixed catalogue, so the expected texts do not hang on the real wording. Odd numbers hold the
// singular and the next even one its plural; an unexpected id gives "?", which then shows in the
// result.
const char* TestMessages(uint32_t id) {
  if (id >> 16 != 40) return "?";
  switch (id & 0xFFFF) {
    case 41:
      return "%lu second";
    case 42:
      return "%lu seconds";
    case 43:
      return "%lu hour";
    case 44:
      return "%lu hours";
    case 45:
      return "%lu minute";
    case 46:
      return "%lu minutes";
    case 47:
      return "%lu day";
    case 48:
      return "%lu days";
    case 49:
      return "%lu week";
    case 50:
      return "%lu weeks";
  }
  return "?";
}

TEST(ElapsedTime, PartsRoundingAndOrder) {
  struct Row {
    uint32_t seconds;
    const char* text;
  };
  // Seconds are rounded down before they are split: 34 gives 30, 121 gives 120 and 200 gives 195,
  // which is 3 minutes 15. 0 counts as 1. 700000 is 604800 + 86400 + 8800, and the last part gives
  // 2 hours, its 26 minutes left out.
  const Row rows[] = {
      {0, "1 second"},
      {1, "1 second"},
      {30, "30 seconds"},
      {34, "30 seconds"},  // above 30 s: multiples of 5
      {95, "1 minute,35 seconds"},
      {120, "2 minutes"},
      {121, "2 minutes"},  // above 120 s: multiples of 15
      {200, "3 minutes,15 seconds"},
      {3600, "1 hour"},
      {7322, "2 hours,2 minutes"},
      {90061, "1 day,1 hour,1 minute"},  // no seconds once days are there
      {172800, "2 days"},
      {700000, "1 week,1 day,2 hours"},  // no minutes once weeks are there
      {1209600 + 59, "2 weeks"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    char text[128] = "junk";
    PrvFormatElapsedTime(row.seconds, TestMessages, sizeof text, text);
    EXPECT_STREQ(text, row.text);
  }

  // Nine characters and the terminator fit, so "1 minute,35 seconds" stops after the comma.
  char cut[10];
  PrvFormatElapsedTime(95, TestMessages, sizeof cut, cut);
  EXPECT_STREQ(cut, "1 minute,");
}

TEST(ElapsedTime, TextsComeFromTheCatalogue) {
  char minute[128];
  char seconds[128];
  // Builds the expectation from the same messages, singular 45 for 1 minute and plural 42 for 35
  // seconds, so that a reworded catalogue does not break the test.
  Txtsnprintf(minute, sizeof minute, SvcGetMessagePtr(40u << 16 | 45), 1u);
  Txtsnprintf(seconds, sizeof seconds, SvcGetMessagePtr(40u << 16 | 42), 35u);
  char text[256];
  EXPECT_EQ(SvcGetElapsedTimeString(95, sizeof text, text), 0u);
  EXPECT_EQ(std::string(text), std::string(minute) + "," + seconds);
}

}  // namespace
