/*
 * Checks the table that ties trace level names to numbers, the per-level flags that lists of names
 * switch on and off, and the settings for dumps. Names are looked up in the table, and the
 * resulting levels index the flag array in the global data. The tests read that array directly, so
 * they see what the library stored and not what it reports. Flags and dump settings belong to the
 * whole process: the flag tests clear theirs before and after, while the dump tests set each value
 * before they read it.
 */
#include "sup/trace/trace_level.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sup/config/path_map.h"
#include "sup/core/global_data.h"

namespace {

std::set<uint32_t> EnabledLevels() {
  std::set<uint32_t> on;
  const uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  for (uint32_t level = 0; level < SYS_TRACE_LEVELS; ++level)
    if (flags[level]) on.insert(level);
  return on;
}

// Both ends are included. last must be below the largest uint32_t, or the loop would never end.
std::set<uint32_t> Range(uint32_t first, uint32_t last) {
  std::set<uint32_t> levels;
  for (uint32_t level = first; level <= last; ++level) levels.insert(level);
  return levels;
}

class TraceLevelTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() { std::memset(SvcGetGlobalDataEx()->traceEnabled, 0, SYS_TRACE_LEVELS); }
};

TEST(TraceLevelTable, HasItsFixedShape) {
  EXPECT_EQ(g_traceLevelTable[0].level, 0u);
  EXPECT_STREQ(g_traceLevelTable[TRACE_LEVEL_ROWS - 1].name, "MAX");
  // A set drops duplicates, so its size equals the row count only if all names differ. The levels
  // must rise strictly from row to row, which rules out duplicates there too.
  std::set<std::string> names;
  for (uint32_t i = 0; i < TRACE_LEVEL_ROWS; ++i) {
    if (i) {
      EXPECT_LT(g_traceLevelTable[i - 1].level, g_traceLevelTable[i].level) << i;
    }
    names.insert(g_traceLevelTable[i].name);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(TRACE_LEVEL_ROWS));

  // Numbers that other components and remote peers rely on.
  struct Anchor {
    const char* name;
    uint32_t level;
  } anchors[] = {
      {"CONNECTION", 10},   {"INIT", 17},        {"MSOCKET", 20},     {"SUP_EXC", 24},
      {"VDS", 30},          {"MEMORY_INFO", 36}, {"BACKUP", 40},      {"SQLITE", 45},
      {"SQLITE_TRACE", 47}, {"VSP_EXC", 50},     {"PERFORMANCE", 55}, {"PERFORMANCE_THREAD", 57},
      {"DTB", 100},         {"MAC", 102},        {"ODS", 200},        {"VAM_SIZE", 210},
      {"VAM_FSTORE", 220},  {"VAM_FRS", 230},    {"VAM_JOB", 236},    {"DR", 300},
      {"PATH_FILTER", 306}, {"CRITICAL", 400},   {"ALL", 401},        {"MAX", 500}};
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(SvcMapTraceString(a.name), a.level);
    EXPECT_STREQ(SvcMapTraceMask(a.level), a.name);
  }
}

// Names match without case but in full: "VAM_JOB " with its trailing space is unknown. Unknown
// names give CRITICAL (400), so a misspelt name still maps to a level that lists keep enabled.
// Unknown numbers, including gaps such as 58 and 399, give the name of level 0.
TEST(TraceLevelTable, NamesAndLevelsMapBothWays) {
  struct {
    const char* name;
    uint32_t level;
  } names[] = {{"vam_job", 236}, {"Session_Pak", 5}, {"nonesuch", 400},
               {"", 400},        {"VAM_JOB ", 400},  {"softbus", 0}};
  for (const auto& c : names) EXPECT_EQ(SvcMapTraceString(c.name), c.level) << c.name;
  EXPECT_EQ(SvcMapTraceString(nullptr), 400u);

  struct {
    uint32_t level;
    const char* name;
  } levels[] = {{58, "SOFTBUS"},
                {401, "ALL"},
                {399, "SOFTBUS"},
                {0xFFFFFFFF, "SOFTBUS"},
                {306, "PATH_FILTER"}};
  for (const auto& c : levels) EXPECT_STREQ(SvcMapTraceMask(c.level), c.name) << c.level;
}

// The functions return their argument even when it lies outside the table, so the result does not
// tell whether a flag changed. 499 is the last level with a flag.
TEST_F(TraceLevelTest, SingleFlagsChangeOnlyInsideTheTable) {
  EXPECT_EQ(SvcEnableMessage(36), 36u);
  EXPECT_EQ(SvcEnableMessage(499), 499u);
  EXPECT_EQ(SvcEnableMessage(500), 500u);
  EXPECT_EQ(SvcEnableMessage(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(EnabledLevels(), (std::set<uint32_t>{36, 499}));
  EXPECT_EQ(SvcDisableMessage(36), 36u);
  EXPECT_EQ(SvcDisableMessage(5000), 5000u);
  EXPECT_EQ(EnabledLevels(), (std::set<uint32_t>{499}));
}

TEST_F(TraceLevelTest, ListsReplaceEveryFlag) {
  // Taken from the table itself, so a new row does not break the wildcard cases. MAX is left out
  // because level 500 lies past the last flag.
  std::set<uint32_t> allButVam;
  for (const _tagTRACELEVEL& row : g_traceLevelTable)
    if (row.level != MAX && std::strncmp(row.name, "VAM", 3) != 0) allButVam.insert(row.level);
  std::set<uint32_t> everyRow;
  for (const _tagTRACELEVEL& row : g_traceLevelTable)
    if (row.level != MAX) everyRow.insert(row.level);

  // Items take effect from left to right: "-SESSION,SESSION" ends with 4 enabled, and the reverse
  // order ends without it. CRITICAL is on after any of these lists, even "-CRITICAL". ALL is an
  // ordinary name here and enables 401 alone; "*" is what selects the whole table.
  struct Case {
    const char* list;
    std::set<uint32_t> enabled;
  } cases[] = {
      {"", {400}},
      {"SESSION*",
       []() {
         auto s = Range(4, 9);
         s.insert(400);
         return s;
       }()},
      {"-SESSION,SESSION", {4, 400}},
      {"SESSION,-SESSION", {400}},
      {"*,-VAM*", allButVam},
      {"*", everyRow},
      {"MAX", {400}},
      {"-CRITICAL", {400}},
      {"ALL", {400, 401}},
      {"init;timer", {17, 22, 400}},
      {",,INIT,,", {17, 400}},
      {" INIT", {400}},  // items are not trimmed
      {"-", {400}},
      {"VS?", {49, 400}},
      {"*_EXC,-VAM*", {24, 48, 50, 54, 301, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Flags from before the call never survive it.
    SvcEnableMessage(3);
    // The last flag of the array, so a reset that stops early would leave it on.
    SvcEnableMessage(499);
    SvcSetEnabledMessages(c.list);
    EXPECT_EQ(EnabledLevels(), c.enabled);
  }
  // Null works like an empty list: everything goes off except CRITICAL.
  SvcSetEnabledMessages(nullptr);
  EXPECT_EQ(EnabledLevels(), (std::set<uint32_t>{400}));
}

TEST(DumpSettings, NumbersAreStoredAsGiven) {
  EXPECT_EQ(SvcSetDumpFlags(0x21), 0x21u);
  EXPECT_EQ(SvcSetDumpCCodeNumber(99), 99u);
  EXPECT_EQ(SvcSetDumpLineNumber(1234), 1234u);
  EXPECT_EQ(SvcSetDumpOnce(1), 1u);
  EXPECT_EQ(SvcGetDumpFlags(), 0x21u);
  EXPECT_EQ(SvcGetDumpCCodeNumber(), 99u);
  EXPECT_EQ(SvcGetDumpLineNumber(), 1234u);
  EXPECT_EQ(SvcGetDumpOnce(), 1u);
  // The C code number is kept in the global data as dumpErrorCode.
  EXPECT_EQ(SvcGetGlobalDataEx()->dumpErrorCode, 99u);
}

TEST(DumpSettings, SourceFileNameKeepsWholeCharactersOf63Bytes) {
  // The getter returns the stored field itself, not a copy, so a pointer obtained earlier shows
  // the next name that is set.
  EXPECT_EQ(SvcGetDumpSourceFilename(), SvcGetGlobalDataEx()->dumpSourceFile);
  SvcSetDumpSourceFilename("YHeapPtr.cpp");
  EXPECT_STREQ(SvcGetDumpSourceFilename(), "YHeapPtr.cpp");

  // 62 letters and a two-byte character make 64 bytes, one more than fits. Cutting at 63 would
  // split the character, so it is dropped whole and 62 bytes remain.
  std::string longName = std::string(62, 'a') + "\xC3\xA9" + "tail";
  SvcSetDumpSourceFilename(longName.c_str());
  EXPECT_EQ(std::string(SvcGetDumpSourceFilename()), std::string(62, 'a'));

  SvcSetDumpSourceFilename("");
  EXPECT_STREQ(SvcGetDumpSourceFilename(), "");
  SvcSetDumpSourceFilename("x.cpp");
  SvcSetDumpSourceFilename(nullptr);
  EXPECT_STREQ(SvcGetDumpSourceFilename(), "");
}

// The log directory is put in front only of a name without any directory part. "sub\\crash.dmp" is
// relative but has one, so it is stored as given, and an empty name stays empty.
TEST(DumpSettings, BareFileNameGoesToTheLogDirectory) {
  ASSERT_EQ(SvcSetPathMap(PATHLOG, "C:\\Program Files\\kt\\log"), 0u);
  struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"crash.dmp", "C:\\Program Files\\kt\\log\\crash.dmp"},
      {"D:\\dumps\\crash.dmp", "D:\\dumps\\crash.dmp"},
      {"sub\\crash.dmp", "sub\\crash.dmp"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SvcSetDumpFilePath(c.given);
    EXPECT_STREQ(SvcGetDumpFilePath(), c.stored) << c.given;
  }
  SvcSetDumpFilePath("crash.dmp");
  SvcSetDumpFilePath(nullptr);
  EXPECT_STREQ(SvcGetDumpFilePath(), "");

  // 5003 characters are cut to 4095, the most that is kept besides the terminator.
  std::string longPath = "D:\\" + std::string(5000, 'p');
  SvcSetDumpFilePath(longPath.c_str());
  EXPECT_EQ(std::strlen(SvcGetDumpFilePath()), 4095u);
  // The path map is shared, so the log path is taken out again for the tests that follow.
  SvcSetPathMap(PATHLOG, nullptr);
}

// Several type numbers share one name, and those without a name give "Unknown" and still return 0.
// The size counts the terminator, so five bytes hold "Ntfs"; size 0 leaves the buffer untouched.
TEST(MbrPartitionType, NamesAndCutting) {
  struct {
    uint8_t type;
    const char* name;
  } cases[] = {{0, "Unused"},     {4, "FAT16"},     {6, "FAT16"},
               {5, "Extended"},   {15, "Extended"}, {7, "Ntfs/IFS/Advanced Unix"},
               {11, "FAT32"},     {12, "FAT32"},    {1, "Unknown"},
               {0x83, "Unknown"}, {0xEE, "Unknown"}};
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(SvcGetMbrPartitionTypeString(c.type, sizeof out, out), 0u);
    EXPECT_STREQ(out, c.name) << int(c.type);
  }
  char cut[5];
  EXPECT_EQ(SvcGetMbrPartitionTypeString(7, sizeof cut, cut), 0u);
  EXPECT_STREQ(cut, "Ntfs");
  char untouched[4] = "abc";
  EXPECT_EQ(SvcGetMbrPartitionTypeString(7, 0, untouched), 0u);
  EXPECT_STREQ(untouched, "abc");
}

}  // namespace
