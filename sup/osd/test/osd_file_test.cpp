/*
 * Exercises the file layer on a temporary machine tree: Windows paths go in, status codes come
 * out, and the effects are checked on the host side. The fixture builds tracked memory, handle
 * tables and the global object in that order and takes them down in reverse. FailingFiles can be
 * put in front of the real file system to provoke errors that a healthy disk does not give. Most
 * tests describe a file by a record from Record and pass it through open, use and close.
 */
#include "sup/osd/osd_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_times.h"
#include "platform/short_names.h"
#include "platform/test/support/temp_machine.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/test_global.h"
#include "sup/winext/win_ext_table.h"

namespace {

// Modes of the file API.
const uint32_t kReadExisting = 13;    // read, share both, existing
const uint32_t kReadWrite = 12;       // read and write, share both, existing
const uint32_t kCreateAlways = 2147;  // read and write, exclusive, create always

// Fails chosen calls of the real file system with a chosen Win32 error.
class FailingFiles : public platform::FileSystemWrapper {
 public:
  // Calls that are not overridden go straight to the real file system, so a test changes just the
  // failure it asks for.
  FailingFiles() : FileSystemWrapper(platform::PosixFileSystem()) {}

  uint32_t failWriteNumber = 0;  // 1-based write that fails, 0: none
  uint32_t writeError = ERROR_DISK_FULL;
  // For this and the fields below, 0 lets the call through and another value is returned as the
  // error.
  uint32_t readError = 0;
  uint32_t sizeError = 0;
  uint32_t endOfFileError = 0;
  uint32_t deleteError = 0;

  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    // The counter runs over all writes of the object, failed ones too, so exactly one write fails.
    // With the number 2 the first write succeeds, the second fails and a third would succeed
    // again.
    if (++writes_ == failWriteNumber) {
      *done = 0;
      return writeError;
    }
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }
  uint32_t ReadFile(HANDLE handle, void* buffer, uint32_t length, uint32_t* done) override {
    // No bytes are reported on failure, which matches a read that never reached the disk.
    if (readError) {
      *done = 0;
      return readError;
    }
    return FileSystemWrapper::ReadFile(handle, buffer, length, done);
  }
  uint32_t GetFileSize(HANDLE handle, uint64_t* size) override {
    return sizeError ? sizeError : FileSystemWrapper::GetFileSize(handle, size);
  }
  uint32_t SetEndOfFile(HANDLE handle) override {
    return endOfFileError ? endOfFileError : FileSystemWrapper::SetEndOfFile(handle);
  }
  uint32_t DeleteFile(const std::string& path) override {
    // The real delete is not attempted on failure, so the entry stays and the test can check for
    // it.
    return deleteError ? deleteError : FileSystemWrapper::DeleteFile(path);
  }

 private:
  uint32_t writes_ = 0;
};

// Holds the machine tree and the library parts the file layer stands on, with short helpers that
// hide the in-and-out parameters of its calls.
class OsdFileTest : public ::testing::Test {
 protected:
  // The global object stands on tracked memory and the handle tables.
  void SetUp() override {
    // The order matters: the global object needs the memory list and the handle tables, so it
    // comes last here and goes first in TearDown.
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    SetGlobalObject(true);
  }
  void TearDown() override {
    // A test's FailingFiles is a local object and is gone by now, so the pointer to it has to be
    // dropped before anything below could use the file system.
    platform::SetFiles(nullptr);
    global_.Set(false);
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  void SetGlobalObject(bool exists) { global_.Set(exists); }

  // Builds the record of a file not yet opened. The zeroed memory gives a null handle and, since
  // one byte less than the buffer is copied, a terminator after a path that is too long.
  static _tagSYSFILE Record(const std::string& path, uint32_t mode) {
    _tagSYSFILE file;
    std::memset(&file, 0, sizeof file);
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    file.mode = mode;
    return file;
  }

  // The offset is passed by address from a local copy; a value written back to it does not reach
  // the caller.
  uint32_t Write(_tagSYSFILE* file, uint64_t offset, const std::string& data) {
    return OsdWriteFile(file, &offset, static_cast<uint32_t>(data.size()), data.data());
  }

  std::string Read(_tagSYSFILE* file, uint64_t offset, uint32_t length, uint32_t* status) {
    std::string buffer(length, '\0');
    *status = OsdReadFile(file, &offset, &length, &buffer[0]);
    // The call replaces the length by the number of bytes it read. Cutting the buffer to it makes
    // a short read a short string, and a failed one an empty string.
    buffer.resize(length);
    return buffer;
  }

  // Reads past the layer under test, directly from the host, so an error in OsdReadFile cannot
  // hide one in OsdWriteFile. A missing file gives an empty string.
  std::string HostContent(const std::string& relative) {
    std::ifstream in(machine_.root() + "/" + relative);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared before the global object so that the tree is made first and removed last.
  TempMachine machine_;
  TestGlobal global_;
};

TEST_F(OsdFileTest, WrittenDataReadsBackAtItsOffsets) {
  _tagSYSFILE file = Record("C:\\data.bin", kCreateAlways);
  ASSERT_EQ(OsdOpenFileEx(&file), 0u);
  ASSERT_NE(file.handle, nullptr);
  EXPECT_EQ(Write(&file, 0, "0123456789"), 0u);
  // Leaves a gap: ten bytes at 0 and five at 20 make a length of 25, and bytes 10 to 19 must read
  // as zeros.
  EXPECT_EQ(Write(&file, 20, "ABCDE"), 0u);

  uint64_t length = 0;
  EXPECT_EQ(OsdGetFileLength(&file, &length), 0u);
  EXPECT_EQ(length, 25u);

  uint32_t status = 99;
  // Ten bytes are asked for at 18 but the file ends at 25, so seven come back: two zeros of the
  // gap and the five letters. The explicit length keeps the string from ending at the first zero.
  EXPECT_EQ(Read(&file, 18, 10, &status), std::string("\0\0ABCDE", 7));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Read(&file, 100, 10, &status), "");  // past the end: 0 bytes, success
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(OsdFlushFile(&file), 0u);
  EXPECT_EQ(OsdCloseFile(&file), 0u);
  // A closed record has no handle, so it cannot be mistaken for an open one.
  EXPECT_EQ(file.handle, nullptr);
  EXPECT_EQ(HostContent("C/data.bin").size(), 25u);
}

TEST_F(OsdFileTest, OpenFailuresMapToStatusCodes) {
  machine_.MakeDir("C/folder");
  machine_.MakeFile("C/locked.txt", "x");
  ASSERT_EQ(OsdSetEntryAttributes("C:\\locked.txt", FILE_ATTRIBUTE_READONLY), 0u);
  // Covers three kinds of refusal: 16 when just the last part is missing, 15 when the way to it
  // is, and 99 when the entry exists but may not be opened like this. Creating a file does not
  // create its folders, and an unmapped drive or an empty path counts as a missing way.
  const struct {
    const char* path;
    uint32_t mode;
    uint32_t status;
  } rows[] = {
      {"C:\\missing.txt", kReadExisting, 16},
      {"C:\\no\\such\\folder.txt", kReadExisting, 15},
      {"C:\\no\\such\\folder.txt", kCreateAlways, 15},
      {"C:\\folder", kReadExisting, 99},
      {"C:\\locked.txt", kReadWrite, 99},
      {"C:\\locked.txt", 0x41, 99},  // reading, but replacing it
      {"Q:\\elsewhere.txt", kReadExisting, 15},
      {"", kReadExisting, 15},
  };
  for (const auto& row : rows) {
    _tagSYSFILE file = Record(row.path, row.mode);
    EXPECT_EQ(OsdOpenFileEx(&file), row.status) << row.path << " mode " << row.mode;
    // A failed open must leave the handle null, as the caller has nothing to close.
    EXPECT_EQ(file.handle, nullptr) << row.path;
  }
  // The attribute forbids writing, not reading, and the path is found in another case.
  _tagSYSFILE reader = Record("C:\\LOCKED.TXT", kReadExisting);
  EXPECT_EQ(OsdOpenFileEx(&reader), 0u);
  OsdCloseFile(&reader);
  // The refused attempt to replace the file must not have emptied it first.
  EXPECT_EQ(HostContent("C/locked.txt"), "x");
}

TEST_F(OsdFileTest, WinpeModeOpensThePathTheRestoreMapGives) {
  machine_.MakeFile("C/restore/only.txt", "given only");
  // Set after the global object exists, since the mode is kept in it, and before the open, which
  // depends on it.
  global_.get()->GetWinpeUtil().SetWinpeMode();
  uint32_t status = 1;
  _tagSYSFILE only = Record("C:\\restore\\only.txt", kReadExisting);
  ASSERT_EQ(OsdOpenFileEx(&only), 0u);
  EXPECT_EQ(Read(&only, 0, 64, &status), "given only");
  OsdCloseFile(&only);
}

TEST_F(OsdFileTest, EndOfFileCutsAndGrowsTheFile) {
  _tagSYSFILE file = Record("C:\\sized.bin", kCreateAlways);
  ASSERT_EQ(OsdOpenFileEx(&file), 0u);
  ASSERT_EQ(Write(&file, 0, std::string(100, 'x')), 0u);
  uint64_t length = 0;
  // The same call shortens and lengthens: 100 bytes become 40, then 4096. The length is asked for
  // after each step because both succeed with 0.
  EXPECT_EQ(OsdSetEndOfFile(&file, 40), 0u);
  EXPECT_EQ(OsdGetFileLength(&file, &length), 0u);
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(OsdSetEndOfFile(&file, 4096), 0u);
  EXPECT_EQ(OsdGetFileLength(&file, &length), 0u);
  EXPECT_EQ(length, 4096u);
  // An offset the file cannot take is a seek failure.
  EXPECT_EQ(OsdSetEndOfFile(&file, 1ull << 63), 20u);
  uint32_t status = 0;
  Read(&file, 1ull << 63, 4, &status);
  EXPECT_EQ(status, 20u);
  OsdCloseFile(&file);

  _tagSYSFILE reader = Record("C:\\sized.bin", kReadExisting);
  ASSERT_EQ(OsdOpenFileEx(&reader), 0u);
  // The same code 20 is given when the position is fine but the handle has no right to write.
  EXPECT_EQ(OsdSetEndOfFile(&reader, 10), 20u);  // not opened for writing
  OsdCloseFile(&reader);
}

TEST_F(OsdFileTest, InjectedFailuresMapToTheirCodesAndKeepEarlierData) {
  // Three errors have a code of their own, the same for reading and writing. A sharing violation
  // has none, so the operation decides: 19 for a write, 18 for a read.
  const struct {
    uint32_t win32;
    uint32_t writeStatus;
    uint32_t readStatus;
  } rows[] = {
      {ERROR_DISK_FULL, 127, 127},
      {ERROR_WRITE_PROTECT, 101, 101},
      {ERROR_NOT_READY, 3054, 3054},
      {ERROR_SHARING_VIOLATION, 19, 18},  // no row: the defaults
  };
  for (const auto& row : rows) {
    FailingFiles failing;
    failing.failWriteNumber = 2;
    failing.writeError = row.win32;
    platform::SetFiles(&failing);

    // This mode empties the file left by the previous round, so each row starts from nothing.
    _tagSYSFILE file = Record("C:\\faults.bin", kCreateAlways);
    ASSERT_EQ(OsdOpenFileEx(&file), 0u);
    EXPECT_EQ(Write(&file, 0, "first"), 0u);
    // The failing write would have followed "first" at offset 5. The later read of up to 64 bytes
    // returns those five alone, so nothing of the second write arrived and nothing of the first
    // was lost.
    EXPECT_EQ(Write(&file, 5, "second"), row.writeStatus) << row.win32;
    failing.readError = row.win32;
    uint32_t status = 0;
    EXPECT_EQ(Read(&file, 0, 5, &status), "");
    EXPECT_EQ(status, row.readStatus) << row.win32;
    // The fault is lifted for the check of the content and the file remains usable: an error does
    // not spoil the handle.
    failing.readError = 0;
    EXPECT_EQ(Read(&file, 0, 64, &status), "first");

    failing.sizeError = row.win32;
    uint64_t length = 0;
    // Unlike reads and writes, these two calls report a fixed code, 21 for the length and 20 for
    // the end of file, whatever the Win32 error was.
    EXPECT_EQ(OsdGetFileLength(&file, &length), 21u);
    failing.endOfFileError = row.win32;
    EXPECT_EQ(OsdSetEndOfFile(&file, 1), 20u);
    // Closed while the wrapper that opened it is still installed, which is then removed before it
    // goes out of scope.
    OsdCloseFile(&file);
    platform::SetFiles(nullptr);
  }
}

// The host's mode can express read-only but has no place for hidden, system or archive, so these
// must be kept elsewhere and come back unchanged. The test sets both kinds together, then clears
// them.
TEST_F(OsdFileTest, AttributesBeyondTheModeAreKept) {
  machine_.MakeFile("C/plain.txt", "x");
  machine_.MakeDir("C/dir");
  uint32_t attributes = 0;
  EXPECT_EQ(OsdGetEntryAttributes("C:\\plain.txt", &attributes), 0u);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_NORMAL);

  const uint32_t hiddenSystem =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  EXPECT_EQ(OsdSetEntryAttributes("C:\\PLAIN.TXT", hiddenSystem | FILE_ATTRIBUTE_READONLY), 0u);
  EXPECT_EQ(OsdGetEntryAttributes("C:\\plain.txt", &attributes), 0u);
  EXPECT_EQ(attributes, hiddenSystem | FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ASSERT_EQ(stat((machine_.c() + "/plain.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only is the mode

  // NORMAL stands for no attributes: it removes the stored ones and has to give the owner the
  // right to write again.
  EXPECT_EQ(OsdSetEntryAttributes("C:\\plain.txt", FILE_ATTRIBUTE_NORMAL), 0u);
  EXPECT_EQ(OsdGetEntryAttributes("C:\\plain.txt", &attributes), 0u);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(stat((machine_.c() + "/plain.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);

  // The directory bit follows from the entry itself and is still reported beside the attribute
  // that was set.
  EXPECT_EQ(OsdSetEntryAttributes("C:\\dir", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY), 0u);
  EXPECT_EQ(OsdGetEntryAttributes("C:\\dir", &attributes), 0u);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);

  // Starts at 7 to show that a failed query clears the value.
  attributes = 7;
  EXPECT_EQ(OsdGetEntryAttributes("C:\\missing", &attributes), 16u);
  EXPECT_EQ(attributes, 0u);
  EXPECT_EQ(OsdSetEntryAttributes("C:\\missing", FILE_ATTRIBUTE_HIDDEN), 16u);
}

// The target's folder is found regardless of case, but an existing target is never overwritten,
// and then both files keep their content. A missing source gives 16, a missing target folder 15.
TEST_F(OsdFileTest, RenameMovesButNeverReplaces) {
  machine_.MakeFile("C/a.txt", "A");
  machine_.MakeFile("C/b.txt", "B");
  machine_.MakeDir("C/sub");
  EXPECT_EQ(OsdRenameEntry("C:\\a.txt", "C:\\SUB\\moved.txt"), 0u);
  EXPECT_FALSE(machine_.Exists("C/a.txt"));
  EXPECT_EQ(HostContent("C/sub/moved.txt"), "A");

  EXPECT_EQ(OsdRenameEntry("C:\\b.txt", "C:\\sub\\moved.txt"), 16u);  // target exists
  EXPECT_EQ(HostContent("C/sub/moved.txt"), "A");
  EXPECT_EQ(HostContent("C/b.txt"), "B");

  // On a lookup that ignores case the target seems to exist, since it is the source itself. This
  // must not count as a file in the way.
  EXPECT_EQ(OsdRenameEntry("C:\\b.txt", "C:\\B.TXT"), 0u);  // only the case changes
  EXPECT_TRUE(machine_.Exists("C/B.TXT"));
  EXPECT_FALSE(machine_.Exists("C/b.txt"));

  EXPECT_EQ(OsdRenameEntry("C:\\gone.txt", "C:\\x.txt"), 16u);
  EXPECT_EQ(OsdRenameEntry("C:\\B.TXT", "C:\\nowhere\\x.txt"), 15u);
}

// A host rename cannot cross file systems, so such a move needs another route. The test needs a
// second file system and is skipped when /dev/shm is absent or lies on the same device as the
// tree.
TEST_F(OsdFileTest, AFileMovesToADriveOnAnotherFileSystem) {
  char pattern[] = "/dev/shm/kt_drive_XXXXXX";
  struct stat here, there;
  if (!mkdtemp(pattern)) GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string other = pattern;
  // Equal device numbers mean one file system, where a plain rename would succeed and prove
  // nothing.
  if (stat(other.c_str(), &there) != 0 || stat(machine_.c().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    // The skip leaves the function, so the directory has to be removed before it.
    std::filesystem::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  // Gives the second file system a drive letter; C stays inside the tree.
  machine_.WriteIni("[drives]\nC=C\nD=" + other + "\n");
  machine_.MakeFile("C/far.txt", "travels");
  machine_.MakeDir("C/tree");

  EXPECT_EQ(OsdRenameEntry("C:\\far.txt", "D:\\far.txt"), 0u);
  EXPECT_FALSE(machine_.Exists("C/far.txt"));
  std::ifstream in(other + "/far.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "travels");
  // A directory is refused with 16 and stays where it was, instead of being moved in part.
  EXPECT_EQ(OsdRenameEntry("C:\\tree", "D:\\tree"), 16u);  // directories do not
  EXPECT_TRUE(machine_.Exists("C/tree"));
  std::filesystem::remove_all(other);
}

TEST_F(OsdFileTest, CreateDirectoryMakesOneLevel) {
  EXPECT_EQ(OsdCreateDirectory("C:\\new"), 0u);
  EXPECT_TRUE(machine_.Exists("C/new"));
  // Another case is still the same directory.
  EXPECT_EQ(OsdCreateDirectory("C:\\NEW"), 102u);  // exists: no row, the default
  // The parent is missing, and it must not be left behind as a half-done result.
  EXPECT_EQ(OsdCreateDirectory("C:\\a\\b"), 15u);
  EXPECT_FALSE(machine_.Exists("C/a"));
}

// Read-only files, empty directories and files that never existed all end in success without
// waiting for a boot; the empty list at the end proves that nothing was put off.
TEST_F(OsdFileTest, DeletingARemovableEntryNeedsNoReboot) {
  ASSERT_EQ(PrvImportExtTable(), 0u);  // the process user's SID for taking ownership
  machine_.MakeFile("C/plain.txt", "x");
  machine_.MakeFile("C/readonly.txt", "x");
  machine_.MakeDir("C/empty");
  ASSERT_EQ(OsdSetEntryAttributes("C:\\readonly.txt", FILE_ATTRIBUTE_READONLY), 0u);

  EXPECT_EQ(OsdDeleteFile("C:\\plain.txt"), 0u);
  EXPECT_EQ(OsdDeleteFile("C:\\readonly.txt"), 0u);  // through taking ownership
  EXPECT_EQ(OsdDeleteDirectory("C:\\empty"), 0u);
  // The aim, that the file is not there, is already met, so this is no error.
  EXPECT_EQ(OsdDeleteFile("C:\\never-there.txt"), 0u);
  EXPECT_FALSE(machine_.Exists("C/plain.txt"));
  EXPECT_FALSE(machine_.Exists("C/readonly.txt"));
  EXPECT_FALSE(machine_.Exists("C/empty"));
  EXPECT_TRUE(PendingRenameStrings().empty());
}

// An entry that cannot be removed is noted for the next boot and the call reports 0. Success
// therefore does not mean that the entry is gone: both still exist afterwards. The directory fails
// because it is not empty.
TEST_F(OsdFileTest, AnEntryThatCannotGoNowGoesAtTheNextBoot) {
  machine_.MakeFile("C/busy.txt", "x");
  machine_.MakeFile("C/full/child.txt", "x");
  FailingFiles failing;
  failing.deleteError = ERROR_SHARING_VIOLATION;  // held open by another process
  platform::SetFiles(&failing);

  EXPECT_EQ(OsdDeleteFile("C:\\busy.txt"), 0u);
  EXPECT_EQ(OsdDeleteDirectory("C:\\full"), 0u);
  EXPECT_TRUE(machine_.Exists("C/busy.txt"));
  EXPECT_TRUE(machine_.Exists("C/full/child.txt"));
  // The list holds pairs of source and target, and an empty target means deletion. Two entries
  // thus fill places 0 to 3, and the one added next is found at 4.
  EXPECT_EQ(PendingRenameStrings(),
            (std::vector<std::string>{"\\??\\C:\\busy.txt", "", "\\??\\C:\\full", ""}));

  EXPECT_EQ(OsdDeferredDeleteEntry("C:\\later.txt"), 0u);
  EXPECT_EQ(PendingRenameStrings().at(4), "\\??\\C:\\later.txt");
}

// Neither taking ownership nor the note for the next boot happens without the global object: the
// calls give 3, the file stays and the list is empty.
TEST_F(OsdFileTest, WithoutTheGlobalObjectAnEntryInTheWayStays) {
  machine_.MakeFile("C/readonly.txt", "x");
  ASSERT_EQ(OsdSetEntryAttributes("C:\\readonly.txt", FILE_ATTRIBUTE_READONLY), 0u);
  SetGlobalObject(false);
  EXPECT_EQ(OsdDeleteFile("C:\\readonly.txt"), 3u);
  EXPECT_EQ(OsdGetRidOfTargetFile("C:\\readonly.txt"), 3u);
  EXPECT_TRUE(machine_.Exists("C/readonly.txt"));
  EXPECT_TRUE(PendingRenameStrings().empty());
}

TEST_F(OsdFileTest, TheFileIdIsTheInode) {
  machine_.MakeFile("C/one.txt", "1");
  machine_.MakeFile("C/two.txt", "2");
  struct stat st;
  ASSERT_EQ(stat((machine_.c() + "/one.txt").c_str(), &st), 0);
  // The records are not opened first; the id is found through the path, which is why a missing
  // file can give 16 here.
  _tagSYSFILE one = Record("C:\\ONE.txt", kReadExisting);
  _tagSYSFILE two = Record("C:\\two.txt", kReadExisting);
  uint64_t a = 0, b = 0;
  EXPECT_EQ(OsdGetFileInode(&one, &a), 0u);
  EXPECT_EQ(OsdGetFileInode(&two, &b), 0u);
  EXPECT_EQ(a, uint64_t(st.st_ino));
  EXPECT_NE(a, b);
  _tagSYSFILE missing = Record("C:\\missing.txt", kReadExisting);
  EXPECT_EQ(OsdGetFileInode(&missing, &a), 16u);
}

TEST_F(OsdFileTest, SearchesReportEntriesWithoutDotsInNameOrder) {
  machine_.MakeFile("C/list/b.txt", "12345");
  machine_.MakeFile("C/list/A.txt", "1");
  // The literal is split because the e after the last escape would be read as another hexadecimal
  // digit.
  machine_.MakeFile(
      "C/list/Gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "");
  machine_.MakeDir("C/list/sub");

  _tagSYSFIND find;
  // Filled with a pattern so that a field the search does not write stands out; the zero checks
  // below would pass by chance on cleared memory.
  std::memset(&find, 0xAB, sizeof find);
  ASSERT_EQ(OsdFindFirst("C:\\LIST", &find), 0u);
  EXPECT_EQ(find.findOpen, 0u);  // the file API sets it
  // The first search call already delivers an entry, so its name is stored before the loop asks
  // for the next.
  std::vector<std::string> names{find.name};
  EXPECT_EQ(find.sizeLow, 1u);
  EXPECT_EQ(find.sizeHigh, 0u);
  uint32_t status = 0;
  while ((status = OsdFindNext(&find)) == 0) {
    names.push_back(find.name);
    if (names.back() == "b.txt") {
      EXPECT_EQ(find.sizeLow, 5u);
    }
    if (names.back() == "sub") {
      EXPECT_NE(find.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    }
  }
  // 2 means that the entries ran out; another status would be a real error that ended the loop
  // early.
  EXPECT_EQ(status, 2u);
  // The order ignores case: by plain byte values the capital G would come before the small b.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt",
                                             "Gr\xC3\xBC\xC3\x9F"
                                             "e.txt",
                                             "sub"}));
  EXPECT_EQ(OsdFindClose(&find), 0u);
  EXPECT_EQ(find.handle, nullptr);
  // Closing again is harmless because the first close cleared the handle.
  EXPECT_EQ(OsdFindClose(&find), 0u);
}

// Joins the two 32-bit halves into one number. The high half is widened before the shift, which
// would otherwise lose it.
uint64_t Ticks(const FILETIME& time) {
  return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Entries with no stored facts are listed from the host's own record
// alone; either way a listing reports what the single-entry queries do.
TEST_F(OsdFileTest, SearchesReportWhatEachEntrysOwnQueriesGive) {
  machine_.MakeFile("C/facts/bare.txt", "12345");
  machine_.MakeFile("C/facts/read-only.txt", "1");
  machine_.MakeFile("C/facts/kept.txt", "12");
  machine_.MakeDir("C/facts/dir");
  const std::string folder = machine_.c() + "/facts/";
  // Changed directly on the host, so no attributes are stored for this file and the listing has to
  // derive read-only from the mode.
  ASSERT_EQ(chmod((folder + "read-only.txt").c_str(), 0444), 0);
  ASSERT_EQ(platform::Files()->SetAttributes("C:\\facts\\kept.txt", FILE_ATTRIBUTE_HIDDEN), 0u);
  const uint64_t creation = 0x01D0000012345678ull;
  // Gives the file a creation time that no host call would produce by itself, so finding it in the
  // listing proves that the stored facts were read.
  ASSERT_EQ(platform::WriteEntryTimes(folder + "kept.txt", &creation, nullptr, nullptr), 0u);
  ASSERT_EQ(platform::SetShortName(folder + "kept.txt", "KEPT~1.TXT"), 0u);

  _tagSYSFIND find;
  ASSERT_EQ(OsdFindFirst("C:\\facts", &find), 0u);
  uint32_t listed = 0;
  // The first entry is already in the record, hence the test at the end of the loop.
  do {
    ++listed;
    const std::string name = find.name;
    SCOPED_TRACE(name);
    uint32_t attributes = 0;
    // The expected values come from single queries on the same entry, not from constants, so the
    // test holds whatever times the host gave.
    ASSERT_EQ(platform::Files()->GetAttributes("C:\\facts\\" + name, &attributes), 0u);
    EXPECT_EQ(find.attributes, attributes);
    platform::EntryTimes times;
    ASSERT_EQ(platform::ReadEntryTimes(folder + name, &times), 0u);
    const WIN32_FIND_DATAW& data = find.findData;
    EXPECT_EQ(Ticks(data.ftCreationTime), times.creation);
    EXPECT_EQ(Ticks(data.ftLastWriteTime), times.lastWrite);
    EXPECT_EQ(Ticks(data.ftLastAccessTime), times.lastAccess);
    if (name == "bare.txt") EXPECT_EQ(find.sizeLow, 5u);
    if (name == "kept.txt") {
      EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, uint32_t(FILE_ATTRIBUTE_HIDDEN));
      EXPECT_EQ(times.creation, creation);
      EXPECT_EQ(std::u16string(data.cAlternateFileName), u"KEPT~1.TXT");
    }
    if (name == "read-only.txt") EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    if (name == "dir") EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  } while (OsdFindNext(&find) == 0);
  // Without this count a listing that left out an entry would pass, since the loop checks just
  // what is reported.
  EXPECT_EQ(listed, 4u);
  OsdFindClose(&find);
}

TEST_F(OsdFileTest, SearchesThatFindNothingLeaveNoSearchOpen) {
  machine_.MakeDir("C/empty");
  machine_.MakeFile("C/file.txt");
  // An empty directory is a valid search without entries and gives 2; a missing one, a file and an
  // unmapped drive cannot be searched and give 15. In each case the handle must stay null, so the
  // caller has nothing to close.
  const struct {
    const char* directory;
    uint32_t status;
  } rows[] = {
      {"C:\\empty", 2},
      {"C:\\missing", 15},
      {"C:\\file.txt", 15},
      {"Q:\\", 15},
  };
  for (const auto& row : rows) {
    _tagSYSFIND find;
    std::memset(&find, 0, sizeof find);
    EXPECT_EQ(OsdFindFirst(row.directory, &find), row.status) << row.directory;
    EXPECT_EQ(find.handle, nullptr) << row.directory;
  }
  _tagSYSFIND find;
  std::memset(&find, 0, sizeof find);
  // A path of 5000 characters is too long for the search and is refused with a code of its own,
  // not reported as missing.
  EXPECT_EQ(OsdFindFirst(std::string(5000, 'a').c_str(), &find), 96u);
}

}  // namespace
