// TQ::YFileUtil: the Windows file calls of the class layer. Paths are UTF-8
// with "\" separators; what reaches Windows is the path's system form
// (MakeSystemPath) unless a function says "the caller's path".
//
// Failures throw TQ::YError after tracing its summary (source
// "sup++\win\YFileUtil", function "TQ::YFileUtil::<name>"). Most calls throw
// a Windows failure only when the thread's last error is non-zero; those
// marked "always" throw whatever it reads. No state is kept: any thread may
// call; a handle is used by the thread that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_win_handle.h"

namespace TQ {

// The native basic information of an open entry (40 bytes as Windows has it).
struct _FILE_BASIC_INFORMATION {
  int64_t CreationTime;
  int64_t LastAccessTime;
  int64_t LastWriteTime;
  int64_t ChangeTime;
  uint32_t FileAttributes;
};
static_assert(sizeof(_FILE_BASIC_INFORMATION) == 40, "basic information is 40 bytes");
static_assert(offsetof(_FILE_BASIC_INFORMATION, FileAttributes) == 32, "attributes at 32");

namespace YFileUtil {

enum PathExistence { PathNotFound = 0, PathIsFile = 1, PathIsDirectory = 2 };

// Reparse tags this namespace reports; every other tag reads as 0.
enum : uint32_t {
  IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003,
  IO_REPARSE_TAG_SYMLINK = 0xA000000C,
  IO_REPARSE_TAG_SIS = 0x80000007,
  IO_REPARSE_TAG_DEDUP = 0x80000013,
};

// The text handed to Windows for a path: unchanged before the library is
// initialised; the restore map's path in WinPE mode (read at each call),
// but for paths on the host root Z:;
// else "\\?\" + path (TQ::YWinUtil::PrependLongPathPrefix). Never throws.
YString MakeSystemPath(const YString& path);

// --- path forms ---

// GetLongPathNameW of the caller's path. Throws (SUP_EXC, the Win32 error,
// always) with the path as information.
YString GetLongFilePath(const YString& path);
// The 8.3 name of the last component; empty when the entry has none. A
// failed search throws (CRITICAL, the Win32 error, always) with the system
// form as information.
YString GetShortFilePath(const YString& path);
// Every component in its on-disk case ("c:\" gives "C:"); components with
// "*" or "?" are kept as written; the caller's path when a component is
// missing. Throws only what GetVolumeFromPath throws.
YString NormalizePathCase(const YString& path);
// Whether the path is the root of its volume ("C:", "C:\", a GUID root).
bool IsPathVolume(const YString& path);
// The final path of an open handle, flags as Windows takes them. Throws
// (SUP_EXC, the Win32 error) on failure, (SUP_EXC, 105) before Windows 6.0.
YString GetFinalPathNameByHandleW(HANDLE file, uint32_t flags);
// The target of a symbolic link or mount point whose handle was opened on
// the reparse point itself (OpenForStat). A failed read throws (CRITICAL,
// the Win32 error: 4390 when it is no reparse point); another tag or reparse
// data that does not hold together throws (SUP_EXC, 36).
YString GetSymbolicLinkTargetFromHandle(const YWinUtil::YWinHandle& link);

// --- opening: the caller closes the handle ---

// Failures throw (SUP_EXC, the Win32 error, always) with the system form.
void* OpenForDirectoryListing(const YString& path);
// Attributes and times only, of the entry itself (links are not followed).
// options bit 0x40 asks for FILE_ATTRIBUTE_ENCRYPTED.
void* OpenForStat(const YString& path, uint32_t options);
// Opens or creates (OPEN_ALWAYS) with the caller's access and sharing.
void* OpenForBackup(const YString& path, uint32_t access, uint32_t share, uint32_t options);
// Reads an existing entry for backup (never creates one). A failure is
// traced at FILE_UTIL and thrown on.
void* OpenForBackupRead(const YString& path);
// Opens or creates for restore; sharing read, and write when shareWrite.
void* OpenForBackupWrite(const YString& path, bool shareWrite, uint32_t options);
// OpenForBackupRead; a deduplicated file is opened again for its data.
void* OpenForBackupReadReparse(const YString& path);

// --- facts ---

// 0xFFFFFFFF when they cannot be read; never throws.
uint32_t GetFileAttributesNoException(const YString& path);
// Throws (SUP_EXC, the Win32 error, always) with the system form.
uint32_t GetFileAttributesW(const YString& path);
// 0xFFFFFFFF is traced at CRITICAL and refused by Windows (87). Throws
// (SUP_EXC, the Win32 error).
void SetAttributes(const YString& path, uint32_t attributes);
void RemoveReadOnlyBit(const YString& path);
void AddReadOnlyBit(const YString& path);
// Existence tests never throw for a missing entry.
bool DoesFileExist(const YString& path);
bool DoesDirExist(const YString& path);
// Only the last component is held to its exact case.
PathExistence DoesPathExistCaseSensitive(const YString& path);
bool DoesDirExistCaseSensitive(const YString& path);
bool DoesFileExistCaseSensitive(const YString& path);

// Times are FILETIME values. Handle forms throw (CRITICAL, the Win32
// error); path forms throw what their open throws. A time of 0 given to
// SetFileTime leaves that time unchanged.
void GetFileTime(HANDLE file, uint64_t& creation, uint64_t& lastAccess, uint64_t& lastWrite);
void GetFileTime(const YString& path, uint64_t& creation, uint64_t& lastAccess,
                 uint64_t& lastWrite);
void SetFileTime(HANDLE file, const uint64_t& creation, const uint64_t& lastAccess,
                 const uint64_t& lastWrite);
void SetFileTime(const YString& path, const uint64_t& creation, const uint64_t& lastAccess,
                 const uint64_t& lastWrite);
// A negative status throws (CRITICAL, 122) with "NtQueryInformationFile
// failed: <status in hexadecimal>".
void GetFileTimesFromHandle(void* file, _FILE_BASIC_INFORMATION& info);

// The file id of the path's entry, read through directory (a handle that
// has not been queried yet, or INVALID_HANDLE_VALUE); *allocation (when
// given) its allocation size. A refused query falls back to the backup
// file's stat open, which leaves *allocation alone and throws what that
// open throws.
uint64_t GetFileInode(HANDLE directory, const YString& path, uint64_t* allocation);
uint64_t GetFileInode(const YString& path, uint64_t* allocation);
// The directory part ("C:\dir\") when it exists, else empty.
YString GetParentPath(const YString& path);
// 0 when the path has no parent.
uint64_t GetParentInode(const YString& path);
// Throws what OpenForBackupRead throws, (CRITICAL, the Win32 error).
uint64_t GetFileSize(const YString& path);
// One of the four tags, else 0 (also for an entry that is no reparse
// point). Other failures throw (CRITICAL, the Win32 error).
uint32_t GetReparseType(HANDLE file);
// 0 with a CRITICAL trace line for a missing entry.
uint32_t GetReparseType(const YString& path);
// Asks for compression / sparseness; the answer is not examined.
void SetFileCompressed(HANDLE file);
void SetFileCompressed(const YString& path);
void SetFileSparse(HANDLE file);

// --- hard links, renames, folders ---

// Every name of the file's links ("\dir\f.txt", within its volume), as
// Windows reports them. A failed first search throws (SUP_EXC, the Win32
// error, always); before Windows 6.0 (SUP_EXC, 105).
std::list<YString> GetHardlinkList(const YString& path);
// Empty before Windows 6.0 (nothing called) and for a failed first
// search; the names gathered so far when a later step throws. A missing
// entry point for the first call still throws (105).
std::list<YString> GetHardlinkListNoException(const YString& path);
// The folders of linkPath, then the link. Throws (CRITICAL, the Win32
// error) after "Failed to create hardlink ...".
void CreateHardlink(const YString& linkPath, const YString& existingPath);
// Fails when to exists. Throws (SUP_EXC, the Win32 error).
void RenameFile(const YString& from, const YString& to);
// The same in one rename over a file at to (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING): a failure leaves that file.
void RenameFileReplacing(const YString& from, const YString& to);
// One folder unless a folder is there; then its attributes (0: none). 183
// (made meanwhile, or a file in the way) ends normally. Throws (SUP_EXC,
// the Win32 error) or (CRITICAL, the attribute error).
void CreateDirectoryW(const YString& path, uint32_t attributes);
// Every missing folder of the path ("/" separates too); the last component
// only with lastIsDirectory. New folders get the attributes.
void CreatePath(const YString& path, uint32_t attributes, bool lastIsDirectory);
// A new hidden system folder "\\?\Volume{...}\<guid>\" on the Windows
// folder's volume.
YString GetTempFilePath();

// --- deletes and reboot-time moves ---

// A file or an empty folder, after taking ownership and clearing its
// attributes; nothing for a missing one. A failure of a step before the
// delete is thrown only when the entry is still there.
void DeleteFileW(const YString& path);
// Files and folders under path, then path; reports nothing. What lies
// behind a junction, directory link or mount folder is kept: the link
// itself goes.
void DeleteDirectory(const YString& path, bool recursive);
// The files of one folder that match pattern; reports nothing.
void DeletePattern(const YString& directory, const YString& pattern);
// At the next boot. Throw (CRITICAL, the Win32 error).
void DeleteFileAtReboot(const YString& path);
void MoveFileAtReboot(const YString& existingPath, const YString& newPath);

// --- ownership and short names ---

// The process's user becomes the owner and gets a full-access entry in the
// DACL (named by SID). Throws (CRITICAL, the status or Win32 error).
void TakeOwnershipAndGrantFullRights(const YString& path);
// Sets the 8.3 name, read-only cleared meanwhile, taking ownership when the
// first open is refused. Throws what the attribute calls and the second
// open throw.
void CreateShortFilePath(const YString& path, const YString& shortName);
// Through an open handle; a holder of the name gets the next free
// "%8.8lx.RPL" name first. Never throws: failures are traced (CRITICAL).
void CreateShortFilePath(HANDLE file, const YString& path, const YString& shortName);

}  // namespace YFileUtil

// Keeps a file writable while it lives: a read-only attribute is cleared
// and set again at the end.
class YReadOnlyScope : public YBase {
 public:
  // Throws what reading and setting the attributes throw.
  explicit YReadOnlyScope(const YString& path);
  ~YReadOnlyScope() override;
  YReadOnlyScope(const YReadOnlyScope&) = delete;
  YReadOnlyScope& operator=(const YReadOnlyScope&) = delete;

 private:
  YString m_path;
  bool m_restore;
};

}  // namespace TQ
