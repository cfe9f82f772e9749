// The path map and the path string helpers on Windows-form paths.
#include "sup/config/path_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"
#include "sup/config/macro_context.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_startup.h"

namespace {

namespace fs = std::filesystem;

// Checks the table of numbered directories, the helpers that join and split path texts, the macros
// published for table entries, and the creation of directories on disk. Names are resolved against
// an entry by its index, with index 0 standing for no directory at all. The table is shared by the
// whole process and outlives a single test, so tests clear the entries they set or release the
// map. Paths are in Windows form and are turned into host paths where the disk is looked at. This
// constant is the index whose macro is PATHTARGETTEMP.
const uint32_t kTargetTemp = 60;

TEST(PathMapTest, EntriesOutsideTheMapAreRefused) {
  EXPECT_EQ(SvcSetPathMap(0, "C:\\x"), SVC_BAD_ARGUMENT);
  // The usable indexes run from 1 to 63, so 0 and 64 are the first ones outside on either side.
  EXPECT_EQ(SvcSetPathMap(64, "C:\\x"), SVC_BAD_ARGUMENT);
  // Filled beforehand, so an empty result proves that reading index 0 wrote a terminator. Index 0
  // can be read but not set.
  char buffer[16] = "junk";
  EXPECT_EQ(SvcGetPathMap(0, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(SvcGetPathMap(64, sizeof(buffer), buffer), SVC_BAD_ARGUMENT);

  ASSERT_EQ(SvcSetPathMap(63, "C:\\last"), SVC_OK);
  EXPECT_EQ(SvcGetPathMap(63, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "C:\\last");
  // A null path empties the entry; reading it afterwards still succeeds and gives an empty text.
  ASSERT_EQ(SvcSetPathMap(63, nullptr), SVC_OK);
  EXPECT_EQ(SvcGetPathMap(63, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "");
}

TEST(PathMapTest, NamesResolveAgainstTheirEntry) {
  ASSERT_EQ(SvcSetPathMap(PATHRESOURCE, "C:\\x"), SVC_OK);
  struct {
    uint32_t index;
    const char* name;
    const char* expected;
  } const rows[] = {
      {PATHRESOURCE, "a\\b", "C:\\x\\a\\b"},
      {PATHRESOURCE, "  \\a", "\\a"},  // blanks dropped, no entry
      {PATHRESOURCE, "  a", "C:\\x\\a"},
      {PATHRESOURCE, "D:\\y", "D:\\y"},
      {PATHRESOURCE, "", "C:\\x"},
      {0, "  a\\b", "  a\\b"},  // index 0 keeps the blanks
      {20, "a", "a"},           // an unset entry adds nothing
  };
  // Each row goes through the same look-up. A name that starts with a separator or a drive stands
  // alone, and other names are joined to the entry, so "a\b" becomes "C:\x\a\b".
  for (const auto& row : rows) {
    char buffer[64];
    ASSERT_EQ(SvcGetPathName(row.index, row.name, sizeof(buffer), buffer), SVC_OK) << row.name;
    EXPECT_STREQ(buffer, row.expected) << row.name;
  }
  // Emptied so that later tests do not resolve names against this directory.
  SvcSetPathMap(PATHRESOURCE, nullptr);
}

TEST(PathMapTest, ResolvedNameThatDoesNotFitGives96) {
  ASSERT_EQ(SvcSetPathMap(PATHRESOURCE, "C:\\resource"), SVC_OK);
  // "C:\resource" has 11 characters and fills the 12 bytes with its terminator, which leaves no
  // room for "\a".
  char buffer[12];
  EXPECT_EQ(SvcGetPathName(PATHRESOURCE, "a", sizeof(buffer), buffer), SVC_TEXT_TOO_LONG);
  // A directory longer than the buffer is not cut into another directory.
  char small[6];
  EXPECT_EQ(SvcGetPathName(PATHRESOURCE, "a", sizeof(small), small), SVC_TEXT_TOO_LONG);
  // With index 0 the name is only copied, and a name that does not fit is refused in the same way
  // as a directory.
  EXPECT_EQ(SvcGetPathName(0, "C:\\resource", sizeof(small), small), SVC_TEXT_TOO_LONG);
  SvcSetPathMap(PATHRESOURCE, nullptr);
}

TEST(PathStringTest, AppendJoinsWithExactlyOneSeparator) {
  struct {
    const char* path;
    const char* component;
    const char* expected;
  } const rows[] = {
      {"C:\\a\\", "\\b", "C:\\a\\b"}, {"C:\\a\\\\", "\\b", "C:\\a\\b"}, {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},   {"C:\\a", "\\b", "C:\\a\\b"},     {"", "b", "b"},
      {"C:\\a", "", "C:\\a"},
  };
  for (const auto& row : rows) {
    char buffer[32];
    // The call joins in place, so the path is copied into a writable buffer that has room for the
    // component.
    strcpy(buffer, row.path);
    ASSERT_EQ(SvcAppendPathEntry(row.component, sizeof(buffer), buffer), SVC_OK) << row.path;
    EXPECT_STREQ(buffer, row.expected) << row.path << " + " << row.component;
  }

  char exact[7] = "C:\\a";  // "C:\a\b" needs 7 bytes with the terminator
  EXPECT_EQ(SvcAppendPathEntry("b", sizeof(exact), exact), SVC_OK);
  // One byte less than the exact case. The refused call must leave the path as it was, without a
  // separator already added.
  char tight[6] = "C:\\a";
  EXPECT_EQ(SvcAppendPathEntry("b", sizeof(tight), tight), SVC_TEXT_TOO_LONG);
  EXPECT_STREQ(tight, "C:\\a");

  // Eight bytes are too few for the base path alone in the first call, but enough for the seven
  // that "C:\a\b" needs.
  char out[8];
  EXPECT_EQ(SvcCopyAndAppendPathEntry("C:\\long\\base", "x", sizeof(out), out), SVC_TEXT_TOO_LONG);
  EXPECT_EQ(SvcCopyAndAppendPathEntry("C:\\a", "b", sizeof(out), out), SVC_OK);
  EXPECT_STREQ(out, "C:\\a\\b");
}

TEST(PathStringTest, SplitsAtTheLastSeparator) {
  struct {
    const char* path;
    const char* directory;
    const char* name;
    const char* removed;
  } const rows[] = {
      {"C:\\a\\b.txt", "C:\\a", "b.txt", "C:\\a"},
      {"b.txt", "", "b.txt", ""},
      {"C:\\a\\", "C:\\a", "", "C:\\a"},
  };
  for (const auto& row : rows) {
    char directory[32], name[32], removed[32];
    SvcParsePath(row.path, sizeof(directory), directory);
    SvcParseFileName(row.path, sizeof(name), name);
    // SvcRemovePathEntry shortens its argument in place, so it works on a copy while the other two
    // write to buffers of their own.
    strcpy(removed, row.path);
    SvcRemovePathEntry(sizeof(removed), removed);
    EXPECT_STREQ(directory, row.directory) << row.path;
    EXPECT_STREQ(name, row.name) << row.path;
    EXPECT_STREQ(removed, row.removed) << row.path;
  }
  // Unlike the joining calls, this one cuts: "C:\abc" is reduced to the three characters that fit
  // before the terminator.
  char cut[4];
  SvcParsePath("C:\\abc\\d", sizeof(cut), cut);
  EXPECT_STREQ(cut, "C:\\");
}

TEST(PathStringTest, AddSeparatorCodes) {
  // Four characters and the terminator fill the five bytes, so a separator has no place to go.
  char buffer[5] = "C:\\a";
  EXPECT_EQ(SvcAddPathSep(sizeof(buffer), buffer), SVC_TEXT_TOO_LONG);
  char roomy[8] = "C:\\a";
  EXPECT_EQ(SvcAddPathSep(sizeof(roomy), roomy), SVC_OK);
  EXPECT_STREQ(roomy, "C:\\a\\");
  // The call before has just added the separator. A second call adds none and reports this with a
  // status of its own instead of SVC_OK.
  EXPECT_EQ(SvcAddPathSep(sizeof(roomy), roomy), 62u);
  EXPECT_EQ(SvcAddPathSep(0, roomy), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcAddPathSep(8, nullptr), SVC_BAD_ARGUMENT);
}

TEST(PathStringTest, SeparatorHelpers) {
  const struct {
    const char* path;
    uint32_t trailing;
    uint32_t leading;
    uint32_t any;
    const char* withoutTrailing;  // after SvcRemovePathSep; null: 64
    const char* native;
  } rows[] = {
      {"C:\\a\\\\", 1, 0, 1, "C:\\a", "C:\\a\\\\"},
      {"\\a/b", 0, 1, 1, nullptr, "\\a\\b"},
      {"a/b/", 0, 0, 1, nullptr, "a\\b\\"},  // "/" separates, but is not the layer's own
      {"", 0, 0, 0, nullptr, ""},
      {"\\", 1, 1, 1, "", "\\"},
  };
  for (const auto& row : rows) {
    // Starts as a non-null pointer, so a path without a trailing separator passes only if the call
    // sets it to null.
    const char* separator = row.path;
    EXPECT_EQ(SvcHasTrailingPathSep(row.path, &separator), row.trailing) << row.path;
    // For "C:\a\\" this is the address of the sixth character, the last of the two separators and
    // not the first.
    EXPECT_EQ(separator, row.trailing ? row.path + strlen(row.path) - 1 : nullptr) << row.path;
    EXPECT_EQ(SvcHasLeadingPathSep(row.path), row.leading) << row.path;
    EXPECT_EQ(SvcHasPathSeperator(row.path), row.any) << row.path;
    char buffer[16];
    strcpy(buffer, row.path);
    // Removes a whole run of trailing separators, so "C:\a\\" becomes "C:\a". With none to remove
    // the text stays as it is and the status is SVC_NOT_FOUND.
    EXPECT_EQ(SvcRemovePathSep(buffer), row.withoutTrailing ? SVC_OK : SVC_NOT_FOUND) << row.path;
    EXPECT_STREQ(buffer, row.withoutTrailing ? row.withoutTrailing : row.path) << row.path;
    strcpy(buffer, row.path);
    EXPECT_EQ(SvcConvertToNativePathSeperators(buffer), SVC_OK);
    EXPECT_STREQ(buffer, row.native) << row.path;
  }
  // Both kinds of separator are turned into the given one, whichever way the platform leans.
  char text[] = "a\\b/c";
  SvcConvertToDefinedPathSeperators(text, '/');
  EXPECT_STREQ(text, "a/b/c");

  // The dot is dropped only together with its separator: ".\x" gives "x" and ".\" gives an empty
  // text, while a lone "." stays.
  char cwd[] = ".\\x", dot[] = ".", dotSep[] = ".\\";
  SvcRemoveLeadingCwd(cwd);
  SvcRemoveLeadingCwd(dot);
  SvcRemoveLeadingCwd(dotSep);
  EXPECT_STREQ(cwd, "x");
  EXPECT_STREQ(dot, ".");
  EXPECT_STREQ(dotSep, "");

  char directory[16];
  // The second argument lists the characters that count as separators. With "/" alone the "\" is
  // part of a name, and with "\" alone the roles change, as the last call shows.
  EXPECT_EQ(SvcParsePathEx("C:/a\\b/c.txt", "/", sizeof(directory), directory), SVC_OK);
  EXPECT_STREQ(directory, "C:/a\\b");
  EXPECT_EQ(SvcParsePathEx("C:/a\\b/c.txt", "\\/", sizeof(directory), directory), SVC_OK);
  EXPECT_STREQ(directory, "C:/a\\b");
  EXPECT_EQ(SvcParsePathEx("C:/a\\b.txt", "\\", sizeof(directory), directory), SVC_OK);
  EXPECT_STREQ(directory, "C:/a");
}

// Entries publish their macros once the global macro context exists.
class PathMapMacroTest : public ::testing::Test {
 protected:
  // The macros are left out on purpose: the test first sets an entry with no context and then
  // starts them itself.
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
  }
  void TearDown() override {
    PrvDeinitMacros();
    // The map is released before the memory list goes down, since entries are set while that list
    // is in use.
    PrvReleasePathMap();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  static std::string Expand(const char* text, uint32_t* status) {
    // The text must fit in 256 bytes, both as passed in and once expanded; the copy is made
    // without a check of its length.
    char buffer[256];
    strcpy(buffer, text);
    *status = SvcExpandString(sizeof(buffer), buffer);
    return buffer;
  }
};

TEST_F(PathMapMacroTest, EntriesSetBeforeAndAfterTheContextStartsAreMacros) {
  ASSERT_EQ(SvcSetPathMap(PATHROOT, "C:\\App\\win\\x86_64"), SVC_OK);  // before the context
  ASSERT_EQ(PrvInitMacros(), SVC_OK);
  // Set to a value other than SVC_OK, so the check after the call shows that a status was stored.
  uint32_t status = 1;
  EXPECT_EQ(Expand("$PATHROOT$\\ktwinsvc", &status), "C:\\App\\win\\x86_64\\ktwinsvc");
  EXPECT_EQ(status, SVC_OK);

  // The directory already ends in a separator, and the leaf is still joined with just one:
  // "D:\target\temp".
  ASSERT_EQ(SvcSetPathMapWithLeaf(kTargetTemp, "D:\\target\\", "temp"), SVC_OK);
  EXPECT_EQ(Expand("$PATHTARGETTEMP$", &status), "D:\\target\\temp");
  // Without a directory the entry is removed whatever the leaf is, and its macro goes with it, so
  // the name is unknown again.
  ASSERT_EQ(SvcSetPathMapWithLeaf(kTargetTemp, nullptr, "temp"), SVC_OK);
  EXPECT_EQ(Expand("$PATHTARGETTEMP$", &status), "$PATHTARGETTEMP$");
  EXPECT_EQ(status, SVC_NOT_FOUND);

  // Storing an equal text publishes the macro again.
  SvcRemoveAllCustomKeys(0);
  // Shows that the macro is really gone while the entry still holds its path, which sets up the
  // equal text stored next.
  EXPECT_EQ(Expand("$PATHROOT$", &status), "$PATHROOT$");
  ASSERT_EQ(SvcSetPathMap(PATHROOT, "C:\\App\\win\\x86_64"), SVC_OK);
  EXPECT_EQ(Expand("$PATHROOT$", &status), "C:\\App\\win\\x86_64");

  // An index without a name sets only its entry.
  ASSERT_EQ(SvcSetPathMap(8, "C:\\eight"), SVC_OK);
  char eight[16];
  EXPECT_EQ(SvcGetPathMap(8, sizeof(eight), eight), SVC_OK);
  EXPECT_STREQ(eight, "C:\\eight");
}

TEST(PathMapNamesTest, IndexesCarryTheirMacroNames) {
  const struct {
    uint32_t index;
    const char* name;
  } rows[] = {
      {0, nullptr},
      {1, "PATHMFGROOT"},
      {8, nullptr},
      {18, "PATHOSPROFILES"},
      {19, nullptr},
      {31, nullptr},
      {32, "PATHUSERBASE"},
      {38, "PATHUPGRADEX8664MACROOT"},
      {41, "PATHTARGETROOTWINX8664"},
      {43, "PATHTARGETROOTWINX86"},
      {53, "PATHTARGETROOTX86"},
      {60, "PATHTARGETTEMP"},
      {61, nullptr},
      {64, nullptr},
  };
  // Indexes in a gap and the one past the end give null, not an empty name, so callers must test
  // the pointer.
  for (const auto& row : rows) {
    const char* name = PrvGetPathMapMacroName(row.index);
    if (row.name)
      EXPECT_STREQ(name, row.name) << row.index;
    else
      EXPECT_EQ(name, nullptr) << row.index;
  }
}

// The staged program's own path gives the staged tree's folders.
TEST(StagedTreeTest, ProgramPathResolvesToTheStagedFolders) {
  TempMachine machine;
  std::string program = KT_STAGE_DIR "/win/x86_64/ktwinsvc";
  // The start-up takes writable argument strings, hence the pointer into the std::string, which
  // has to outlive the call.
  char* argv[] = {&program[0], nullptr};
  // The pause between start-up steps is replaced by one that just yields the processor; null below
  // puts the usual one back.
  OsdSetStartupPause([](uint32_t) { std::this_thread::yield(); });
  ASSERT_EQ(SvcInitialize(0, 1, argv), SVC_OK);  // flags 0: the path map only
  OsdSetStartupPause(nullptr);
  // Links in the stage path are resolved first, because the comparison below is on the text of the
  // two paths.
  const fs::path stage = fs::weakly_canonical(KT_STAGE_DIR);
  const struct {
    uint32_t index;
    // From the program's folder two levels up, past the architecture and the platform, lies the
    // application root; the other folders are found beneath that.
    fs::path folder;
  } rows[] = {
      {PATHROOT, stage / "win" / "x86_64"}, {PATHAPPROOT, stage},
      {PATHCONFIG, stage / "config"},       {PATHLOG, stage / "log"},
      {PATHRESOURCE, stage / "resource"},
  };
  for (const auto& row : rows) {
    char entry[4096];
    ASSERT_EQ(SvcGetPathMap(row.index, sizeof(entry), entry), SVC_OK);
    // The entries are in Windows form, so each is translated to a host path before it is compared
    // and looked up on disk.
    std::string host;
    ASSERT_EQ(platform::ToHostPath(entry, &host), 0u) << entry;
    EXPECT_EQ(fs::path(host), row.folder) << PrvGetPathMapMacroName(row.index);
    EXPECT_TRUE(fs::is_directory(host)) << host;
  }
  EXPECT_EQ(SvcDoesFileExist(PATHCONFIG, "ktconfig.ini"), SVC_OK);
  EXPECT_EQ(SvcDeinitialize(0), SVC_OK);
  // Released separately after the library's shutdown, so the staged folders do not remain in the
  // map.
  PrvReleasePathMap();
}

class CreateDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number in the name keeps two runs at the same time out of each other's
    // directory.
    host_ = fs::temp_directory_path() / ("path_map_test_" + std::to_string(getpid()));
    fs::create_directories(host_);
    windows_ = platform::ToWindowsPath(host_.string());
    ASSERT_FALSE(windows_.empty());
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not hide the result
    // of the test.
    std::error_code ignored;
    fs::remove_all(host_, ignored);
  }
  fs::path host_;
  std::string windows_;
};

TEST_F(CreateDirectoryTest, LastComponentIsAFileUnlessWhole) {
  std::string path = windows_ + "\\a\\b\\c.txt";
  // With the last argument 0 the final component is taken for a file name: a and b are made, c.txt
  // is not.
  ASSERT_EQ(SvcCreateDirectory(0, path.c_str(), 0), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(host_ / "a" / "b" / "c.txt"));

  // With 1 the whole path is a directory, so a folder named c.txt appears. Making it a second time
  // succeeds as well.
  ASSERT_EQ(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "a" / "b" / "c.txt"));
  EXPECT_EQ(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);  // exists already
}

TEST_F(CreateDirectoryTest, EmptyNameCreatesTheEntryItself) {
  // The doubled separator must not count as an empty component; the folders made are temp and
  // deep.
  std::string path = windows_ + "\\temp\\\\deep";
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, path.c_str()), SVC_OK);
  ASSERT_EQ(SvcCreateDirectory(PATHTEMP, "", 1), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "temp" / "deep"));
  SvcSetPathMap(PATHTEMP, nullptr);
}

TEST_F(CreateDirectoryTest, AFileInTheWayFails) {
  {
    std::FILE* f = std::fopen((host_ / "blocker").c_str(), "w");
    std::fclose(f);
  }
  // A directory cannot be made below a plain file, so the call must report a failure. Which status
  // it gives is left open.
  std::string path = windows_ + "\\blocker\\x";
  EXPECT_NE(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);
}

}  // namespace
