// TQ::YFileUtil over both kinds of drive: C: a host folder, E: an NTFS
// image mounted by ntfs-3g (skipped without FUSE, mkntfs or ntfs-3g).
#include "sup++/win/y_file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/module_library.h"
#include "platform/mount_database.h"
#include "platform/native_files.h"
#include "platform/ntfs_image.h"
#include "platform/reparse_data.h"
#include "platform/short_names.h"
#include "platform/system_libraries.h"
#include "platform/win_path.h"
#include "sup++/test/support/file_util_drives.h"
#include "sup++/test/support/thrown.h"
#include "sup/file/file_api.h"
#include "sup/test/support/command_number.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace U = TQ::YFileUtil;
using TQ::YString;

// Builds small trees of files, links and mount points on a drive and checks what the path,
// attribute, time and reparse functions answer about them. GetParam gives the drive letter, so a
// test runs once per drive, and OnImage selects the expectations that differ between the drives.
// The functions get the Windows form of a path from Win, while the host tools look at the same
// entry under Host, which gives a second, independent answer to compare with. Failing calls run
// inside Thrown, which hands back the error for its codes and message mask to be compared.
YString Y(const std::string& text) { return YString(text.c_str()); }

// The original code is the one the failed system call gave, so expectations on it are plain Win32
// numbers, such as 2 for a file that is not found.
uint32_t Win32Code(const TQ::YError& error) { return error.GetOriginalCcode(); }

// NormalizePathCase replaces the case given by the caller with the case stored on the drive. The
// tree is created in mixed case and asked for in lower case.
TEST_P(FileUtil, PathFormsOfAFolderTree) {
  MakeDir("Windows\\System32\\drivers");
  MakeFile("Windows\\notes.txt");
  const std::string base = Win("");
  // Adding 32 lowers an ASCII capital: 'C' is 67 and 'c' is 99. The folder name_ keeps its case,
  // so the drive letter is what differs from base here.
  const std::string lower = std::string(1, char(GetParam() + 32)) + ":\\" + name_;
  struct Row {
    std::string given, expected;
  };
  // The rows fix four rules: existing components take their stored case; a drive root loses its
  // trailing backslash; a path with a missing component comes back wholly as given, even its
  // existing "windows" part; and a wildcard in the last component stays as given while the folders
  // before it are corrected.
  const Row cases[] = {
      {lower + "\\windows\\system32\\drivers", base + "\\Windows\\System32\\drivers"},
      {std::string(1, char(GetParam() + 32)) + ":\\", std::string(1, GetParam()) + ":"},
      {lower + "\\windows\\missing\\drivers", lower + "\\windows\\missing\\drivers"},
      {lower + "\\windows\\*.TXT", base + "\\Windows\\*.TXT"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(U::NormalizePathCase(Y(row.given)), row.expected);
  }
  std::string guid;
  // The GUID path ends in a backslash, which is why name_ is appended to it below without a
  // separator.
  ASSERT_TRUE(platform::VolumeGuidPath(GetParam(), &guid));
  const std::string drive(1, GetParam());
  // A volume root is recognised with and without the trailing backslash and in its GUID form. A
  // folder below the root is not one.
  for (const std::string& root : {drive + ":", drive + ":\\", guid})
    EXPECT_TRUE(U::IsPathVolume(Y(root))) << root;
  EXPECT_FALSE(U::IsPathVolume(Y(base + "\\Windows")));
  // The root of a GUID path keeps its case.
  EXPECT_EQ(U::NormalizePathCase(Y(guid + name_ + "\\windows")), guid + name_ + "\\Windows");

  // Final paths of an open directory, in DOS and GUID form.
  const TQ::YWinUtil::YWinHandle dir(U::OpenForDirectoryListing(Y(base + "\\Windows\\System32")));
  EXPECT_EQ(U::GetFinalPathNameByHandleW(dir, 0), "\\\\?\\" + base + "\\Windows\\System32");
  EXPECT_EQ(U::GetFinalPathNameByHandleW(dir, 1), guid + name_ + "\\Windows\\System32");
}

TEST_P(FileUtil, ShortAndLongNames) {
  MakeFile("Long File Name.txt");
  MakeFile("SHORT.TXT");
  const std::string longName = Win("Long File Name.txt");
  // No short name has been set yet, and the answer is an empty string rather than an error. That
  // holds for SHORT.TXT too, although its long name would already fit the 8.3 form.
  EXPECT_EQ(U::GetShortFilePath(Y(longName)), "");
  EXPECT_EQ(U::GetShortFilePath(Y(Win("SHORT.TXT"))), "");
  if (OnImage()) {
    // On the image the short name is set through the ntfs-3g extended attribute, so it lands in
    // the file system itself. The single quotes keep the spaces of the file name inside one shell
    // argument.
    const std::string command =
        "setfattr -n system.ntfs_dos_name -v LONGFI~1.TXT '" + Host("Long File Name.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  } else {
    // A host folder has no place of its own for DOS names, so here the platform layer records the
    // name.
    ASSERT_EQ(platform::SetShortName(Host("Long File Name.txt"), "LONGFI~1.TXT"), 0u);
  }
  // A trailing backslash on a file path is accepted, and the answer is the bare short name without
  // its folder.
  EXPECT_EQ(U::GetShortFilePath(Y(longName + "\\")), "LONGFI~1.TXT");
  // A short component is replaced by its long name, but a long name given in another case stays as
  // it was: "short.txt" is not turned into "SHORT.TXT". Correcting case is the job of
  // NormalizePathCase.
  EXPECT_EQ(U::GetLongFilePath(Y(Win("LONGFI~1.TXT"))), longName);
  EXPECT_EQ(U::GetLongFilePath(Y(Win("short.txt"))), Win("short.txt"));
  // Found through its short name, but not in its exact case.
  EXPECT_EQ(U::DoesPathExistCaseSensitive(Y(Win("LONGFI~1.TXT"))), U::PathNotFound);
  // Unlike the short-name query, which answers with an empty string, the long-name query throws
  // when the entry does not exist.
  EXPECT_EQ(Win32Code(Thrown([&] { U::GetLongFilePath(Y(Win("missing"))); })), 2u);
  // A DOS name is no second link of the file.
  const TQ::YWinUtil::YWinHandle file(U::OpenForBackupRead(Y(longName)));
  platform::BY_HANDLE_FILE_INFORMATION info;
  platform::EntryTimes times;
  ASSERT_EQ(platform::ReadHandleFacts(file, &info, &times), 0u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
}

TEST_P(FileUtil, TargetsOfLinksAndMountPoints) {
  MakeDir("t");
  MakeFile("plain.txt");
  // The target ..\x is not created by this test. A relative target must come back exactly as
  // stored, not resolved against the folder of the link.
  ASSERT_EQ(platform::CreateSymbolicLink(Win("relative"), "..\\x"), 0u);
  ASSERT_EQ(platform::CreateSymbolicLink(Win("absolute"), Win("t")), 0u);
  const std::string guid = "{0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5}";
  const std::string volumeName = "\\??\\Volume" + guid + "\\";
  MakeDir("mounted");
  Plant("mounted", platform::MountPointReparseData(volumeName, volumeName));
  MakeDir("junction");
  // A junction to a folder instead of a volume: the same kind of reparse point as "mounted", but
  // its target holds no volume GUID.
  Plant("junction", platform::MountPointReparseData("\\??\\C:\\t", "C:\\t"));
  struct Row {
    const char* entry;
    std::string target;
    // Whether the trace must contain the remark about a missing GUID path. The remark does not
    // change the result: the junction still answers C:\t.
    bool guidLine;
  };
  const Row rows[] = {
      {"relative", "..\\x", false},
      {"absolute", Win("t"), false},
      {"mounted", "\\\\?\\Volume" + guid + "\\", false},
      {"junction", "C:\\t", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    // The capture is created anew for each row and before the open, so a remark made for one row
    // cannot satisfy or spoil the check of another.
    TraceCapture trace({FILE_UTIL});
    const TQ::YWinUtil::YWinHandle link(U::OpenForStat(Y(Win(row.entry)), 0));
    EXPECT_EQ(U::GetSymbolicLinkTargetFromHandle(link), row.target);
    EXPECT_EQ(trace.Contains("Expected guid path, but got C:\\t"), row.guidLine);
  }
  // These are the Windows tags for a mount point and a symbolic link. A junction carries the mount
  // point tag, and a file without reparse data gives 0.
  EXPECT_EQ(U::GetReparseType(Y(Win("junction"))), 0xA0000003u);
  EXPECT_EQ(U::GetReparseType(Y(Win("relative"))), 0xA000000Cu);
  EXPECT_EQ(U::GetReparseType(Y(Win("plain.txt"))), 0u);

  const TQ::YWinUtil::YWinHandle plain(U::OpenForStat(Y(Win("plain.txt")), 0));
  // Asking a plain file for its link target is an error, Win32 code 4390 (not a reparse point).
  // Asking for its reparse type is not: that gives 0, through the handle as well as through the
  // path.
  const TQ::YError none = Thrown([&] { U::GetSymbolicLinkTargetFromHandle(plain); });
  EXPECT_EQ(Win32Code(none), 4390u);
  EXPECT_EQ(none.GetMessageMask(), uint32_t(CRITICAL));
  EXPECT_EQ(U::GetReparseType(plain.Value()), 0u);
}

TEST_P(FileUtil, AFolderMountPointIsADirectoryReparsePoint) {
  if (OnImage()) GTEST_SKIP() << "the mount database's folders are tested on C:";
  std::string c, e;
  ASSERT_TRUE(platform::VolumeGuid('C', &c));
  ASSERT_TRUE(platform::VolumeGuid('E', &e));
  MakeDir("Mnt");
  // The entry mounts volume E in a folder of volume C. The folder is given relative to its volume,
  // without a drive letter and with a trailing backslash, and the removal below must name it the
  // same way.
  platform::MountEntry entry{e, 0, c, name_ + "\\Mnt\\"};
  ASSERT_EQ(platform::AddMountEntry(entry), 0u);
  const uint32_t attributes = U::GetFileAttributesNoException(Y(Win("Mnt")));
  const uint32_t tag = U::GetReparseType(Y(Win("Mnt")));
  std::string target;
  {
    // The inner scope ends the life of the handle object before the mount entry is removed. The
    // answers are kept in variables and compared after the removal.
    const TQ::YWinUtil::YWinHandle mount(U::OpenForStat(Y(Win("Mnt")), 0));
    target = U::GetSymbolicLinkTargetFromHandle(mount);
  }
  platform::RemoveMountEntry(0, c, entry.folder);
  // 0x410 is the directory bit 0x10 plus the reparse point bit 0x400, so a mounted folder shows
  // both.
  EXPECT_EQ(attributes, 0x410u);
  EXPECT_EQ(tag, 0xA0000003u);
  EXPECT_EQ(target, "\\\\?\\Volume" + e + "\\");
}

// Offsets and lengths inside reparse data come from the disk and may be wrong. Each damaged buffer
// must end in an error instead of a read beyond the bytes that were returned.
TEST_P(FileUtil, ReparseDataIsReadOnlyWithinTheReturnedBytes) {
  std::vector<uint8_t> past = platform::MountPointReparseData("\\??\\C:\\t", "C:\\t");
  // Bytes 12 and 13 hold the print name offset, low byte first, so the two writes make it 0x3FF0,
  // or 16368, in a buffer of a few dozen bytes.
  past[12] = 0xF0;  // print name offset far beyond the data
  past[13] = 0x3F;
  std::vector<uint8_t> unended = platform::SymbolicLinkReparseData("C:\\t", "\\??\\C:\\t", 0);
  // Two bytes are one UTF-16 unit. Byte 4 is the low byte of the data length in the header and is
  // lowered by the same 2, so header and buffer still agree and the missing terminator is the sole
  // difference.
  unended.resize(unended.size() - 2);  // no NUL after the names
  unended[4] -= 2;
  std::vector<uint8_t> otherTag = unended;
  // The tag is stored low byte first, so changing bytes 0 and 3 turns 0xA000000C into 0x80000013.
  // The buffer is copied from unended and lacks the terminator as well.
  otherTag[0] = 0x13;  // IO_REPARSE_TAG_DEDUP
  otherTag[3] = 0x80;
  const std::vector<uint8_t>* rows[] = {&past, &unended, &otherTag};
  int n = 0;
  for (const std::vector<uint8_t>* data : rows) {
    const std::string entry = "bad" + std::to_string(n++);
    SCOPED_TRACE(entry);
    MakeDir(entry);
    Plant(entry, *data);
    const TQ::YWinUtil::YWinHandle link(U::OpenForStat(Y(Win(entry)), 0));
    const TQ::YError error = Thrown([&] { U::GetSymbolicLinkTargetFromHandle(link); });
    // The three kinds of damage give the same error, masked SUP_EXC. A file without reparse data
    // is told apart by its mask CRITICAL and code 4390.
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(error.GetMessageMask(), uint32_t(SUP_EXC));
  }
}

TEST_P(FileUtil, AttributesTimesAndIdsAreTheDrivesOwn) {
  MakeFile("f.txt", "some data");
  const YString path = Y(Win("f.txt"));
  if (OnImage()) {
    // Reads the attribute word that ntfs-3g exposes, so the function is compared with the file
    // system rather than with its own earlier writes.
    EXPECT_EQ(U::GetFileAttributesW(path), Xattr32("f.txt", "system.ntfs_attrib"));
  }
  // 0x22 is hidden (0x02) plus archive (0x20). The read-only calls below may touch bit 0x01 alone:
  // 0x22 becomes 0x23 and then 0x22 again.
  U::SetAttributes(path, 0x22);
  EXPECT_EQ(U::GetFileAttributesW(path), 0x22u);
  if (OnImage()) {
    EXPECT_EQ(Xattr32("f.txt", "system.ntfs_attrib"), 0x22u);
  }
  U::AddReadOnlyBit(path);
  EXPECT_EQ(U::GetFileAttributesW(path), 0x23u);
  U::RemoveReadOnlyBit(path);
  EXPECT_EQ(U::GetFileAttributesW(path), 0x22u);

  // Creation is a time the host cannot set; last write alone changes below.
  const uint64_t created = 130000000000000000ull, accessed = 131000000000000000ull;
  // A time of 0 means "leave this one as it is", so this call sets creation and last access and
  // does not touch the last write time.
  U::SetFileTime(path, created, accessed, 0);
  uint64_t creation = 0, lastAccess = 0, lastWrite = 0;
  U::GetFileTime(path, creation, lastAccess, lastWrite);
  EXPECT_EQ(creation, created);
  EXPECT_EQ(lastAccess, accessed);
  const uint64_t written = 132000000000000000ull;
  {
    const TQ::YWinUtil::YWinHandle file(U::OpenForBackupWrite(path, true, 0));
    // The opposite case through a handle: the zeros must preserve the two times set before, while
    // the last write time changes.
    U::SetFileTime(file.Value(), 0, 0, written);
    uint64_t c = 0, a = 0, w = 0;
    U::GetFileTime(file.Value(), c, a, w);
    EXPECT_EQ(c, created);
    EXPECT_EQ(a, accessed);
    EXPECT_EQ(w, written);
    TQ::_FILE_BASIC_INFORMATION basic = {};
    // The same handle read through the basic information structure must agree, and the attributes
    // must still be 0x22 after the time changes.
    U::GetFileTimesFromHandle(file.Value(), basic);
    EXPECT_EQ(uint64_t(basic.CreationTime), created);
    EXPECT_EQ(uint64_t(basic.LastWriteTime), written);
    EXPECT_EQ(basic.FileAttributes, 0x22u);
    if (OnImage()) {
      uint8_t raw[32] = {};
      // The attribute holds four 64-bit times in 32 bytes. Creation is at index 0, last write at 1
      // and change at 3, as the comparisons below use them.
      ASSERT_EQ(lgetxattr(Host("f.txt").c_str(), "system.ntfs_times", raw, sizeof raw), 32);
      uint64_t times[4];
      std::memcpy(times, raw, sizeof raw);
      EXPECT_EQ(times[0], created);
      EXPECT_EQ(times[1], written);
      EXPECT_EQ(uint64_t(basic.ChangeTime), times[3]);
    }
  }

  // Ids and allocation as the host's stat gives them.
  const uint64_t inode = NumberFrom("stat -c %i '" + Host("f.txt") + "'");
  // stat reports allocation as a number of blocks (%b) and the size of such a block (%B), so the
  // product is in bytes.
  const uint64_t allocated = NumberFrom("stat -c %b '" + Host("f.txt") + "'") *
                             NumberFrom("stat -c %B '" + Host("f.txt") + "'");
  // Starts at a value no real allocation has, so a call that forgot to fill it in would fail the
  // comparison.
  uint64_t allocation = ~0ull;
  EXPECT_EQ(U::GetFileInode(path, &allocation), inode);
  EXPECT_EQ(allocation, allocated);
  uint64_t file = 0, viaApi = 0;
  // The C interface must report the same inode as the C++ function for the same file.
  ASSERT_EQ(SvcOpenFile(0, path.c_str(), 13, &file), 0u);
  EXPECT_EQ(SvcGetFileInode(file, &viaApi), 0u);
  SvcCloseFile(file);
  EXPECT_EQ(viaApi, inode);
  EXPECT_EQ(U::GetFileSize(path), 9u);

  const TQ::YWinUtil::YWinHandle handle(U::OpenForBackupWrite(path, true, 0));
  U::SetFileCompressed(handle.Value());
  U::SetFileSparse(handle.Value());
  // ntfs-3g decides itself which of these a file takes.
  if (!OnImage()) {
    // The two new bits are added to the old attributes: 0x22 with 0x800 for compressed and 0x200
    // for sparse gives 0xA22.
    EXPECT_EQ(U::GetFileAttributesW(path),
              0x22u | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE);
  }
}

TEST_P(FileUtil, ExistenceAndParents) {
  MakeDir("Windows\\System32");
  MakeFile("Windows\\System32\\kernel.dll");
  MakeDir("dir");
  MakeFile("dir\\file");
  const std::string lower = std::string(1, char(GetParam() + 32)) + ":\\" + name_;
  // DoesFileExist accepts a directory too: it asks whether an entry exists. DoesDirExist is the
  // stricter one and refuses a file.
  EXPECT_TRUE(U::DoesFileExist(Y(Win("dir"))));
  EXPECT_TRUE(U::DoesFileExist(Y(Win("dir\\file"))));
  EXPECT_FALSE(U::DoesDirExist(Y(Win("dir\\file"))));
  EXPECT_TRUE(U::DoesDirExist(Y(Win("dir\\"))));
  EXPECT_FALSE(U::DoesFileExist(Y(Win("missing"))));
  EXPECT_FALSE(U::DoesDirExist(Y(Win("missing"))));
  struct Row {
    std::string path;
    U::PathExistence expected;
  };
  // The exact case matters for the last component alone. "SYSTEM32" is not found, yet
  // "windows\System32" is, although the folder is stored as "Windows". A trailing backslash does
  // not disturb the comparison.
  const Row rows[] = {
      {Win("Windows\\SYSTEM32"), U::PathNotFound},
      {lower + "\\windows\\System32", U::PathIsDirectory},
      {lower + "\\windows\\System32\\", U::PathIsDirectory},
      {Win("Windows\\System32\\kernel.dll"), U::PathIsFile},
      {Win("missing"), U::PathNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(U::DoesPathExistCaseSensitive(Y(row.path)), row.expected);
    EXPECT_EQ(U::DoesDirExistCaseSensitive(Y(row.path)), row.expected == U::PathIsDirectory);
    // As with the plain check, a directory counts as an existing file here, hence the comparison
    // with PathNotFound rather than with PathIsFile.
    EXPECT_EQ(U::DoesFileExistCaseSensitive(Y(row.path)), row.expected != U::PathNotFound);
  }
  // The parent comes back with its trailing backslash. A parent that does not exist and the parent
  // of a drive root both give an empty string, and the root's parent inode is 0.
  EXPECT_EQ(U::GetParentPath(Y(Win("dir\\file"))), Win("dir\\"));
  EXPECT_EQ(U::GetParentPath(Y(Win("gone\\file"))), "");
  EXPECT_EQ(U::GetParentPath(Y(std::string(1, GetParam()) + ":\\")), "");
  EXPECT_EQ(U::GetParentInode(Y(std::string(1, GetParam()) + ":\\")), 0u);
  EXPECT_EQ(U::GetParentInode(Y(Win("dir\\file"))), NumberFrom("stat -c %i '" + Host("dir") + "'"));
}

TEST_P(FileUtil, MissingEntriesAreNeverCreated) {
  const YString missing = Y(Win("missing.txt"));
  uint64_t c = 0, a = 0, w = 0;
  // Opens, reads, writes of times and compression must each fail with code 2 on a missing file.
  // The host check after the loop shows that none of them left a new file behind.
  const std::function<void()> calls[] = {
      [&] { U::OpenForBackupRead(missing); },    [&] { U::GetFileSize(missing); },
      [&] { U::GetFileTime(missing, c, a, w); }, [&] { U::SetFileTime(missing, 1, 1, 1); },
      [&] { U::SetFileCompressed(missing); },    [&] { U::OpenForBackupReadReparse(missing); },
  };
  for (const auto& call : calls) EXPECT_EQ(Win32Code(Thrown(call)), 2u);
  EXPECT_FALSE(std::filesystem::exists(Host("missing.txt")));

  TraceCapture trace;
  // A missing entry gives 0, just like a file without reparse data, so the trace line is what
  // tells the two apart.
  EXPECT_EQ(U::GetReparseType(Y(Win("missing"))), 0u);
  EXPECT_TRUE(trace.Contains("Attempting to get reparse type of missing file or directory: " +
                             Win("missing")));
  // The variant without exceptions reports a missing file through the Win32 value for invalid
  // attributes.
  EXPECT_EQ(U::GetFileAttributesNoException(missing), 0xFFFFFFFFu);

  MakeFile("p.txt");
  // Drops the lines collected so far, so the next check sees the output of SetAttributes alone.
  trace.Clear();
  // The value that marks invalid attributes must not be written as if it were a set of bits. It is
  // refused with Win32 code 87, invalid parameter.
  const TQ::YError refused = Thrown([&] { U::SetAttributes(Y(Win("p.txt")), 0xFFFFFFFF); });
  EXPECT_EQ(Win32Code(refused), 87u);
  EXPECT_TRUE(trace.Contains("Setting Invalid File Attributes on File: " + Win("p.txt")));

  // The backup open and its restore counterpart.
  const TQ::YWinUtil::YWinHandle read(U::OpenForBackupReadReparse(Y(Win("p.txt"))));
  EXPECT_TRUE(TQ::YWinUtil::YWinHandle::IsValid(read.Value()));
  // With false as the second argument the open creates a file that was not there.
  const TQ::YWinUtil::YWinHandle made(U::OpenForBackupWrite(Y(Win("new.txt")), false, 0));
  EXPECT_TRUE(std::filesystem::exists(Host("new.txt")));
}

TEST_P(FileUtil, ARefusedDirectoryQueryFallsBackToTheStatOpen) {
  MakeFile("f.txt");
  // As a volume that refuses the query of its directories.
  platform::RefuseDirectoryQueries(true);
  // A marker value: the fallback still finds the inode but has no allocation to report, so the
  // caller's variable must keep its 12345.
  uint64_t allocation = 12345;
  const uint64_t inode = U::GetFileInode(Y(Win("f.txt")), &allocation);
  // The refusal does not end with this test by itself, so it is switched off before the results
  // are compared.
  platform::RefuseDirectoryQueries(false);
  EXPECT_EQ(inode, NumberFrom("stat -c %i '" + Host("f.txt") + "'"));
  EXPECT_EQ(allocation, 12345u);
}

}  // namespace
