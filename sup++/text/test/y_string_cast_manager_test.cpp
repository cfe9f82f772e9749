/*
 * Checks how YString text becomes a UTF-16 copy and how cached copies age out. The first fixture
 * brings up just tracked memory and the handle tables, lets a test build its own manager, and
 * compares counts of live blocks to show that copies and locks give their memory back. The second
 * starts the library and watches the process's manager through the trace file. In both, the
 * services a manager stands on come up before it and go after it.
 */
#include "sup++/text/y_string_cast_manager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_memory.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/trace_level.h"
#include "support/thrown.h"

namespace {

using TQ::YString;
using TQ::YStringCastManager;

// Gives a test the cache, which Cast itself never fills.
class ExposedManager : public YStringCastManager {
 public:
  // This is the live map, not a copy, so entries put in here are the ones TrimCache then looks at.
  // No lock is taken.
  Cache& GetCache() { return *m_cache; }
};

// The units go to the ordinary heap, not to a tracked block, so these copies do not enter
// LiveBlocks. The array deleter is needed because shared_ptr<char16_t> would otherwise free the
// array with plain delete.
std::shared_ptr<char16_t> Copy(const std::u16string& units) {
  std::shared_ptr<char16_t> copy(new char16_t[units.size() + 1], std::default_delete<char16_t[]>());
  units.copy(copy.get(), units.size());
  copy.get()[units.size()] = 0;
  return copy;
}

// A failed lookup marks the test as failed but does not stop it.
uint32_t BlockSize(const void* block) {
  uint32_t size = 0;
  EXPECT_EQ(SvcGetMemorySize(block, &size), SVC_OK);
  return size;
}

std::string Description(const void* block) {
  char text[64] = "";
  EXPECT_EQ(SvcGetMemoryDescription(block, sizeof(text), text, nullptr), SVC_OK);
  return text;
}

// Counts blocks, not bytes, so one lost block shows whatever its size.
uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }

// True makes the allocation fail, whatever its size.
bool FailEveryAllocation(size_t, uint32_t) { return true; }

class YStringCastManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
    // Taken before a test makes its manager, so the manager's own blocks must be gone again by
    // TearDown.
    startBlocks = LiveBlocks();
  }
  // Every copy and lock went back (the handle buckets go with the tables).
  void TearDown() override {
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    // Compared after the locks and tables have gone, since their blocks would count as left over,
    // and while the memory list still stands.
    EXPECT_EQ(LiveBlocks(), startBlocks);
    PrvDeinitMemoryList();
  }
  uint32_t startBlocks = 0;
};

TEST_F(YStringCastManagerTest, CastGivesTerminatedUtf16InAnOwnedBlock) {
  const YStringCastManager manager;
  const uint32_t before = LiveBlocks();
  struct {
    std::string utf8;
    std::u16string utf16;
  } const rows[] = {
      {"", u""},
      {"abc", u"abc"},
      {"a\xC3\xA9\xE2\x82\xAC", u"a\u00e9\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // one pair, in 10 bytes
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {std::string("x\0", 2), std::u16string(u"x\0", 2)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utf8);
    std::shared_ptr<char16_t> copy = manager.Cast(YString(std::string(row.utf8)));
    ASSERT_NE(copy, nullptr);
    // The block is sized from the UTF-8 byte count, which the number of UTF-16 units cannot
    // exceed. The second-last kind of growth is slack: a, e acute, euro sign is 6 bytes and gets
    // 14, though three units and the terminator need 8.
    EXPECT_EQ(BlockSize(copy.get()), 2 * row.utf8.size() + 2);
    EXPECT_EQ(Description(copy.get()), "Utf16 string m_utf16StringCache");
    // The length is given because the text may hold a NUL, where a comparison of plain pointers
    // would stop.
    EXPECT_EQ(std::u16string(copy.get(), row.utf16.size()), row.utf16);
    EXPECT_EQ(copy.get()[row.utf16.size()], u'\0');
  }
  // Each copy went back with its last owner.
  EXPECT_EQ(LiveBlocks(), before);
  // One sum covers three counters: Cast neither looks in the cache nor counts a miss.
  EXPECT_EQ(manager.GetCacheHits() + manager.GetCacheMisses() + manager.GetExpiredEntries(), 0u);
}

TEST_F(YStringCastManagerTest, InvalidUtf8Throws12019AndKeepsNoBlock) {
  const YStringCastManager manager;
  const uint32_t before = LiveBlocks();
  TraceCapture trace;
  // In order: an overlong NUL, the same after valid text, an encoded surrogate (U+D800), and a
  // four-byte character cut off after three bytes.
  const char* const texts[] = {"\xC0\x80", "ok\xC0\x80", "\xED\xA0\x80", "\xF0\x9F\x98"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TQ::YError error = Thrown([&] { (void)manager.Cast(YString(text)); });
    EXPECT_EQ(error.GetCcode(), SVC_BAD_UTF8);
    EXPECT_EQ(error.GetMessageMask(), CRITICAL);
    EXPECT_STREQ(error.GetFunction(), "TQ::YStringCastManager::Cast");
    EXPECT_STREQ(error.GetFile(), "sup++\\YStringCastManager");
    EXPECT_NE(std::string(error.what()).find("Unable to convert UTF-8 to UTF-16"),
              std::string::npos);
  }
  EXPECT_EQ(LiveBlocks(), before);  // the copies went back with the errors
  // Invalid text after an embedded NUL is found too.
  EXPECT_EQ(Thrown([&] { (void)manager.Cast(YString(std::string("a\0\xC0\x80", 4))); }).GetCcode(),
            SVC_BAD_UTF8);
}

TEST_F(YStringCastManagerTest, AllocationFailureThrowsTheAllocatorStatus) {
  const YStringCastManager manager;
  TraceCapture trace;
  OsdAllocationFailureHook previous = OsdSetAllocationFailureHook(FailEveryAllocation);
  TQ::YError error = Thrown([&] { (void)manager.Cast(YString("text")); });
  // Put back as soon as the error is in hand, so that the checks and TearDown do not run with
  // allocations failing.
  OsdSetAllocationFailureHook(previous);
  EXPECT_EQ(error.GetCcode(), SVC_OUT_OF_MEMORY);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFunction(), "TQ::YStringCastManager::Cast");
}

TEST_F(YStringCastManagerTest, TrimCacheDropsOldEntriesNobodyElseHolds) {
  ExposedManager manager;
  EXPECT_NE(manager.GetMutex(), nullptr);
  YStringCastManager::Cache& cache = manager.GetCache();
  EXPECT_GE(cache.bucket_count(), 8u);
  EXPECT_FLOAT_EQ(cache.max_load_factor(), 1.0f);

  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::shared_ptr<char16_t> held = Copy(u"held");
  // The cache is the sole owner of this copy. The next entry is just as old but shares its copy
  // with the local pointer, so age alone does not get it dropped.
  cache.emplace(YString("old"), YStringCastManager::Entry{now - 100, Copy(u"old")});
  cache.emplace(YString("old but held"), YStringCastManager::Entry{now - 100, held});
  cache.emplace(YString("new"), YStringCastManager::Entry{now, Copy(u"new")});

  manager.TrimCache();
  EXPECT_EQ(manager.GetExpiredEntries(), 1u);
  EXPECT_EQ(cache.count(YString("old")), 0u);
  EXPECT_EQ(cache.count(YString("old but held")), 1u);
  EXPECT_EQ(cache.count(YString("new")), 1u);

  // Now the cache is its last owner, so the same entry goes at the next trim. The counter adds up
  // over trims, from 1 to 2.
  held.reset();
  manager.TrimCache();
  EXPECT_EQ(manager.GetExpiredEntries(), 2u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(YStringCastManagerTest, DestructionFreesTheLock) {
  {
    YStringCastManager manager;
    manager.TrimCache();
  }
  // Capture starts once the manager is gone, so a lock it had left behind would be reported by the
  // next call. TearDown makes that call again.
  TraceCapture trace({RESOURCE});
  EXPECT_EQ(PrvDeinitResourceLocks(), SVC_OK);
  EXPECT_FALSE(trace.Contains("was not released"));
}

// The process's own manager, made by start-up.
class RunningManagerTest : public ::testing::Test {
 protected:
  // The machine is made once for the suite, while the library starts and stops around each test.
  static void SetUpTestSuite() { LibraryMachine::Create("y_string_cast_manager_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override {
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "App" / "log");
    ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
    char log[4096] = "";
    SvcGetPathMap(PATHLOG, sizeof(log), log);
    tracePath_ = std::string(log) + "\\kttrace.txt";
  }
  void TearDown() override {
    // The library stops before its directory tree is removed, since the trace file lives in there.
    // The error_code form keeps a failed removal from throwing.
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
    std::error_code ignored;
    std::filesystem::remove_all(LibraryMachine::root() / "C" / "App", ignored);
  }

  // Counts the heading of the report. A path that does not resolve, or a file that cannot be
  // opened, gives 0, so 0 does not show that the file exists.
  size_t ReportsInTraceFile() const {
    std::string host;
    if (platform::ToHostPath(tracePath_, &host) != 0) return 0;
    std::ifstream in(host, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    size_t n = 0;
    const std::string all = text.str();
    for (size_t at = all.find("String cast stats:"); at != std::string::npos;
         at = all.find("String cast stats:", at + 1))
      ++n;
    return n;
  }

  std::string tracePath_;
};

TEST_F(RunningManagerTest, TrimCacheWritesTheMemoryReportOnlyWithMemoryInfo) {
  YStringCastManager* manager = SvcGetStringCastManager();
  ASSERT_NE(manager, nullptr);
  // Sends a conversion through Cast before the trims; the last check then shows that it left
  // nothing to expire.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(YString("x\xC3\xA9"))), u"x\u00e9");

  manager->TrimCache();
  EXPECT_EQ(ReportsInTraceFile(), 0u);
  SvcEnableMessage(MEMORY_INFO);
  manager->TrimCache();
  manager->TrimCache();
  SvcDisableMessage(MEMORY_INFO);
  // One report for each of the two trims made while MEMORY_INFO was on; the first trim added none.
  EXPECT_EQ(ReportsInTraceFile(), 2u);
  EXPECT_EQ(manager->GetExpiredEntries(), 0u);  // Cast caches nothing
}

}  // namespace
