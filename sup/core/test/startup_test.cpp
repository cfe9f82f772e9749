// Library start-up and shutdown: which steps run, in which order, what a
// failure undoes, and what the path map and node identity become.
#include "sup/core/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/osd/osd_startup.h"
#include "sup/service/instance.h"
#include "sup/text/runtime_number.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"
#include "support/library_machine.h"
#include "support/test_modules.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;

// One event as the handler saw it; text stays empty except for progress events and id 0x1000A.
struct Event {
  uint32_t id;
  std::string text;  // progress text or instance name
};

// Events also arrive from the library's work threads.
std::mutex g_eventsLock;
// Guarded by g_eventsLock; tests read it through Events and Count and empty it with ClearEvents.
std::vector<Event> g_events;

// Reads data[0] as a C string only for the two ids known to carry one. The text is copied into the
// event before the lock is taken, which keeps the locked part short.
void Record(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  Event event{eventId, ""};
  if (eventId == SVC_EVENT_PROGRESS || eventId == 0x1000A)
    event.text = static_cast<const char*>(data[0].value.ptr);
  std::lock_guard<std::mutex> held(g_eventsLock);
  g_events.push_back(event);
}

// Returns a copy, so callers can loop over it without the lock while work threads go on adding
// events.
std::vector<Event> Events() {
  std::lock_guard<std::mutex> held(g_eventsLock);
  return g_events;
}

void ClearEvents() {
  std::lock_guard<std::mutex> held(g_eventsLock);
  g_events.clear();
}

struct StepCall {
  uint32_t step;
  uint32_t bit;
};
// Undo calls in the order they arrived; the tests compare this order.
std::vector<StepCall> g_undone;
// 0 means that no step fails, as the steps count from 1. SetUp resets this but not g_failCode,
// which matters only while a step is chosen.
uint32_t g_failStep = 0;
uint32_t g_failCode = 0;

// Called for the sub-steps of the basic services, both when starting and when undoing. Undo calls
// are recorded and succeed; a start call fails with g_failCode if its step is the chosen one.
uint32_t StepHook(uint32_t step, uint32_t bit, uint32_t undo) {
  if (undo) {
    g_undone.push_back({step, bit});
    return 0;
  }
  return step == g_failStep ? g_failCode : 0;
}

// The machine set-up is shared by the whole suite, while the event handler and step hook are
// renewed for each test. A test must stop as often as it started, or TearDown finds a reference
// count that is not 0.
class StartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("startup_test"); }

  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override {
    ClearEvents();
    g_undone.clear();
    g_failStep = 0;
    // Registered before any start, so that events sent during start-up are seen too.
    SvcAllocateEventHandlerEx(Record, "Test: events", SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0,
                              nullptr, nullptr);
    PrvSetBasicServicesHook(StepHook);
  }

  void TearDown() override {
    PrvSetBasicServicesHook(nullptr);
    SvcReleaseEventHandler(0);
    // Every test leaves the library stopped.
    for (uint32_t bit = 0; bit < 32; ++bit) EXPECT_EQ(Glb()->refCounts[bit], 0u) << "bit " << bit;
  }

  static _tagSYSGLB* Glb() { return SvcGetGlobalDataEx(); }

  // Runs SvcInitialize with kProgram as argument 0. All strings are in place before pointers to
  // them are taken, because a growing vector would move them. The argument array lives only until
  // this returns.
  static uint32_t Start(uint32_t flags, std::vector<std::string> args = {}) {
    std::vector<std::string> strings = {kProgram};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    // Closes the array but is not counted: one extra argument gives a count of 2.
    argv.push_back(nullptr);
    return SvcInitialize(flags, static_cast<uint32_t>(strings.size()), argv.data());
  }

  static std::string PathMap(uint32_t index) {
    char buffer[4096];
    SvcGetPathMap(index, sizeof(buffer), buffer);
    return buffer;
  }

  // An empty text matches every event with that id.
  static size_t Count(uint32_t eventId, const std::string& text = "") {
    size_t n = 0;
    for (const Event& e : Events())
      if (e.id == eventId && (text.empty() || e.text == text)) ++n;
    return n;
  }

  static constexpr const char* kProgram = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
};

TEST_F(StartupTest, FlagsZeroBuildsPathMapAndRunsNoStep) {
  ASSERT_EQ(Start(0, {"-x=1"}), SVC_OK);

  EXPECT_EQ(Count(SVC_EVENT_STARTUP_COMPLETE), 0u);
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS), 0u);
  EXPECT_EQ(Glb()->pathMapBuilt, 1u);
  EXPECT_STREQ(Glb()->commandLine, "C:\\App\\win\\x86_64\\ktwinsvc.exe -x=1");
  EXPECT_STREQ(Glb()->programFileName, "ktwinsvc.exe");
  // All entries derive from kProgram: its folder is PATHROOT, dropping win\x86_64 gives
  // PATHAPPROOT, and the parent of that is PATHMFGROOT. The resource, log and config folders lie
  // below PATHAPPROOT.
  struct {
    uint32_t index;
    const char* path;
  } const rows[] = {
      {PATHROOT, "C:\\App\\win\\x86_64"},  {PATHAPPROOT, "C:\\App"},
      {PATHRESOURCE, "C:\\App\\resource"}, {PATHMFGROOT, "C:"},
      {PATHLOG, "C:\\App\\log"},           {PATHCONFIG, "C:\\App\\config"},
  };
  for (const auto& row : rows) EXPECT_EQ(PathMap(row.index), row.path) << "entry " << row.index;
}

TEST_F(StartupTest, SystemStepsWithoutBasicServicesStartNothing) {
  // The start succeeds, but without the basic services flag the system manager is passed over and
  // no support instance is made.
  EXPECT_EQ(Start(SVC_INIT_SYSTEM_MANAGER), SVC_OK);
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS), 0u);
  EXPECT_EQ(Count(SVC_EVENT_STARTUP_COMPLETE), 0u);
  EXPECT_EQ(Glb()->supInstance, 0u);
}

TEST_F(StartupTest, FailingSubStepUndoesCompletedOnesInReverse) {
  g_failStep = 8;  // the handle tables
  g_failCode = SVC_HANDLE_TABLE_FULL;
  ASSERT_EQ(Start(SVC_INIT_BASIC_SERVICES), SVC_HANDLE_TABLE_FULL);

  std::vector<uint32_t> steps;
  uint32_t mask = 0;
  for (const StepCall& call : g_undone) {
    steps.push_back(call.step);
    mask |= 1u << call.bit;
  }
  // Step 8 failed, so it is not undone itself; only the seven completed before it are.
  EXPECT_EQ(steps, (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1}));
  // Bits differ from step numbers: 0x15F is bits 0 to 4, 6 and 8, one for each of the seven steps.
  EXPECT_EQ(mask, 0x15Fu);
  EXPECT_EQ(Count(SVC_EVENT_STARTUP_COMPLETE), 0u);

  // What the failure undid can be started again, path map included.
  g_failStep = 0;
  ASSERT_EQ(Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
  EXPECT_EQ(PathMap(PATHAPPROOT), "C:\\App");
  EXPECT_EQ(SvcDeinitialize(SVC_INIT_BASIC_SERVICES), SVC_OK);
}

TEST_F(StartupTest, FullShutdownUndoesSubStepsInReverseBitOrder) {
  ASSERT_EQ(Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
  EXPECT_TRUE(g_undone.empty());
  SvcDeinitialize(SVC_INIT_BASIC_SERVICES);

  std::vector<uint32_t> bits;
  for (const StepCall& call : g_undone) bits.push_back(call.bit);
  // The order is not simply descending: 28 and 27 come between 18 and 17, and 15 comes before 16.
  // Keep this list in line with the start order, not with the bit numbers.
  EXPECT_EQ(bits, (std::vector<uint32_t>{24, 20, 19, 18, 28, 27, 17, 15, 16, 14, 13,
                                         12, 11, 10, 9,  8,  6,  4,  3,  2,  1,  0}));
}

TEST_F(StartupTest, NestedStartCountsAndLastStopEnds) {
  ASSERT_EQ(Start(3), SVC_OK);
  ASSERT_EQ(Start(3), SVC_OK);
  EXPECT_EQ(Glb()->refCounts[0], 2u);
  EXPECT_EQ(Glb()->refCounts[1], 2u);
  // The second start only raises the counts, so the step reports progress once, while the
  // completion event is sent for both starts.
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS, "Initializing System Manager"), 1u);
  EXPECT_EQ(Count(SVC_EVENT_STARTUP_COMPLETE), 2u);

  ClearEvents();
  // The first stop lowers both counts to 1 and must leave the support instance running.
  SvcDeinitialize(3);
  EXPECT_EQ(Glb()->refCounts[0], 1u);
  EXPECT_EQ(Glb()->refCounts[1], 1u);
  EXPECT_NE(Glb()->supInstance, 0u);
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS, "Deinitializing System Manager"), 0u);
  EXPECT_EQ(Count(SVC_EVENT_SYSTEM_SHUTDOWN), 2u);  // before each table

  SvcDeinitialize(3);
  EXPECT_EQ(Glb()->supInstance, 0u);
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS, "Deinitializing System Manager"), 1u);
  EXPECT_EQ(Count(SVC_EVENT_PROGRESS, "Deinitializing Basic Services"), 1u);
}

TEST_F(StartupTest, EverySystemStepStartsAndStops) {
  // Sets bits 0, 1, 2, 5, 17, 19 and 29; the loop below checks the counts of all but bit 29, which
  // doneMask covers.
  const uint32_t flags = 0x20000000 | 0x1 | 0x2 | 0x4 | 0x20 | 0x20000 | 0x80000;
  ASSERT_EQ(Start(flags), SVC_OK);
  for (uint32_t bit : {0u, 1u, 2u, 5u, 17u, 19u}) EXPECT_EQ(Glb()->refCounts[bit], 1u) << bit;
  EXPECT_EQ(Glb()->doneMask, flags);
  EXPECT_NE(Glb()->recordManagerLock, 0u);
  EXPECT_NE(Glb()->moduleLock, 0u);
  ASSERT_EQ(Count(SVC_EVENT_STARTUP_COMPLETE), 1u);

  {
    TraceCapture trace({RESOURCE});
    SvcDeinitialize(flags);
    // The streamed text is evaluated only on failure, when at least one trace line exists, so
    // front() is never called on an empty list.
    EXPECT_FALSE(trace.Contains("was not released")) << trace.Texts().front();
  }
  EXPECT_EQ(Glb()->recordManagerLock, 0u);
  EXPECT_EQ(Glb()->moduleLock, 0u);
  // Unlike the locks, the flags of the last start remain readable after the stop.
  EXPECT_EQ(Glb()->flags, flags);
}

TEST_F(StartupTest, ABlockLeftAtShutdownIsReportedAfterTheGlobalObjectsGo) {
  const uint32_t flags = 0x20000000 | 0x1;
  ASSERT_EQ(Start(flags), SVC_OK);
  void* block = nullptr;
  // Left allocated on purpose; the pointer must not be used after the shutdown below.
  ASSERT_EQ(SvcAllocateMemory(16, 0, "Test: Left Behind", &block), SVC_OK);
  TraceCapture trace({RESOURCE});
  SvcDeinitialize(flags);  // frees the block after reporting it
  EXPECT_TRUE(
      trace.Contains("Sup: The memory block 'Test: Left Behind' of 16 bytes was not released"));
}

TEST_F(StartupTest, DriverManagerReleasesTrackedInstancesNewestFirst) {
  const uint32_t flags = 0x1 | 0x2 | 0x20000;
  ASSERT_EQ(Start(flags), SVC_OK);
  uint64_t one = 0, two = 0;
  const std::string module = TestModules::Name("tst");
  ASSERT_EQ(SvcAllocateInstance(0, 7, module.c_str(), "one", &one), SVC_OK);
  ASSERT_EQ(SvcAllocateInstance(0, 7, module.c_str(), "two", &two), SVC_OK);
  // The same module and name are refused even though the second argument differs.
  EXPECT_EQ(SvcAllocateInstance(0, 0x7E57, module.c_str(), "two", &two), SVC_INSTANCE_EXISTS);
  // Copied before the shutdown, for comparison afterwards.
  std::string nodeName = Glb()->nodeName;

  ClearEvents();
  SvcDeinitialize(flags);
  std::vector<std::string> released;
  for (const Event& e : Events())
    if (e.id == 0x1000A) released.push_back(e.text);
  // The support instance bears the node name and was made during start-up, before the other two,
  // so it goes last.
  EXPECT_EQ(released, (std::vector<std::string>{"two", "one", nodeName}));
}

TEST_F(StartupTest, ArgumentListIsCutBeforeTheFirstArgumentThatDoesNotFit) {
  // An argument is kept while the text, a blank before it and the
  // terminator stay below 512 bytes.
  const std::string filler(400, 'f');
  // kProgram has 30 characters, so 431 are used with the blank and filler, and 78 still fit: 431 +
  // 1 + 78 is 510, or 511 with the terminator. One more character makes 512 and is refused.
  const size_t fits = 509 - (strlen(kProgram) + 1 + filler.size());
  struct {
    size_t length;
    bool kept;
  } const rows[] = {{fits, true}, {fits + 1, false}};
  for (const auto& row : rows) {
    const std::string argument(row.length, 'a');
    // "-z" never shows up in the result. After the refused argument it would have had room, but
    // the list is cut there and later arguments are not tried.
    ASSERT_EQ(Start(0, {filler, argument, "-z"}), SVC_OK);
    std::string expected = std::string(kProgram) + " " + filler;
    if (row.kept) expected += " " + argument;
    EXPECT_EQ(std::string(Glb()->commandLine), expected) << "length " << row.length;
  }
}

TEST_F(StartupTest, NodeGuidWithZeroFirstWordIsReplacedAndWrittenBack) {
  struct {
    const char* stored;
    bool replaced;
  } const rows[] = {
      {"{00000000-00000001-00000002-00000003}", true},
      {"{00001001-0000000A-0000000B-0000000C}", false},
  };
  for (const auto& row : rows) {
    // Only the basic services run here, so the profile can be changed before the system manager
    // reads the node id from it.
    ASSERT_EQ(Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
    uint64_t profile = 0;
    ASSERT_EQ(SvcOpenSystemProfile(&profile), SVC_OK);
    SvcPutProfileString(profile, "configuration", "nodeGuid", row.stored);
    SvcCloseProfile(profile);

    // Raises the basic services to a count of 2 and starts the system manager, which now meets the
    // stored id.
    ASSERT_EQ(Start(3), SVC_OK);
    _tagGuid written = {};
    ASSERT_EQ(SvcOpenSystemProfile(&profile), SVC_OK);
    SvcGetProfileGuid(profile, "configuration", "nodeGuid", nullptr, &written);
    SvcCloseProfile(profile);
    const _tagGuid node = Glb()->nodeId;
    EXPECT_EQ(memcmp(&written, &node, sizeof(node)), 0) << row.stored;
    if (row.replaced) {
      // The replacement is a freshly made id of the default class, so the stored last word, 3,
      // must be gone as well.
      EXPECT_EQ(node.word[0], 0x1001u);
      EXPECT_NE(node.word[3], 3u);
    } else {
      EXPECT_EQ(node.word[3], 0xCu);
    }
    // The support instance carries the node id.
    _tagSYSINS* sup = nullptr;
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, Glb()->supInstance, &sup), SVC_OK);
    EXPECT_EQ(memcmp(&sup->registration[SVC_REG_NODE_ID], &node, sizeof(node)), 0);
    EXPECT_STREQ(sup->name, Glb()->nodeName);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, Glb()->supInstance, &sup);

    // Two stops match the two starts, so the next row begins with a stopped library.
    SvcDeinitialize(3);
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
  }
}

TEST_F(StartupTest, ScrambleKeyOverrideIsCheckedWhenTheProfileOpens) {
  {
    TraceCapture trace({CRITICAL});
    // One element that is not a number fails the whole start. Nothing stays running, so no stop
    // follows.
    EXPECT_EQ(Start(3, {"-configuration.scrambleKey=1,2,x,4,5"}), SVC_BAD_ARGUMENT);
    EXPECT_TRUE(trace.Contains("Sup: Bad value for configuration key scrambleKey: '1,2,x,4,5'"));
  }
  EXPECT_EQ(Glb()->supInstance, 0u);

  // Elements may be decimal or hexadecimal: 0x10 is stored as 16.
  ASSERT_EQ(Start(3, {"-configuration.scrambleKey=1,2,3,4,0x10"}), SVC_OK);
  const uint8_t expected[5] = {1, 2, 3, 4, 16};
  EXPECT_EQ(memcmp(Glb()->scrambleKey, expected, sizeof(expected)), 0);
  SvcDeinitialize(3);
}

TEST_F(StartupTest, SystemManagerMakesTempDirectoryAndReadsOverrides) {
  // An override may name its section, as the first does, or leave it out, as the second does.
  ASSERT_EQ(Start(3, {"-configuration.databasePath=C:\\Data", "-logPath=C:\\Logs"}), SVC_OK);
  EXPECT_EQ(PathMap(PATHTEMP), "C:\\App\\temp");
  // The drive letter becomes a folder below the test machine's root, so C:\App\temp is looked up
  // as C/App/temp there.
  EXPECT_TRUE(fs::is_directory(LibraryMachine::root() / "C" / "App" / "temp"));
  EXPECT_EQ(PathMap(PATHDATABASE), "C:\\Data");
  EXPECT_EQ(PathMap(PATHLOG), "C:\\Logs");
  SvcDeinitialize(3);
}

}  // namespace
