// The path map and the path string helpers on Windows-form paths.
#include "sup/path_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host_path.h"
#include "sup/status.h"

namespace {

namespace fs = std::filesystem;

// Entries 1 to 63 can be set. Reading is laxer at the lower end: index 0 gives an empty text with
// SVC_OK, while 64 is refused both ways.
TEST(PathMapTest, EntriesOutsideTheMapAreRefused) {
  EXPECT_EQ(SvcSetPathMap(0, "C:\\x"), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcSetPathMap(64, "C:\\x"), SVC_BAD_ARGUMENT);
  // The old content shows that the read itself writes the empty string.
  char buffer[16] = "junk";
  EXPECT_EQ(SvcGetPathMap(0, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(SvcGetPathMap(64, sizeof(buffer), buffer), SVC_BAD_ARGUMENT);

  ASSERT_EQ(SvcSetPathMap(63, "C:\\last"), SVC_OK);
  EXPECT_EQ(SvcGetPathMap(63, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "C:\\last");
  // A null path clears the entry, which then reads as empty and not as an error.
  ASSERT_EQ(SvcSetPathMap(63, nullptr), SVC_OK);
  EXPECT_EQ(SvcGetPathMap(63, sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "");
}

// A relative name is joined to its entry; one that starts with a separator or a drive stands
// alone. With a nonzero index the leading blanks go first, so "  \a" becomes "\a" and is then
// taken as rooted. An empty name gives the entry without a trailing separator.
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
  for (const auto& row : rows) {
    char buffer[64];
    ASSERT_EQ(SvcGetPathName(row.index, row.name, sizeof(buffer), buffer), SVC_OK) << row.name;
    EXPECT_STREQ(buffer, row.expected) << row.name;
  }
  // The map outlives the test, so the entry is cleared for the tests that follow.
  SvcSetPathMap(PATHRESOURCE, nullptr);
}

// "C:\resource" has 11 characters and just fits the 12 bytes with its terminator, but
// "C:\resource\a" needs 14. The failure therefore comes from the join and not from copying the
// directory.
TEST(PathMapTest, ResolvedNameThatDoesNotFitGives96) {
  ASSERT_EQ(SvcSetPathMap(PATHRESOURCE, "C:\\resource"), SVC_OK);
  char buffer[12];
  EXPECT_EQ(SvcGetPathName(PATHRESOURCE, "a", sizeof(buffer), buffer), SVC_TEXT_TOO_LONG);
  // A directory longer than the buffer is not cut into another directory.
  char small[6];
  EXPECT_EQ(SvcGetPathName(PATHRESOURCE, "a", sizeof(small), small), SVC_TEXT_TOO_LONG);
  EXPECT_EQ(SvcGetPathName(0, "C:\\resource", sizeof(small), small), SVC_TEXT_TOO_LONG);
  SvcSetPathMap(PATHRESOURCE, nullptr);
}

// Separators on both sides of the join collapse into one: two at the end of the path and one
// before the component still give "C:\a\b". An empty path or an empty component adds no separator.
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
    strcpy(buffer, row.path);
    ASSERT_EQ(SvcAppendPathEntry(row.component, sizeof(buffer), buffer), SVC_OK) << row.path;
    EXPECT_STREQ(buffer, row.expected) << row.path << " + " << row.component;
  }

  char exact[7] = "C:\\a";  // "C:\a\b" needs 7 bytes with the terminator
  EXPECT_EQ(SvcAppendPathEntry("b", sizeof(exact), exact), SVC_OK);
  // One byte short: the call must fail and leave the old path as it was, not a half-joined one.
  char tight[6] = "C:\\a";
  EXPECT_EQ(SvcAppendPathEntry("b", sizeof(tight), tight), SVC_TEXT_TOO_LONG);
  EXPECT_STREQ(tight, "C:\\a");

  char out[8];
  // The base alone needs 13 bytes against the 8 available; the next call needs 7 and fits.
  EXPECT_EQ(SvcCopyAndAppendPathEntry("C:\\long\\base", "x", sizeof(out), out), SVC_TEXT_TOO_LONG);
  EXPECT_EQ(SvcCopyAndAppendPathEntry("C:\\a", "b", sizeof(out), out), SVC_OK);
  EXPECT_STREQ(out, "C:\\a\\b");
}

// The separator at the split belongs to neither half, so a path ending in one has an empty name,
// and a path without one is all name with an empty directory. SvcRemovePathEntry must leave the
// same directory as SvcParsePath, but it edits its buffer in place.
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
    strcpy(removed, row.path);
    SvcRemovePathEntry(sizeof(removed), removed);
    EXPECT_STREQ(directory, row.directory) << row.path;
    EXPECT_STREQ(name, row.name) << row.path;
    EXPECT_STREQ(removed, row.removed) << row.path;
  }
  // A directory that does not fit is cut here, unlike in SvcGetPathName: of "C:\abc" the four
  // bytes keep three characters and the terminator.
  char cut[4];
  SvcParsePath("C:\\abc\\d", sizeof(cut), cut);
  EXPECT_STREQ(cut, "C:\\");
}

// The separator needs one byte beyond text and terminator: "C:\a" already fills 5, so size 5 fails
// and 8 works. A path that already ends in a separator is answered with 62, so callers cannot
// treat every nonzero status as a lack of room.
TEST(PathStringTest, AddSeparatorCodes) {
  char buffer[5] = "C:\\a";
  EXPECT_EQ(SvcAddPathSep(sizeof(buffer), buffer), SVC_TEXT_TOO_LONG);
  char roomy[8] = "C:\\a";
  EXPECT_EQ(SvcAddPathSep(sizeof(roomy), roomy), SVC_OK);
  EXPECT_STREQ(roomy, "C:\\a\\");
  EXPECT_EQ(SvcAddPathSep(sizeof(roomy), roomy), 62u);
  EXPECT_EQ(SvcAddPathSep(0, roomy), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcAddPathSep(8, nullptr), SVC_BAD_ARGUMENT);
}

// Works in a real directory named after the process id, which keeps concurrent runs apart. Both
// members name that directory: the calls under test get the Windows form, the checks look at the
// host form.
class CreateDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = fs::temp_directory_path() / ("path_map_test_" + std::to_string(getpid()));
    fs::create_directories(host_);
    windows_ = platform::HostToWindowsPath(host_.string());
    // With an empty prefix the tests would build paths from the root instead of the temporary
    // directory, so they must not go on.
    ASSERT_FALSE(windows_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(host_, ignored);
  }
  fs::path host_;
  std::string windows_;
};

// The last argument decides about the last component: 0 creates only the directories above it, 1
// creates it as a directory too. A directory that already exists counts as success.
TEST_F(CreateDirectoryTest, LastComponentIsAFileUnlessWhole) {
  std::string path = windows_ + "\\a\\b\\c.txt";
  ASSERT_EQ(SvcCreateDirectory(0, path.c_str(), 0), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(host_ / "a" / "b" / "c.txt"));

  ASSERT_EQ(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "a" / "b" / "c.txt"));
  EXPECT_EQ(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);  // exists already
}

// An empty name resolves to the entry itself, which is then created whole. The doubled separator
// in the entry must not stop the creation of "deep" below "temp".
TEST_F(CreateDirectoryTest, EmptyNameCreatesTheEntryItself) {
  std::string path = windows_ + "\\temp\\\\deep";
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, path.c_str()), SVC_OK);
  ASSERT_EQ(SvcCreateDirectory(PATHTEMP, "", 1), SVC_OK);
  EXPECT_TRUE(fs::is_directory(host_ / "temp" / "deep"));
  SvcSetPathMap(PATHTEMP, nullptr);
}

// A regular file cannot hold the directory "x". Only failure is required here, not a particular
// code.
TEST_F(CreateDirectoryTest, AFileInTheWayFails) {
  {
    std::FILE* f = std::fopen((host_ / "blocker").c_str(), "w");
    std::fclose(f);
  }
  std::string path = windows_ + "\\blocker\\x";
  EXPECT_NE(SvcCreateDirectory(0, path.c_str(), 1), SVC_OK);
}

}  // namespace
