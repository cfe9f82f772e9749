// Files, directories and entries of the emulated machine, with Windows
// semantics over the host file system. Paths are UTF-8 Windows paths
// (platform/win_path.h translates them); results are Win32 error codes
// (ERROR_SUCCESS = 0).
//
// Windows facts on the host: the read-only attribute of a file is its
// mode without write bits (and refuses writing opens and deletion even to
// root); hidden, system, archive and the other attribute bits that the
// mode cannot show live in the extended attribute "user.kt.attributes"
// (4 bytes, little-endian); a symbolic link is a reparse point; the file id
// is the inode number. Share modes are enforced between this process's
// handles; a file held open without FILE_SHARE_DELETE can be neither
// deleted nor renamed (ERROR_SHARING_VIOLATION).
//
// A call that changes a folder's entries (CreateFile that may create or
// write, CreateDirectory, RemoveDirectory, DeleteFile, MoveFile and
// ReplaceFile on both paths) never goes through a link standing inside a
// drive: ERROR_REPARSE_POINT_ENCOUNTERED (platform/entry_place.h); nor
// does a writing open follow a link that is its last component (only
// FILE_FLAG_OPEN_REPARSE_POINT opens it, the link itself). What it makes
// must have names Windows lets be made, else ERROR_INVALID_NAME
// (platform/windows_names.h). Reads and queries follow links.
//
// One FileSystem is in use per process (Files()); a test installs a
// wrapper (FileSystemWrapper) that forwards to the real one and overrides
// the call it wants to fail. Implementations are safe from any thread;
// one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/access_rights.h"
#include "platform/types.h"

namespace platform {

// CreateFile's Windows arguments.
enum : uint32_t {
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
  FILE_FLAG_WRITE_THROUGH = 0x80000000,
  FILE_FLAG_NO_BUFFERING = 0x20000000,
  FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000,
  FILE_FLAG_BACKUP_SEMANTICS = 0x02000000,
  FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000,
};

// The callbacks of the raw encrypted export and import: the export is
// handed each chunk (a chunk of length 0 ends it); the import fills
// data up to *length and sets *length to what it gave (0 ends it).
typedef uint32_t (*EncryptedExport)(uint8_t* data, void* callbackContext, uint32_t length);
typedef uint32_t (*EncryptedImport)(uint8_t* data, void* callbackContext, uint32_t* length);

// The attribute bits that SetAttributes keeps.
const uint32_t kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates a file with CreateFile's arguments (access: the
  // GENERIC_* bits, 0 for queries only; share: FILE_SHARE_*; disposition:
  // CREATE_NEW .. TRUNCATE_EXISTING; flags: FILE_FLAG_*, attribute bits
  // ignored). A directory opens without data access only
  // (ERROR_ACCESS_DENIED otherwise) unless FILE_FLAG_BACKUP_SEMANTICS asks
  // for it; FILE_FLAG_OPEN_REPARSE_POINT opens a link or a folder mount
  // point itself (metadata and reparse data only); "\\.\name" opens a registered device
  // (platform/handles.h). ERROR_FILE_NOT_FOUND for a missing file,
  // ERROR_PATH_NOT_FOUND for a missing directory, ERROR_FILE_EXISTS for
  // CREATE_NEW on an existing file, ERROR_SHARING_VIOLATION when the access
  // or the sharing conflicts with a handle open on the same file.
  virtual uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                              uint32_t disposition, uint32_t flags, HANDLE* handle) = 0;
  // Closes a handle of CreateFile (as CloseHandle does).
  virtual uint32_t CloseFile(HANDLE handle) = 0;
  // Moves the file position to offset from the start; *position is where
  // it is afterwards.
  virtual uint32_t SetFilePointer(HANDLE handle, uint64_t offset, uint64_t* position) = 0;
  // Reads / writes at the file position and moves it on; *done is the count
  // transferred (a read at the end gives 0 and succeeds).
  virtual uint32_t ReadFile(HANDLE handle, void* buffer, uint32_t length, uint32_t* done) = 0;
  virtual uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length,
                             uint32_t* done) = 0;
  virtual uint32_t GetFileSize(HANDLE handle, uint64_t* size) = 0;
  // Ends the file at the file position.
  virtual uint32_t SetEndOfFile(HANDLE handle) = 0;
  virtual uint32_t FlushFile(HANDLE handle) = 0;

  // One directory; its parent must exist (ERROR_PATH_NOT_FOUND),
  // ERROR_ALREADY_EXISTS when the entry exists.
  virtual uint32_t CreateDirectory(const std::string& path) = 0;
  // An empty directory, or a directory link itself: ERROR_DIR_NOT_EMPTY,
  // ERROR_DIRECTORY for a file.
  virtual uint32_t RemoveDirectory(const std::string& path) = 0;
  // A file: ERROR_ACCESS_DENIED for a read-only file or a directory.
  virtual uint32_t DeleteFile(const std::string& path) = 0;
  // Renames or moves an entry; ERROR_ALREADY_EXISTS when the target exists,
  // ERROR_NOT_SAME_DEVICE between host file systems.
  virtual uint32_t MoveFile(const std::string& oldPath, const std::string& newPath) = 0;
  // Moves a file over an existing one in one step (the target is replaced
  // or left untouched, never lost); a missing target is created.
  virtual uint32_t ReplaceFile(const std::string& source, const std::string& target) = 0;
  // Windows attributes (FILE_ATTRIBUTE_NORMAL for a file with none).
  virtual uint32_t GetAttributes(const std::string& path, uint32_t* attributes) = 0;
  // Keeps the bits of kSettableAttributes; others are ignored.
  virtual uint32_t SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // The file id (inode number) of an entry.
  virtual uint32_t GetFileId(const std::string& path, uint64_t* id) = 0;
  // The volume (host device) and file id of what the path leads to, links
  // followed as an open follows them: two paths with the same pair reach
  // the same file or directory.
  virtual uint32_t GetFileIdentity(const std::string& path, uint64_t* volume, uint64_t* id) = 0;

  // Searches a directory: pattern is the directory, "\" and a name that
  // may hold "*" and "?" (compared without case; "*.*" is "*"). The
  // entries "." and ".." are reported as Windows does. FindFirst gives the
  // first entry (ERROR_FILE_NOT_FOUND when none matches: no search is then
  // open); FindNext gives ERROR_NO_MORE_FILES at the end.
  virtual uint32_t FindFirst(const std::string& pattern, HANDLE* search,
                             WIN32_FIND_DATAW* data) = 0;
  virtual uint32_t FindNext(HANDLE search, WIN32_FIND_DATAW* data) = 0;
  virtual uint32_t FindClose(HANDLE search) = 0;

  // Backup streams of an open entry in the Windows backup layout
  // (platform/backup_streams.h says what each call does). *context is
  // the call's state, 0 before the first call; a call with abort ends it.
  virtual uint32_t BackupRead(HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t* done,
                              bool abort, bool processSecurity, void** context) = 0;
  virtual uint32_t BackupWrite(HANDLE handle, const uint8_t* buffer, uint32_t length,
                               uint32_t* done, bool abort, bool processSecurity,
                               void** context) = 0;
  virtual uint32_t BackupSeek(HANDLE handle, uint64_t count, uint64_t* seeked, void** context) = 0;

  // Raw export and import of an encrypted entry.
  virtual uint32_t OpenEncryptedFileRaw(const std::string& path, uint32_t flags,
                                        void** context) = 0;
  virtual uint32_t ReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext,
                                        void* context) = 0;
  virtual uint32_t WriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext,
                                         void* context) = 0;
  virtual void CloseEncryptedFileRaw(void* context) = 0;
};

// Forwards every call to another FileSystem; a test derives from it and
// overrides the calls it wants to change.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  FileSystem* target() const { return target_; }

  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    return target_->CreateFile(path, access, share, disposition, flags, handle);
  }
  uint32_t CloseFile(HANDLE handle) override { return target_->CloseFile(handle); }
  uint32_t SetFilePointer(HANDLE handle, uint64_t offset, uint64_t* position) override {
    return target_->SetFilePointer(handle, offset, position);
  }
  uint32_t ReadFile(HANDLE handle, void* buffer, uint32_t length, uint32_t* done) override {
    return target_->ReadFile(handle, buffer, length, done);
  }
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    return target_->WriteFile(handle, buffer, length, done);
  }
  uint32_t GetFileSize(HANDLE handle, uint64_t* size) override {
    return target_->GetFileSize(handle, size);
  }
  uint32_t SetEndOfFile(HANDLE handle) override { return target_->SetEndOfFile(handle); }
  uint32_t FlushFile(HANDLE handle) override { return target_->FlushFile(handle); }
  uint32_t CreateDirectory(const std::string& path) override {
    return target_->CreateDirectory(path);
  }
  uint32_t RemoveDirectory(const std::string& path) override {
    return target_->RemoveDirectory(path);
  }
  uint32_t DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  uint32_t MoveFile(const std::string& oldPath, const std::string& newPath) override {
    return target_->MoveFile(oldPath, newPath);
  }
  uint32_t ReplaceFile(const std::string& source, const std::string& target) override {
    return target_->ReplaceFile(source, target);
  }
  uint32_t GetAttributes(const std::string& path, uint32_t* attributes) override {
    return target_->GetAttributes(path, attributes);
  }
  uint32_t SetAttributes(const std::string& path, uint32_t attributes) override {
    return target_->SetAttributes(path, attributes);
  }
  uint32_t GetFileId(const std::string& path, uint64_t* id) override {
    return target_->GetFileId(path, id);
  }
  uint32_t GetFileIdentity(const std::string& path, uint64_t* volume, uint64_t* id) override {
    return target_->GetFileIdentity(path, volume, id);
  }
  uint32_t FindFirst(const std::string& pattern, HANDLE* search, WIN32_FIND_DATAW* data) override {
    return target_->FindFirst(pattern, search, data);
  }
  uint32_t FindNext(HANDLE search, WIN32_FIND_DATAW* data) override {
    return target_->FindNext(search, data);
  }
  uint32_t FindClose(HANDLE search) override { return target_->FindClose(search); }
  uint32_t BackupRead(HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                      bool processSecurity, void** context) override {
    return target_->BackupRead(handle, buffer, length, done, abort, processSecurity, context);
  }
  uint32_t BackupWrite(HANDLE handle, const uint8_t* buffer, uint32_t length, uint32_t* done,
                       bool abort, bool processSecurity, void** context) override {
    return target_->BackupWrite(handle, buffer, length, done, abort, processSecurity, context);
  }
  uint32_t BackupSeek(HANDLE handle, uint64_t count, uint64_t* seeked, void** context) override {
    return target_->BackupSeek(handle, count, seeked, context);
  }
  uint32_t OpenEncryptedFileRaw(const std::string& path, uint32_t flags, void** context) override {
    return target_->OpenEncryptedFileRaw(path, flags, context);
  }
  uint32_t ReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext,
                                void* context) override {
    return target_->ReadEncryptedFileRaw(exporter, callbackContext, context);
  }
  uint32_t WriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext,
                                 void* context) override {
    return target_->WriteEncryptedFileRaw(importer, callbackContext, context);
  }
  void CloseEncryptedFileRaw(void* context) override { target_->CloseEncryptedFileRaw(context); }

 private:
  FileSystem* target_;
};

// A host time as a Windows file time (before 1970: 0).
FILETIME ToFileTime(const struct timespec& ts);

// The host descriptor of a file handle of the host implementation; -1 for
// anything else.
int HostDescriptor(HANDLE handle);

// The host path a descriptor of the host implementation reaches now.
uint32_t HostPathOfDescriptor(int fd, std::string* host);
// True on the first call for a file handle (a directory query honours its
// name only then), false afterwards and for anything else.
bool FirstDirectoryQuery(HANDLE handle);
// Windows attributes of a host entry (not followed), and adding bits to
// them (FSCTL_SET_COMPRESSION, FSCTL_SET_SPARSE). Win32 errors.
uint32_t HostAttributes(const std::string& hostPath, uint32_t* attributes);
uint32_t AddAttributeBits(const std::string& hostPath, uint32_t bits);

// The host implementation (one per process, never deleted).
FileSystem* PosixFileSystem();
// The FileSystem in use: the host one unless a test installed another.
FileSystem* Files();
// Installs fs (null: the host one) and returns the one it replaced. The
// caller keeps fs alive while it is installed; installing is not
// synchronised with calls in flight on other threads.
FileSystem* SetFiles(FileSystem* fs);

}  // namespace platform
