// The file API on a temporary machine: names resolved through the path
// map, files behind FILE handles, entries, deletes, searches and walks.
#include "sup/file/file_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/test/support/temp_machine.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/test/support/file_layer_fixture.h"
#include "sup/test/support/pending_renames.h"

namespace {

namespace fs = std::filesystem;

// Calls the file layer on a temporary machine and checks each result from two sides: by the status
// returned, and by looking at the files through the host. Calls take a path-map index with a
// backslash name, while the fixture's helpers reach the same files by relative names with slashes.
// Where the host has to misbehave or only be watched, a wrapper around the POSIX file system is
// installed with SetFiles. SetGlobalObject decides whether a file that cannot be deleted may be
// scheduled for the next boot instead.
const uint32_t kCreateAlways = 2159;  // read and write, share both, create always
const uint32_t kReadExisting = 13;    // read, share both, existing
const uint32_t kReadWrite = 12;       // read and write, share both, existing
const uint32_t kOpenAlways = 2087;    // read and write, share read, open always

// Writes only half of every write and reports success.
class HalfWrites : public platform::FileSystemWrapper {
 public:
  HalfWrites() : FileSystemWrapper(platform::PosixFileSystem()) {}
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    // The caller's done receives the halved count: 8 bytes asked for give 4. As the status is
    // still success, that count is the only sign of the short write.
    return FileSystemWrapper::WriteFile(handle, buffer, length / 2, done);
  }
};

class FileApiTest : public FileLayerTest {
 protected:
  // Looks at the entry itself and does not follow a link, so a link whose target is gone still
  // counts as present. The error code form keeps a missing path from throwing.
  bool OnDisk(const std::string& relative) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(Host(relative), ignored));
  }
};

TEST_F(FileApiTest, NamesResolveThroughThePathMapToTheirPlaceOnTheMachine) {
  // Only x/a is made, because opening a file does not create its parent directories; every row
  // that opens a file lands there.
  MakeDir("x/a");
  ASSERT_EQ(SvcSetPathMap(PATHRESOURCE, "C:\\x"), 0u);
  ASSERT_EQ(SvcSetPathMap(PATHCONFIG, "C:\\x\\"), 0u);  // a trailing separator
  // With a non-zero index, leading blanks go first; then a name with a leading separator or a ":"
  // stands alone, and any other is joined to the entry. The separator is added only where the
  // entry lacks one, so "C:\x" and "C:\x\" join alike.
  const struct {
    uint32_t index;
    const char* name;
    const char* resolved;
    const char* host;  // where a file opened by that name lands; null: not created
  } rows[] = {
      {PATHRESOURCE, "a\\b", "C:\\x\\a\\b", "x/a/b"},
      {PATHRESOURCE, "  a\\c", "C:\\x\\a\\c", "x/a/c"},  // blanks dropped
      {PATHRESOURCE, "  \\a", "\\a", nullptr},           // no entry for a rooted name
      {PATHRESOURCE, "C:\\x\\a\\d", "C:\\x\\a\\d", "x/a/d"},
      {PATHRESOURCE, "D:rel", "D:rel", nullptr},  // any ":" keeps the name
      {PATHRESOURCE, "", "C:\\x", nullptr},
      {PATHCONFIG, "a\\e", "C:\\x\\a\\e", "x/a/e"},  // exactly one separator
      {0, "  a\\b", "  a\\b", nullptr},              // index 0: the name as it is
      {0, "C:\\x\\a\\f", "C:\\x\\a\\f", "x/a/f"},
      {20, "a", "a", nullptr},  // an unset entry adds nothing
  };
  for (const auto& row : rows) {
    char buffer[64];
    ASSERT_EQ(SvcGetPathName(row.index, row.name, sizeof(buffer), buffer), 0u) << row.name;
    EXPECT_STREQ(buffer, row.resolved) << row.name;
    // These rows check the resolved text only and open nothing.
    if (!row.host) continue;
    uint64_t handle = 0;
    ASSERT_EQ(SvcOpenFile(row.index, row.name, kCreateAlways, &handle), 0u) << row.name;
    EXPECT_EQ(SvcCloseFile(handle), 0u);
    EXPECT_TRUE(OnDisk(row.host)) << row.name;
  }
}

TEST_F(FileApiTest, WrittenDataReadsBackAndShortTransfersAreReported) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcOpenFile(0, "C:\\data.bin", kCreateAlways, &handle), 0u);
  ASSERT_NE(handle, 0u);
  // The upper half of a handle holds its type.
  EXPECT_EQ(handle >> 32, HANDLE_TYPE_FILE);
  EXPECT_EQ(SvcWriteFile(handle, 0, 5, "hello"), 0u);
  // Offsets are absolute. This write skips bytes 5 to 9, and the length becomes 10 + 5 = 15.
  EXPECT_EQ(SvcWriteFile(handle, 10, 5, "world"), 0u);

  uint64_t length = 0;
  EXPECT_EQ(SvcGetFileLength(handle, &length), 0u);
  EXPECT_EQ(length, 15u);
  char buffer[32] = {};
  EXPECT_EQ(SvcReadFile(handle, 10, 5, buffer), 0u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // The plain read wants all its bytes and fails with 18 when fewer are left. The Ex form succeeds
  // and returns the number it got.
  EXPECT_EQ(SvcReadFile(handle, 12, 5, buffer), 18u);  // 3 of 5 bytes
  // Holds the wanted size on the way in and the size moved on the way out, so it is set again
  // before each Ex call.
  uint32_t count = 8;
  EXPECT_EQ(SvcReadFileEx(handle, 12, &count, buffer), 0u);
  EXPECT_EQ(count, 3u);
  count = 8;
  EXPECT_EQ(SvcReadFileEx(handle, 15, &count, buffer), 0u);  // at the end: nothing, no error
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SvcReadFile(handle, 15, 1, buffer), 18u);

  EXPECT_EQ(SvcSetEndOfFile(handle, 4), 0u);
  EXPECT_EQ(SvcGetFileLength(handle, &length), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(SvcFlushFile(handle), 0u);
  uint64_t inode = 0;
  EXPECT_EQ(SvcGetFileInode(handle, &inode), 0u);
  // The inode taken through the handle is compared with the host's own for the path, which shows
  // that both name the same file.
  struct stat st;
  ASSERT_EQ(stat(Host("data.bin").c_str(), &st), 0);
  EXPECT_EQ(inode, uint64_t(st.st_ino));
  EXPECT_EQ(SvcCloseFile(handle), 0u);
  EXPECT_EQ(Content("data.bin"), "hell");

  // The handle is gone once closed.
  EXPECT_EQ(SvcReadFile(handle, 0, 1, buffer), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcCloseFile(handle), SVC_BAD_HANDLE);

  HalfWrites half;
  platform::SetFiles(&half);
  ASSERT_EQ(SvcOpenFile(0, "C:\\data.bin", kReadWrite, &handle), 0u);
  // Only 4 of the 8 bytes arrive. The plain write turns that into status 19, while the Ex form
  // returns success and leaves it to the caller to compare the count.
  EXPECT_EQ(SvcWriteFile(handle, 0, 8, "abcdefgh"), 19u);
  count = 8;
  EXPECT_EQ(SvcWriteFileEx(handle, 0, &count, "abcdefgh"), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(SvcCloseFile(handle), 0u);
}

TEST_F(FileApiTest, OpenModesDecideCreationAndFailuresLeaveNoHandle) {
  MakeFile("kept.txt", "kept");
  MakeFile("cut.txt", "content");
  // The modes differ in what happens to a file that exists: open always keeps "kept", create
  // always empties cut.txt. A missing file gives 16, a missing directory on the way gives 15 even
  // when the mode would create the file.
  const struct {
    const char* name;
    uint32_t mode;
    uint32_t status;
    const char* content;  // afterwards; null: the file does not exist
  } rows[] = {
      {"C:\\kept.txt", kOpenAlways, 0, "kept"},
      {"C:\\new.txt", kOpenAlways, 0, ""},
      {"C:\\cut.txt", kCreateAlways, 0, ""},
      {"C:\\kept.txt", kReadExisting, 0, "kept"},
      {"C:\\missing.txt", kReadExisting, 16, nullptr},
      {"C:\\no\\such\\file.txt", kCreateAlways, 15, nullptr},
  };
  for (const auto& row : rows) {
    // Starts at 99 so that a failed open is seen to set it to 0.
    uint64_t handle = 99;
    EXPECT_EQ(SvcOpenFile(0, row.name, row.mode, &handle), row.status) << row.name;
    if (row.status == 0) {
      EXPECT_EQ(SvcCloseFile(handle), 0u);
    } else {
      EXPECT_EQ(handle, 0u) << row.name;
    }
    // Dropping the three characters "C:\" and turning the separators gives the name the host
    // helpers take.
    std::string relative = std::string(row.name + 3);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(OnDisk(relative), row.content != nullptr) << row.name;
    if (row.content) {
      EXPECT_EQ(Content(relative), row.content) << row.name;
    }
  }
  // A name too long for the handle's record is refused, not cut.
  std::string tooLong = "C:\\" + std::string(800, 'n');
  uint64_t handle = 0;
  EXPECT_EQ(SvcOpenFile(0, tooLong.c_str(), kCreateAlways, &handle), SVC_TEXT_TOO_LONG);
}

TEST_F(FileApiTest, DeleteOnCloseRemovesTheFileAfterTheClose) {
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, "C:\\temp"), 0u);
  MakeDir("temp");
  uint64_t handle = 0;
  // The flag is combined with an ordinary open mode.
  ASSERT_EQ(
      SvcOpenFile(PATHTEMP, "scratch.tmp", kCreateAlways | FILE_MODE_DELETE_ON_CLOSE, &handle), 0u);
  EXPECT_EQ(SvcWriteFile(handle, 0, 3, "abc"), 0u);
  // The file must stay visible under its name until the handle is closed.
  EXPECT_TRUE(OnDisk("temp/scratch.tmp"));
  EXPECT_EQ(SvcCloseFile(handle), 0u);
  EXPECT_FALSE(OnDisk("temp/scratch.tmp"));
}

TEST_F(FileApiTest, ARemoteOpenOverABadConnectionLeavesNoHandle) {
  uint64_t handle = 7;
  // The first argument is a connection handle, and this one names no valid connection. The open
  // must fail with the connection's status and overwrite the 7 with 0.
  EXPECT_EQ(SvcOpenFileEx(0x4000100000001ull, PATHCONFIG, "ktdetect.ini", kReadExisting, &handle),
            SVC_CONNECTION_INVALID);
  EXPECT_EQ(handle, 0u);
}

TEST_F(FileApiTest, LengthAndEndOfFileByPath) {
  MakeFile("ten.bin", "0123456789");
  MakeDir("folder");
  uint64_t length = 1;
  // A directory succeeds with length 0, so a caller cannot tell it from an empty file by the
  // length.
  EXPECT_EQ(SvcGetFileLengthByPath(0, "C:\\folder", &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(SvcGetFileLengthByPath(0, "C:\\ten.bin", &length), 0u);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(SvcSetEndOfFileByPath(0, "C:\\ten.bin", 3), 0u);
  EXPECT_EQ(Content("ten.bin"), "012");
  // Cutting a file by path works on an existing file only: a missing one gives 16 and is not
  // created.
  EXPECT_EQ(SvcSetEndOfFileByPath(0, "C:\\missing.bin", 3), 16u);
  EXPECT_FALSE(OnDisk("missing.bin"));
  EXPECT_EQ(SvcGetFileLengthByPath(0, "C:\\missing.bin", &length), 16u);
}

TEST_F(FileApiTest, EntriesAttributesExistenceAndRenames) {
  ASSERT_EQ(SvcSetPathMap(PATHLOG, "C:\\log"), 0u);
  MakeFile("log/a.txt", "a");
  EXPECT_EQ(SvcDoesFileExist(PATHLOG, "a.txt"), 0u);
  EXPECT_EQ(SvcDoesFileExist(PATHLOG, ""), 0u);  // the directory itself
  EXPECT_EQ(SvcDoesFileExist(PATHLOG, "b.txt"), 16u);
  // The directory is a full path here, so the PATHLOG entry is not put in front of it, and its
  // trailing separator does no harm.
  EXPECT_EQ(SvcDoesFileExistEx(PATHLOG, "C:\\log\\", "a.txt"), 0u);
  EXPECT_EQ(SvcDoesFileExistEx(0, "C:\\log", "b.txt"), 16u);

  uint32_t attributes = 0;
  // Adding keeps the attributes already set, so both are there after the second call; clearing
  // takes away only the one named.
  EXPECT_EQ(SvcAddEntryAttribute(PATHLOG, "a.txt", FILE_ATTRIBUTE_HIDDEN), 0u);
  EXPECT_EQ(SvcAddEntryAttribute(PATHLOG, "a.txt", FILE_ATTRIBUTE_READONLY), 0u);
  EXPECT_EQ(SvcGetEntryAttributes(PATHLOG, "a.txt", &attributes), 0u);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(SvcClearEntryAttribute(PATHLOG, "a.txt", FILE_ATTRIBUTE_HIDDEN), 0u);
  EXPECT_EQ(SvcGetEntryAttributes(PATHLOG, "a.txt", &attributes), 0u);
  EXPECT_EQ(attributes, uint32_t(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(SvcGetEntryAttributes(PATHLOG, "b.txt", &attributes), 16u);
  // A failed query sets the result to 0; it still held the read-only bit from the call before.
  EXPECT_EQ(attributes, 0u);
  // The result pointer may be null when only the status is wanted.
  EXPECT_EQ(SvcGetEntryAttributes(PATHLOG, "b.txt", nullptr), 16u);

  // The new name is resolved under the same index as the old one, so the file stays in the log
  // directory.
  EXPECT_EQ(SvcRenameEntry(PATHLOG, "a.txt", "b.txt"), 0u);
  EXPECT_TRUE(OnDisk("log/b.txt"));
  EXPECT_FALSE(OnDisk("log/a.txt"));
  EXPECT_EQ(SvcRenameEntry(PATHLOG, "a.txt", "c.txt"), 16u);

  // A read-only file is deleted all the same.
  EXPECT_EQ(SvcDeleteFile(PATHLOG, "b.txt"), 0u);
  EXPECT_FALSE(OnDisk("log/b.txt"));
}

TEST_F(FileApiTest, RecursiveDeleteRemovesLinksButNeverWhatTheyPointAt) {
  // This directory lies outside the tree and is the target of all the links below. If a delete
  // followed one of them, keep.txt would be lost.
  MakeFile("outside/keep.txt", "keep");
  MakeFile("tree/a.txt", "a");
  MakeFile("tree/sub/b.txt", "b");
  MakeFile("tree/sub/deeper/c.txt", "c");
  // A read-only file deep in the tree must not stop the recursive delete.
  ASSERT_EQ(SvcSetEntryAttributes(0, "C:\\tree\\sub\\b.txt", FILE_ATTRIBUTE_READONLY), 0u);
  fs::create_directory_symlink(Host("outside"), Host("tree/sub/linked"));
  fs::create_symlink(Host("outside/keep.txt"), Host("tree/file.lnk"));
  fs::create_directory_symlink(Host("outside"), Host("toplink"));

  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\tree", 1), 0u);
  // As OnDisk does not follow links, this also proves that no link was left behind to hold the
  // directory.
  EXPECT_FALSE(OnDisk("tree"));
  EXPECT_EQ(Content("outside/keep.txt"), "keep");

  // A link given as the directory itself is removed, not emptied.
  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\toplink", 1), 0u);
  EXPECT_FALSE(OnDisk("toplink"));
  EXPECT_EQ(Content("outside/keep.txt"), "keep");
}

// The host refuses the deletion of every file named locked.txt.
class LockedFiles : public platform::FileSystemWrapper {
 public:
  LockedFiles() : FileSystemWrapper(platform::PosixFileSystem()) {}
  uint32_t DeleteFile(const std::string& path) override {
    // The length is tested first because compare throws when its start lies past the end, and
    // size() - 10 wraps for a shorter path. This matches the end of the path, so a name such as
    // unlocked.txt is refused too.
    if (path.size() >= 10 && path.compare(path.size() - 10, 10, "locked.txt") == 0)
      return ERROR_ACCESS_DENIED;
    return FileSystemWrapper::DeleteFile(path);
  }
};

TEST_F(FileApiTest, AFailureInsideTheTreeStopsTheDeleteAndKeepsTheDirectory) {
  MakeFile("tree/locked.txt", "x");
  MakeFile("tree/sub/other.txt", "y");
  LockedFiles locked;
  platform::SetFiles(&locked);
  SetGlobalObject(false);  // nothing can take the file out of the way

  // The refused file is to be scheduled for the next boot, and that needs the global object. The
  // status is the one of this fallback, not the host's access denied.
  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\tree", 1), SVC_NOT_INITIALISED);
  EXPECT_TRUE(OnDisk("tree/locked.txt"));

  // With the global object the file is scheduled for the next boot instead.
  SetGlobalObject(true);
  // Success means deleted or scheduled: sub is gone at once, but locked.txt is only listed for the
  // next boot. A caller must not take 0 as proof that the directory has vanished.
  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\tree", 1), 0u);
  EXPECT_FALSE(OnDisk("tree/sub"));
  std::vector<std::string> pending = PendingRenameStrings();
  EXPECT_NE(std::find(pending.begin(), pending.end(), "\\??\\C:\\tree\\locked.txt"), pending.end());
}

TEST_F(FileApiTest, NonRecursiveDeleteRemovesOnlyAnEmptyDirectory) {
  MakeDir("empty");
  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\empty", 0), 0u);
  EXPECT_FALSE(OnDisk("empty"));

  MakeFile("full/x.txt", "x");
  // Without the global object a directory that is not empty cannot be scheduled either, so the
  // refusal shows as a status.
  SetGlobalObject(false);
  EXPECT_EQ(SvcDeleteDirectory(0, "C:\\full", 0), SVC_NOT_INITIALISED);
  EXPECT_TRUE(OnDisk("full/x.txt"));
}

TEST_F(FileApiTest, PatternDeleteRemovesMatchingFilesAndTrees) {
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, "C:\\temp"), 0u);
  // The names cover what "*.log" must take: a plain match, one in capitals, and further down a
  // directory that goes with all it holds.
  MakeFile("temp/a.log", "a");
  MakeFile("temp/B.LOG", "b");
  MakeFile("temp/keep.txt", "k");
  MakeFile("temp/old.log/inner.txt", "i");
  MakeFile("temp/  spaced.txt", "s");
  MakeFile("temp/spaced.txt", "t");
  // Lists the top level only; a missing old.log therefore means that its whole tree is gone.
  auto left = [this] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host("temp")))
      names.insert(entry.path().filename().string());
    return names;
  };

  EXPECT_EQ(SvcDeleteDirectoryPattern(PATHTEMP, "*.log"), 0u);
  EXPECT_EQ(left(), std::set<std::string>({"keep.txt", "  spaced.txt", "spaced.txt"}));
  // An entry's name is taken as it is: its blanks name another file.
  EXPECT_EQ(SvcDeleteDirectoryPattern(PATHTEMP, "  *"), 0u);
  EXPECT_EQ(left(), std::set<std::string>({"keep.txt", "spaced.txt"}));
  // A pattern that matches nothing is a success, not an error.
  EXPECT_EQ(SvcDeleteDirectoryPattern(PATHTEMP, "*.none"), 0u);
  EXPECT_EQ(left().size(), 2u);
}

// Runs one search to its end and hands back the names and the status that ended it. The names go
// into a set because the order of a host listing is not fixed.
std::set<std::string> FindAll(uint32_t index, const char* directory, const char* patterns,
                              uint32_t* end) {
  std::set<std::string> names;
  _tagSYSFIND find;
  // The first call already delivers an entry, so the loop stores a name before it asks for the
  // next.
  uint32_t status = SvcFindFirst(index, directory, patterns, &find);
  while (status == 0) {
    names.insert(find.name);
    status = SvcFindNext(&find);
  }
  *end = status;
  // Holds for a search that ran out and for one that failed to start, as with the missing
  // directory. Closing it again, even twice, still returns 0.
  EXPECT_EQ(find.findOpen, 0u) << "a finished search is closed";
  EXPECT_EQ(SvcFindClose(&find), 0u);
  EXPECT_EQ(SvcFindClose(&find), 0u);
  return names;
}

TEST_F(FileApiTest, SearchesReportMatchingEntriesAndEndWithTwo) {
  ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
  MakeFile("db/a.txt");
  MakeFile("db/B.LOG");
  MakeFile("db/c.dat");
  MakeDir("db/sub");
  MakeDir("db/empty");
  uint32_t end = 0;
  // Patterns are separated by ";" and ignore case, so "*.log" finds B.LOG.
  EXPECT_EQ(FindAll(PATHDATABASE, "", "*.txt;*.log", &end),
            std::set<std::string>({"a.txt", "B.LOG"}));
  EXPECT_EQ(end, SVC_END_OF_ENUM);
  // Without a pattern everything is reported, directories included, but not the entries "." and
  // "..".
  EXPECT_EQ(FindAll(PATHDATABASE, "", nullptr, &end),
            std::set<std::string>({"a.txt", "B.LOG", "c.dat", "sub", "empty"}));
  EXPECT_EQ(FindAll(PATHDATABASE, "", "*.none", &end).size(), 0u);
  EXPECT_EQ(end, SVC_END_OF_ENUM);
  // An empty directory ends like any finished search; only a directory that does not exist gives
  // 15.
  EXPECT_EQ(FindAll(PATHDATABASE, "empty", nullptr, &end).size(), 0u);
  EXPECT_EQ(end, SVC_END_OF_ENUM);
  EXPECT_EQ(FindAll(PATHDATABASE, "missing", nullptr, &end).size(), 0u);
  EXPECT_EQ(end, 15u);

  // A finished search stays finished.
  _tagSYSFIND find;
  // A name without wildcards matches one entry at most, so the next call is already at the end.
  ASSERT_EQ(SvcFindFirst(PATHDATABASE, "", "a.txt", &find), 0u);
  EXPECT_EQ(SvcFindNext(&find), SVC_END_OF_ENUM);
  EXPECT_EQ(SvcFindNext(&find), SVC_END_OF_ENUM);
  EXPECT_EQ(SvcFindClose(&find), 0u);
}

TEST_F(FileApiTest, FindFileFindsOneEntryByItsName) {
  // Read as a wildcard set, "[1]" would match File1.txt; the two files together show that the
  // brackets are taken literally.
  MakeFile("d/File[1].txt", "12345");
  MakeFile("d/File1.txt", "1");
  _tagSYSFIND find;
  // The case differs from the name on disk and a separator trails; neither matters, and the name
  // comes back as the disk spells it.
  EXPECT_EQ(SvcFindFile(0, "C:\\d\\file[1].TXT\\", &find), 0u);
  EXPECT_STREQ(find.name, "File[1].txt");
  EXPECT_EQ(find.sizeLow, 5u);
  // The search is closed before the call returns, so the caller has nothing to close, whether the
  // entry was found or not.
  EXPECT_EQ(find.findOpen, 0u);
  EXPECT_EQ(SvcFindFile(0, "C:\\d\\File2.txt", &find), 16u);
  EXPECT_EQ(find.findOpen, 0u);
}

// Passed as the context of both callbacks, so one object gathers the entries and the errors of a
// walk.
struct Walk {
  std::vector<std::string> entries;  // full paths reported
  std::vector<uint32_t> errors;
  std::string stopAt;  // entry name whose callback returns 77
};

uint32_t OnEntry(uint32_t, const char*, const char* path, _tagSYSFIND* find, void* context) {
  Walk* walk = static_cast<Walk*>(context);
  // Recorded before the stop is decided, so the entry that stops a listing is among the reported
  // ones. An empty stopAt matches no entry.
  walk->entries.push_back(path);
  return walk->stopAt == find->name ? 77 : 0;
}

void OnError(uint32_t status, _tagSYSFIND*, const char*, void* context) {
  static_cast<Walk*>(context)->errors.push_back(status);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(FileApiTest, WalksReportMatchingEntriesAndDescendIntoEverySubdirectory) {
  MakeFile("top/a.txt");
  MakeFile("top/b.dat");
  MakeFile("top/sub/c.txt");
  MakeFile("top/sub/deeper/d.txt");
  MakeFile("top/sub/deeper/e.dat");
  // Patterns choose what is reported, not where the walk goes: "sub" does not match "*.txt", yet
  // c.txt inside it is found. Without the recursive flag sub is listed when no pattern excludes
  // it, but not entered.
  const struct {
    uint32_t flags;
    const char* patterns;
    std::vector<std::string> entries;
  } rows[] = {
      {SVC_ENUM_RECURSIVE,
       "*.txt",
       {"C:\\top\\a.txt", "C:\\top\\sub\\c.txt", "C:\\top\\sub\\deeper\\d.txt"}},
      {0, "*.txt", {"C:\\top\\a.txt"}},
      {0, nullptr, {"C:\\top\\a.txt", "C:\\top\\b.dat", "C:\\top\\sub"}},
      {SVC_ENUM_RECURSIVE,
       nullptr,
       {"C:\\top\\a.txt", "C:\\top\\b.dat", "C:\\top\\sub", "C:\\top\\sub\\c.txt",
        "C:\\top\\sub\\deeper", "C:\\top\\sub\\deeper\\d.txt", "C:\\top\\sub\\deeper\\e.dat"}},
  };
  for (const auto& row : rows) {
    Walk walk;
    EXPECT_EQ(
        SvcEnumDirectoryEx(0, "C:\\top", row.patterns, row.flags, OnEntry, &walk, OnError, &walk),
        0u);
    // Both sides are sorted because the order within a directory is up to the host.
    EXPECT_EQ(Sorted(walk.entries), Sorted(row.entries))
        << (row.patterns ? row.patterns : "(none)") << " flags " << row.flags;
    EXPECT_TRUE(walk.errors.empty()) << "the natural end is no error";
  }

  Walk missing;
  // A start directory that cannot be listed reaches the caller through the error callback, here
  // once with 15.
  SvcEnumDirectoryEx(0, "C:\\nowhere", nullptr, 1, OnEntry, &missing, OnError, &missing);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.errors, std::vector<uint32_t>({15}));

  // A callback's status ends the listing of its directory and is reported;
  // the parent goes on.
  Walk stopped;
  stopped.stopAt = "d.txt";
  SvcEnumDirectoryEx(0, "C:\\top", "*.txt", 1, OnEntry, &stopped, OnError, &stopped);
  // The 77 from d.txt ends only the listing of deeper and is reported once; sub and top do not
  // report it again.
  EXPECT_EQ(stopped.errors, std::vector<uint32_t>({77}));
  // These are a.txt, c.txt and d.txt itself.
  EXPECT_EQ(stopped.entries.size(), 3u);
}

TEST_F(FileApiTest, AWalkReportsALinkToItsOwnAncestorButDoesNotEnterIt) {
  MakeFile("top/sub/c.txt");
  fs::create_directory_symlink(Host("top"), Host("top/sub/up"));
  Walk walk;
  SvcEnumDirectoryEx(0, "C:\\top", nullptr, SVC_ENUM_RECURSIVE, OnEntry, &walk, OnError, &walk);
  // Compared unsorted, so the order counts too: a directory is reported before what it holds.
  EXPECT_EQ(walk.entries,
            std::vector<std::string>({"C:\\top\\sub", "C:\\top\\sub\\c.txt", "C:\\top\\sub\\up"}));
  EXPECT_TRUE(walk.errors.empty());
}

// Records directory creations and pretends they succeed, so that paths the
// host cannot reach (UNC) show which components would be made.
class RecordedDirectories : public platform::FileSystemWrapper {
 public:
  RecordedDirectories() : FileSystemWrapper(platform::PosixFileSystem()) {}
  std::vector<std::string> created;
  uint32_t CreateDirectory(const std::string& path) override {
    created.push_back(path);
    return ERROR_SUCCESS;
  }
  uint32_t GetAttributes(const std::string& path, uint32_t* attributes) override {
    // Only directories recorded as created exist here. Each component therefore looks missing
    // until it is made, and afterwards it answers as a directory.
    if (std::find(created.begin(), created.end(), path) == created.end()) {
      *attributes = 0;
      return ERROR_PATH_NOT_FOUND;
    }
    *attributes = FILE_ATTRIBUTE_DIRECTORY;
    return ERROR_SUCCESS;
  }
};

TEST_F(FileApiTest, CreateDirectorySkipsDriveAndShareComponents) {
  // The second field tells whether the last component is a directory to make as well (1) or a file
  // name to leave out (0). A drive, a server with its share, and the "\\?\C:" prefix are never
  // made. A doubled separator stays in the path but adds no component.
  const struct {
    const char* name;
    uint32_t whole;
    std::vector<std::string> created;
  } rows[] = {
      {"\\\\srv\\share\\d", 1, {"\\\\srv\\share\\d"}},
      {"\\\\srv\\share\\d\\e.txt", 0, {"\\\\srv\\share\\d"}},
      {"\\\\srv\\share", 1, {}},
      {"C:\\a\\\\b\\c.txt", 0, {"C:\\a", "C:\\a\\\\b"}},
      {"C:\\a\\b\\c.txt", 1, {"C:\\a", "C:\\a\\b", "C:\\a\\b\\c.txt"}},
      {"\\\\?\\C:\\long\\x", 1, {"\\\\?\\C:\\long", "\\\\?\\C:\\long\\x"}},
  };
  for (const auto& row : rows) {
    // Each row needs a new recorder: with C:\a remembered from an earlier row, it would seem to
    // exist and not be created again.
    RecordedDirectories recorded;
    platform::SetFiles(&recorded);
    EXPECT_EQ(SvcCreateDirectory(0, row.name, row.whole), 0u) << row.name;
    EXPECT_EQ(recorded.created, row.created) << row.name;
    // Takes the wrapper out of use before the recorder goes out of scope, or the file layer would
    // be left with a pointer to a dead object.
    platform::SetFiles(nullptr);
  }
}

}  // namespace
