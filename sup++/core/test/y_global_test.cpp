// The process-global objects: what start-up makes and applies (trace file,
// trace levels, dump settings), the memory-usage report, its event, and the
// snapshot registry of the Windows object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_path.h"
#include "sup++/core/y_memory_tracker.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/text/y_string_cast_manager.h"
#include "sup++/thread/y_signal_event.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_win_global.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"

namespace {

using runtime_fixture::WaitUntil;

// Passed as argv[0]. It lies under C:\App, the tree whose log directory SetUp creates below the
// machine root.
const char kProgram[] = "C:\\App\\win\\x86_64\\ktwinsvc.exe";

// Each test starts the library itself, since flags and arguments differ, and may stop it early to
// look at what remains. started_ records which of the two states TearDown will find.
class GlobalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_global_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  // The application tree's log directory, as staging makes it.
  void SetUp() override {
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "App" / "log");
  }

  // Shuts down with the flags the start was given, and before the application tree is deleted,
  // because the running library may still be writing its trace file there.
  void TearDown() override {
    if (started_) SvcDeinitialize(flags_);
    started_ = false;
    std::error_code ignored;
    std::filesystem::remove_all(LibraryMachine::root() / "C" / "App", ignored);
  }

  // Starts the library with a command line made of the program path and args. A failed start
  // leaves started_ false, so TearDown will not shut down something that never came up.
  void Start(uint32_t extraFlags, std::vector<std::string> args = {}) {
    flags_ = SVC_INIT_BASIC_SERVICES | extraFlags;
    std::vector<std::string> strings = {kProgram};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings themselves, so the vector must be complete before this loop and
    // must not grow after it. The closing null is not part of the count passed on.
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    ASSERT_EQ(SvcInitialize(flags_, uint32_t(strings.size()), argv.data()), SVC_OK);
    started_ = true;
  }

  void Stop() {
    ASSERT_TRUE(started_);
    SvcDeinitialize(flags_);
    started_ = false;
  }

  static std::string LogDirectory() {
    char path[4096] = "";
    SvcGetPathMap(PATHLOG, sizeof(path), path);
    return path;
  }

  // The trace file's text as the host sees it (kept across Stop).
  std::string TraceText() {
    std::string host;
    if (platform::ToHostPath(tracePath_, &host) != 0) return "";
    std::ifstream in(host, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Lines of the file that carry prefix (after stamp and thread id), as
  // the text after the prefix.
  static std::vector<std::string> LinesWithPrefix(const std::string& text,
                                                  const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // The blanks on both sides make the prefix match as a whole word. The text behind the marker
    // keeps its own indentation, so a line can come back as "  Cache hits: 0".
    const std::string marker = " " + prefix + " ";
    for (std::string line; std::getline(in, line);) {
      // The file is read in binary mode, which leaves the carriage return at the end of each line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(marker);
      if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
    }
    return lines;
  }

  // Call this while the library is running, because the log directory comes from its path map.
  // Afterwards TraceText can read the file even after Stop.
  void RememberTracePath() { tracePath_ = LogDirectory() + "\\kttrace.txt"; }

  uint32_t flags_ = 0;
  bool started_ = false;
  std::string tracePath_;
};

TEST_F(GlobalTest, StartUpMakesTheSingletonsAndShutdownRemovesThem) {
  EXPECT_EQ(SvcGetGlobal(), nullptr);
  Start(0);
  TQ::YGlobal* global = SvcGetGlobal();
  ASSERT_NE(global, nullptr);
  ASSERT_NE(SvcGetGlobalLogger(), nullptr);
  EXPECT_NE(SvcGetStringCastManager(), nullptr);
  EXPECT_NE(PrvGetObjectTracker(), nullptr);
  // The count is handed out by address. Equal addresses prove that there is one counter, held in
  // the global object, and not a copy.
  EXPECT_EQ(PrvGetLiveObjectCount(), &global->GetLiveObjectCount());
  EXPECT_TRUE(global->IsNativeProcess());
  EXPECT_EQ(global->GetVersionInfo().size, 284u);
  EXPECT_TRUE(SvcGetGlobalLogger()->IsOpen());

  // Objects made now are counted.
  const uint64_t before = global->GetLiveObjectCount().load();
  {
    TQ::YVolume volume;
    EXPECT_EQ(global->GetLiveObjectCount().load(), before + 1);
  }
  EXPECT_EQ(global->GetLiveObjectCount().load(), before);

  // The pointer is used again after Stop, so the flag table has to outlive the global object. The
  // vector keeps the values from before the shutdown for comparison.
  const uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  const std::vector<uint8_t> enabled(flags, flags + SYS_TRACE_LEVELS);
  Stop();
  EXPECT_EQ(SvcGetGlobal(), nullptr);
  EXPECT_EQ(SvcGetGlobalLogger(), nullptr);
  EXPECT_EQ(SvcGetStringCastManager(), nullptr);
  EXPECT_EQ(PrvGetObjectTracker(), nullptr);
  EXPECT_EQ(PrvGetLiveObjectCount(), nullptr);
  // The rest of the shutdown reports at the levels that were in force.
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + SYS_TRACE_LEVELS), enabled);
}

TEST_F(GlobalTest, DebugOutputSetsTheLevelsWithCriticalFirst) {
  // SESSION* switches on the whole family and the entry with a minus takes SESSION_CMD out again.
  // CRITICAL is on in every row, even when the argument tries to remove it, and it is not among
  // the listed names. ALL adds level 401 alone; it does not switch on every level.
  const struct {
    const char* argument;  // null: no override
    std::vector<uint32_t> enabled;
    const char* listed;
  } rows[] = {
      {nullptr, {CRITICAL}, ""},
      {"-debug.debugOutput=SESSION*,-SESSION_CMD",
       {4, 5, 6, 7, 9, CRITICAL},
       "SESSION,SESSION_PAK,SESSION_REP,SESSION_THR,SESSION_RQU"},
      {"-debug.debugOutput=-CRITICAL,ALL", {CRITICAL, 401}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument ? row.argument : "(none)");
    std::vector<std::string> args;
    if (row.argument) args.push_back(row.argument);
    Start(0, args);
    const uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
    std::vector<uint32_t> enabled;
    // Walking the levels upwards yields a sorted list, so the expected lists must be in ascending
    // order too.
    for (uint32_t level = 0; level < SYS_TRACE_LEVELS; ++level)
      if (flags[level]) enabled.push_back(level);
    EXPECT_EQ(enabled, row.enabled);
    EXPECT_EQ(std::string(SvcGetGlobal()->GetEnabledMessages()), row.listed);
    Stop();
  }
}

TEST_F(GlobalTest, VamPatternEnablesExactlyTheVamLevelsPlusCritical) {
  Start(0, {"-debug.debugOutput=VAM*"});
  const uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  std::string names;
  for (uint32_t level = 0; level < SYS_TRACE_LEVELS; ++level) {
    // The family is the closed range 207 to 236, thirty levels. The loop also collects their names
    // in ascending order, the order in which the global object must list them.
    const bool vam = level >= 207 && level <= 236;
    EXPECT_EQ(flags[level] != 0, vam || level == CRITICAL) << level;
    if (vam) names += std::string(names.empty() ? "" : ",") + SvcMapTraceMask(level);
  }
  const std::string listed = SvcGetGlobal()->GetEnabledMessages();
  EXPECT_EQ(listed, names);
  // 21 characters cover the first two names with their commas, 8 for "VAM_ALL," and 13 for
  // "VAM_DETAILED,".
  EXPECT_EQ(listed.substr(0, 21), "VAM_ALL,VAM_DETAILED,");
  EXPECT_EQ(listed.substr(listed.size() - 7), "VAM_JOB");
}

TEST_F(GlobalTest, DumpSettingsAreResetAndTheFlagsSetForFullDumps) {
  // All settings get other values before the start, so the defaults found afterwards must have
  // been written by the start and cannot be left over from an untouched process.
  SvcSetDumpFlags(0x1234);
  SvcSetDumpCCodeNumber(77);
  SvcSetDumpLineNumber(12);
  SvcSetDumpOnce(1);
  SvcSetDumpSourceFilename("old.cpp");
  Start(0);
  TQ::YGlobal* global = SvcGetGlobal();
  EXPECT_EQ(global->GetDumpFlags(), 0x8002u);
  EXPECT_EQ(global->GetDumpCCodeNumber(), 0u);
  EXPECT_EQ(global->GetDumpLineNumber(), 0u);
  EXPECT_FALSE(global->GetDumpOnce());
  EXPECT_EQ(std::string(global->GetSourceFilename()), "");
  EXPECT_EQ(std::string(global->GetDumpFilePath()), LogDirectory() + "\\kttrace.dmp");
}

TEST_F(GlobalTest, StandaloneProcessOpensNoFileAndReadsNoTraceKeys) {
  // Set before the start to show that the reset of the dump settings also happens in a standalone
  // process.
  SvcSetDumpCCodeNumber(5);
  // The same kind of argument switches levels on in a normal start. Here both arguments must have
  // no effect, and even CRITICAL stays off.
  Start(SVC_INIT_STANDALONE, {"-debug.debugOutput=VAM", "-debug.consoleOutput=yes"});
  RememberTracePath();
  EXPECT_FALSE(SvcGetGlobalLogger()->IsOpen());
  const uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  EXPECT_EQ(flags[209], 0);  // VAM
  EXPECT_EQ(flags[CRITICAL], 0);
  // The dump settings are made all the same.
  EXPECT_EQ(SvcGetDumpCCodeNumber(), 0u);
  EXPECT_EQ(std::string(SvcGetDumpFilePath()), LogDirectory() + "\\kttrace.dmp");
  Stop();
  // Read after Stop, so output written late in the shutdown would be noticed as well.
  EXPECT_EQ(TraceText(), "");
}

TEST_F(GlobalTest, MemoryReportWritesItsSectionsInOrderOnlyWhileMemoryInfoIsOn) {
  Start(0);
  RememberTracePath();
  TQ::YGlobal* global = SvcGetGlobal();

  global->DumpMemoryUsage();  // MEMORY_INFO off: nothing
  EXPECT_TRUE(LinesWithPrefix(TraceText(), "YGlobal:").empty());

  // The level is on only around this one call, so the lines read below belong to a single report.
  SvcEnableMessage(MEMORY_INFO);
  global->DumpMemoryUsage();
  SvcDisableMessage(MEMORY_INFO);
  const std::vector<std::string> lines = LinesWithPrefix(TraceText(), "YGlobal:");
  // Fatal, because the fixed positions below and lines.back() need a list that is not empty.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Volume stats:");
  EXPECT_EQ(lines[1], "  Cache hits: 0");
  EXPECT_EQ(lines[2], "  Cache misses: 0");
  EXPECT_EQ(lines[3], "Resource usage counts:");

  const std::vector<std::string> headings = {
      "Resource usage counts:", "Memory usage counts:", "Memory entries:", "String cast stats:",
      "Active threads:"};
  // Counts the headings met so far and moves only on the one expected next, so a missing or
  // misplaced heading leaves it below 5. It also tells which section a line is in: 1 is resource
  // usage, 2 memory usage and 3 the memory entries.
  size_t next = 0;
  bool sawSemaphores = false, sawGlobalBlock = false, sawHeapSize = false;
  for (const std::string& line : lines) {
    if (next < headings.size() && line == headings[next]) ++next;
    // The resource locks of the class layer are SEM handles; the type name
    // is right-aligned in its field.
    if (next == 1 && line.compare(0, 26, std::string(20, ' ') + "SEM - ") == 0)
      sawSemaphores = true;
    if (next == 2 && line.compare(0, 16, "   Heap size:   ") == 0) sawHeapSize = true;
    // The global object lives in a class-heap block, counted under its tag.
    if (next == 3 && line.find("\"YGlobalBase\"") != std::string::npos) sawGlobalBlock = true;
  }
  // Joined only to show the whole report when one of the checks below fails.
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(next, headings.size()) << all;
  EXPECT_TRUE(sawSemaphores) << all;
  EXPECT_TRUE(sawHeapSize);
  EXPECT_TRUE(sawGlobalBlock);
  // The string cache timer's thread or the pool threads are registered.
  EXPECT_NE(lines.back().find(" "), std::string::npos);
}

TEST_F(GlobalTest, HeapReportEventWritesTheReportOnce) {
  Start(0, {"-debug.debugOutput=MEMORY_INFO"});
  RememberTracePath();
  // The event carries a trace level as its argument. Raising it with 37 succeeds but must not
  // produce a report; only the one with MEMORY_INFO does. The count of 1 at the end covers both.
  _tagVariant other[1] = {};
  other[0].type = VARIANT_U32;
  other[0].value.u32 = 37;
  ASSERT_EQ(SvcRaiseEvent(0x1001D, other), SVC_OK);
  _tagVariant memoryInfo[1] = {};
  memoryInfo[0].type = VARIANT_U32;
  memoryInfo[0].value.u32 = MEMORY_INFO;
  ASSERT_EQ(SvcRaiseEvent(0x1001D, memoryInfo), SVC_OK);
  // The shutdown waits for the report in progress.
  Stop();
  const std::string text = TraceText();
  EXPECT_EQ(Occurrences(text, "YGlobal: Memory usage counts:"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "YGlobal: Active threads:"), 1u);
}

// A global object whose report only counts and may be held.
class ProbeGlobal : public TQ::YGlobalBase {
 public:
  void DumpMemoryUsage() override {
    // Counted before the wait, so a test can tell that a report has begun while it is still being
    // held.
    ++reports;
    while (hold.load()) std::this_thread::yield();
  }
  // Calls the handler directly instead of raising a library event, so only this object reacts.
  void Raise(uint32_t event, uint32_t argument) {
    _tagVariant data[1] = {};
    data[0].type = VARIANT_U32;
    data[0].value.u32 = argument;
    EventHandler(event, data);
  }
  bool Running() const { return IsHeapReportRunning(); }

  // Atomic because the report runs on another thread: Raise comes back while the report is still
  // spinning on hold.
  std::atomic<int> reports{0};
  std::atomic<bool> hold{false};
};

TEST_F(GlobalTest, HeapReportRunsOneAtATimeAndOnlyForMemoryInfo) {
  Start(0);
  ProbeGlobal probe;
  // Neither the right event with another level nor another event with the right level may start a
  // report.
  probe.Raise(0x1001D, 37);
  probe.Raise(0x1001E, MEMORY_INFO);
  EXPECT_FALSE(probe.Running());

  // Set before the event, otherwise the report could finish before the second request arrives and
  // nothing would be dropped.
  probe.hold = true;
  probe.Raise(0x1001D, MEMORY_INFO);
  ASSERT_TRUE(WaitUntil([&] { return probe.reports.load() == 1; }));
  probe.Raise(0x1001D, MEMORY_INFO);  // dropped: a report runs
  probe.hold = false;
  ASSERT_TRUE(WaitUntil([&] { return !probe.Running(); }));
  EXPECT_EQ(probe.reports.load(), 1);

  // The limit covers only reports in progress. Once the first has ended, a new request is accepted
  // and the count rises to 2. The wait below relies on the running state being set by the time
  // Raise returns.
  probe.Raise(0x1001D, MEMORY_INFO);
  ASSERT_TRUE(WaitUntil([&] { return !probe.Running(); }));
  EXPECT_EQ(probe.reports.load(), 2);
}

TEST_F(GlobalTest, SnapshotRegistryMapsPathsOnASnapshotBackToIt) {
  Start(0);
  TQ::YGlobal* global = SvcGetGlobal();
  TQ::YVolume volumeC(TQ::YString("\\\\?\\Volume{c}"));
  TQ::YVolume volumeD(TQ::YString("\\\\?\\Volume{d}"));
  TQ::YVolume provider;
  const TQ::YString shadow3("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3");
  global->RegisterVolumeSnapshot(&provider, shadow3, volumeC);

  // A path matches when it continues a registered path with a backslash, whatever the letter case.
  // ShadowCopy33 therefore does not count as being on ShadowCopy3, and the bare snapshot path with
  // nothing behind it does not match either.
  const struct {
    std::string path;
    bool matches;
  } rows[] = {
      {std::string(shadow3) + "\\Windows\\x", true},
      {"\\\\?\\globalroot\\device\\harddiskvolumeshadowcopy3\\windows\\x", true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy33\\Windows\\x", false},
      {std::string(shadow3), false},
      {"C:\\Windows", false},
  };
  for (const auto& row : rows) {
    // Starts with a marker text to show that a failed lookup leaves the output alone. A successful
    // one returns the path as it was registered, not in the spelling of the query.
    TQ::YString found("unchanged");
    EXPECT_EQ(global->ParseSnapshotVolume(TQ::YString(row.path.c_str()), found), row.matches)
        << row.path;
    EXPECT_EQ(std::string(found), row.matches ? std::string(shadow3) : "unchanged") << row.path;
  }

  // Registering the path again replaces its entry (one de-registration
  // below removes it); a path registered with its own backslash matches the
  // same way.
  global->RegisterVolumeSnapshot(&provider, shadow3, volumeD);
  TQ::YVolume other;
  // Belongs to a second provider, so that removing the first one's entries can be shown to leave
  // this one in place.
  global->RegisterVolumeSnapshot(&other, TQ::YString("\\\\?\\GLOBALROOT\\Device\\Snap9\\"),
                                 volumeD);
  TQ::YString found;
  EXPECT_TRUE(
      global->ParseSnapshotVolume(TQ::YString("\\\\?\\GLOBALROOT\\Device\\Snap9\\a"), found));
  EXPECT_EQ(std::string(found), "\\\\?\\GLOBALROOT\\Device\\Snap9\\");

  // Entries are removed by the provider's address, so the provider object has to exist until it
  // has been de-registered.
  global->DeRegisterSnapshotProvider(&provider);
  global->DeRegisterSnapshotProvider(&provider);  // unknown now: nothing
  EXPECT_FALSE(global->ParseSnapshotVolume(TQ::YString(rows[0].path.c_str()), found));
  EXPECT_TRUE(
      global->ParseSnapshotVolume(TQ::YString("\\\\?\\GLOBALROOT\\Device\\Snap9\\a"), found));
}

TEST_F(GlobalTest, FailedStartLeavesNoSingletonBehind) {
  // Without the lock layer the logger's mutex cannot be made.
  const uint32_t status = SvcInitializeGlobal();
  EXPECT_NE(status, SVC_OK);
  EXPECT_EQ(SvcGetGlobal(), nullptr);
  EXPECT_EQ(SvcGetGlobalLogger(), nullptr);
  EXPECT_EQ(SvcGetStringCastManager(), nullptr);
  EXPECT_EQ(PrvGetObjectTracker(), nullptr);
  EXPECT_EQ(PrvGetLiveObjectCount(), nullptr);
}

}  // namespace
