/*
 * Carries out Windows file calls on the host's file system. CreateFile turns a path into a
 * HostFile, and later handle calls look that object up and use its descriptor and its own
 * position. A process-wide table of openings, guarded by a mutex, gives opens, deletes and moves
 * their sharing conflicts; an opening is claimed before the file is truncated and released when
 * its HostFile goes. Attribute bits with no host counterpart live in an extended attribute and are
 * combined with the mode and link type when read. Calls that change entries work relative to an
 * open folder found by FindEntryPlace, while lookups mostly go by translated path. Files() gives
 * the file system in use, PosixFiles unless another was set.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/btrfs_volume.h"
#include "platform/entry_place.h"
#include "platform/file_controls.h"
#include "platform/file_times.h"
#include "platform/handles.h"
#include "platform/host_backup_streams.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/ntfs_image.h"
#include "platform/path_match.h"
#include "platform/reparse_data.h"
#include "platform/short_names.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// The value is four bytes, lowest first, which is also the form used for the attribute on an
// image.
const char kAttributeName[] = "user.kt.attributes";
// On an NTFS image the volume's own attribute bits; user.* names there are
// named streams.
const char kNtfsAttributeName[] = "system.ntfs_attrib";

const char* AttributeName(const std::string& hostPath) {
  return IsOnNtfsImage(hostPath) ? kNtfsAttributeName : kAttributeName;
}
const uint64_t kEpochDifference = 11644473600ull;  // seconds from 1601 to 1970

// The access and sharing of every handle open on a file, by (device,
// inode), so that opens of this process conflict as on Windows.
struct Opening {
  uint32_t access;  // GENERIC_READ / GENERIC_WRITE bits
  uint32_t share;   // FILE_SHARE_READ / FILE_SHARE_WRITE / FILE_SHARE_DELETE bits
};
// Device and inode name the file itself, so opens through different names or hard links meet under
// one key.
typedef std::pair<dev_t, ino_t> FileKey;

// The table points at the Opening inside a HostFile and does not own it, so the entry must be
// erased before that object is gone. mutex guards every use of open.
struct ShareTable {
  std::mutex mutex;
  std::multimap<FileKey, const Opening*> open;
};

ShareTable& Sharing() {
  static ShareTable* table = new ShareTable;  // outlives static destructors
  return *table;
}

// Tests one direction: what a wants against what b allows. ClaimShare asks both ways, so a reader
// that shares only reading blocks a later writer even when that writer shares everything.
bool Conflicts(const Opening& a, const Opening& b) {
  if ((a.access & GENERIC_READ) && !(b.share & FILE_SHARE_READ)) return true;
  if ((a.access & GENERIC_WRITE) && !(b.share & FILE_SHARE_WRITE)) return true;
  return false;
}

// Records the opening unless it conflicts with one already recorded. An
// opening without data access neither conflicts nor is recorded.
bool ClaimShare(const FileKey& key, const Opening* opening) {
  // Folders, links and metadata-only opens arrive with access 0, so they can be opened beside any
  // other handle.
  if (opening->access == 0) return true;
  ShareTable& t = Sharing();
  // The check and the insertion share one lock; otherwise two conflicting opens could both pass
  // the check.
  std::lock_guard<std::mutex> lock(t.mutex);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (Conflicts(*opening, *it->second) || Conflicts(*it->second, *opening)) return false;
  t.open.emplace(key, opening);
  return true;
}

// Whether a handle of this process holds the file without letting it be
// deleted or renamed.
bool HeldAgainstDelete(const struct stat& st) {
  ShareTable& t = Sharing();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Just the openings recorded by ClaimShare count here, so a handle opened for metadata alone
  // does not hold the file.
  auto range = t.open.equal_range(FileKey(st.st_dev, st.st_ino));
  for (auto it = range.first; it != range.second; ++it)
    if (!(it->second->share & FILE_SHARE_DELETE)) return true;
  return false;
}

void ReleaseShare(const FileKey& key, const Opening* opening) {
  ShareTable& t = Sharing();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    // Found by address, not by value, since several handles may have equal access and sharing on
    // the same file.
    if (it->second == opening) {
      t.open.erase(it);
      return;
    }
  }
}

// Owns the descriptor and the claim on the share table; deleting it gives up both. The table keeps
// the address of opening, so the object must stay where it was allocated.
struct HostFile : HandleObject {
  HostFile(int descriptor, const FileKey& fileKey, const Opening& how)
      : HandleObject(HandleKind::File), fd(descriptor), position(0), key(fileKey), opening(how) {}
  ~HostFile() override {
    // shared is set only after a successful claim, so a refused open releases nothing. The claim
    // goes while fd still holds the inode, when its number cannot yet have passed to a new file.
    if (shared && opening.access != 0) ReleaseShare(key, &opening);
    if (fd >= 0) close(fd);
  }
  bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
    return FileControl(fd, mountedVolume, code, in, inSize, out, outSize, returned);
  }
  int fd;
  // The Windows file pointer. Reads and writes pass it to pread and pwrite, so the descriptor's
  // own offset is not used.
  uint64_t position;
  FileKey key;
  Opening opening;
  bool shared = false;
  // Set by FirstDirectoryQuery once a listing through this handle has begun.
  bool directoryQueried = false;
  // The volume a folder mount point opened as such leads to.
  std::string mountedVolume;
};

// A listing taken when the search began. Its address is the search handle, valid until FindClose
// deletes it.
struct HostSearch {
  std::string dir;                 // host directory
  std::vector<std::string> names;  // matching entries, in the order reported
  size_t next;
};

HostFile* FileOf(HANDLE handle) {
  // Null for handles of another kind, which the read, write and seek calls pass on to the devices.
  // The cast relies on HandleKind::File marking a HostFile.
  return static_cast<HostFile*>(FindHandle(handle, HandleKind::File));
}

bool IsReadOnlyMode(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string Parent(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

// The Windows error for an entry that is not there: a missing file in an
// existing directory, or a missing directory on the way.
uint32_t MissingError(const std::string& hostPath) {
  struct stat st;
  if (stat(Parent(hostPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// The Windows error for a failed host call on hostPath (errno set).
uint32_t HostError(const std::string& hostPath) {
  // Copied at once, as the stat in MissingError may change errno.
  int err = errno;
  if (err == ENOENT) return MissingError(hostPath);
  // Something on the way is no folder, which Windows reports as a path not found.
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (err == EISDIR) return ERROR_ACCESS_DENIED;
  if (err == EXDEV) return ERROR_NOT_SAME_DEVICE;
  return Win32ErrorFromErrno(err);
}

// Translates a Windows path and looks the entry up without following a
// final link: the host path and its status, or the Windows error.
uint32_t StatEntry(const std::string& path, std::string* host, struct stat* st) {
  uint32_t error = ToHostPath(path, host);
  if (error != ERROR_SUCCESS) return error;
  if (lstat(host->c_str(), st) != 0) return HostError(*host);
  return ERROR_SUCCESS;
}

uint32_t StoredBits(const std::string& hostPath) {
  uint8_t raw[4];
  // Anything but exactly four bytes reads as no bits, including a missing attribute and a file
  // system without them. The bytes 20 08 00 00 give 0x820.
  if (lgetxattr(hostPath.c_str(), AttributeName(hostPath), raw, sizeof raw) != sizeof raw) return 0;
  return uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
}

// Bits the store keeps beside the settable ones: FSCTL_SET_COMPRESSION and
// FSCTL_SET_SPARSE set them, a raw encrypted import brings the encrypted
// one back; SetAttributes leaves them.
const uint32_t kControlledAttributes =
    FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_ENCRYPTED;

// Replaces the whole value, so a caller that wants to keep bits must merge them in first. The byte
// order must match StoredBits.
uint32_t PutStoredBits(const std::string& hostPath, uint32_t bits) {
  uint8_t raw[4];
  Put32(raw, bits);
  if (lsetxattr(hostPath.c_str(), AttributeName(hostPath), raw, sizeof raw, 0) != 0)
    return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// The bits a folder-drive entry's mode adds to its stored ones.
uint32_t ModeAttributes(const std::string& hostPath, mode_t mode, uint32_t bits, bool ntfs) {
  if (S_ISLNK(mode)) {
    bits |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    // stat follows the link, so a link to a folder is marked as a folder too, while one that leads
    // nowhere is just a reparse point.
    if (stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
      bits |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(mode)) {
    // A directory's read-only bit is only a mark, as on Windows: kept aside.
    bits |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!ntfs) {
    // NTFS keeps the read-only bit itself; elsewhere the mode holds it.
    bits &= ~FILE_ATTRIBUTE_READONLY;
    if ((mode & 0222) == 0) bits |= FILE_ATTRIBUTE_READONLY;
  }
  // An entry with no bits reports FILE_ATTRIBUTE_NORMAL, so the result is not zero.
  return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

uint32_t AttributesOf(const std::string& hostPath, const struct stat& st) {
  // The volume's own bits, as they are.
  const bool ntfs = IsOnNtfsImage(hostPath);
  if (ntfs) {
    uint8_t raw[4];
    // If the volume's bits cannot be read, the code below works them out from the entry's type and
    // any reparse data.
    if (lgetxattr(hostPath.c_str(), kNtfsAttributeName, raw, sizeof raw) == sizeof raw) {
      const uint32_t bits = Get32(raw);
      return bits ? bits : FILE_ATTRIBUTE_NORMAL;
    }
  }
  // The mask drops stored bits outside the two groups, so folder and reparse point come from the
  // entry itself and not from the store.
  uint32_t bits = StoredBits(hostPath) & (kSettableAttributes | kControlledAttributes);
  if (!S_ISLNK(st.st_mode) && HasStoredReparseData(hostPath)) bits |= FILE_ATTRIBUTE_REPARSE_POINT;
  return ModeAttributes(hostPath, st.st_mode, bits, ntfs);
}

bool ReadOnly(const std::string& hostPath, const struct stat& st) {
  return (AttributesOf(hostPath, st) & FILE_ATTRIBUTE_READONLY) != 0;
}

void PutName(const std::string& name, char16_t* out, size_t units) {
  std::string valid;
  // Host names are arbitrary bytes, and utf8to16 throws on invalid UTF-8, so bad sequences are
  // replaced first.
  utf8::replace_invalid(name.begin(), name.end(), std::back_inserter(valid));
  std::u16string wide;
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
  // One unit is kept for the terminator: a field of 14 units holds at most 13 of the name.
  size_t n = std::min(wide.size(), units - 1);
  std::copy(wide.begin(), wide.begin() + n, out);
  out[n] = 0;
}

void PutTicks(uint64_t ticks, FILETIME* ft) {
  ft->dwLowDateTime = uint32_t(ticks);
  ft->dwHighDateTime = uint32_t(ticks >> 32);
}

void PutFindTimesAndSize(const EntryTimes& times, mode_t mode, uint64_t bytes,
                         WIN32_FIND_DATAW* data) {
  PutTicks(times.creation, &data->ftCreationTime);
  PutTicks(times.lastAccess, &data->ftLastAccessTime);
  PutTicks(times.lastWrite, &data->ftLastWriteTime);
  // Sizes of folders and links are reported as 0.
  const uint64_t size = S_ISREG(mode) ? bytes : 0;
  data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data->nFileSizeLow = static_cast<uint32_t>(size);
}

// An entry of a folder drive without extended attributes (most are): its
// attributes, times and size all come from one statx, without asking for
// each stored fact in turn.
bool FillBareFindData(const std::string& full, WIN32_FIND_DATAW* data) {
  struct statx sx;
  // Fails for an entry that has vanished, which makes the search skip it. AT_SYMLINK_NOFOLLOW
  // describes a link itself.
  if (statx(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  // There are no stored bits to add, hence the 0, and the entry is not on an NTFS image.
  data->dwFileAttributes = ModeAttributes(full, sx.stx_mode, 0, false);
  PutFindTimesAndSize(HostEntryTimes(sx), sx.stx_mode, sx.stx_size, data);
  return true;
}

bool FillFindData(const std::string& dir, const std::string& name, WIN32_FIND_DATAW* data) {
  // The root needs its own case, or the path would start with two slashes.
  const std::string full = dir == "/" ? "/" + name : dir + "/" + name;
  *data = WIN32_FIND_DATAW();
  PutName(name, data->cFileName, sizeof data->cFileName / sizeof data->cFileName[0]);
  // A size of 0 means no attribute is set. A positive size or an error takes the longer way, which
  // looks up each stored fact.
  if (!IsOnNtfsImage(full) && llistxattr(full.c_str(), nullptr, 0) == 0)
    return FillBareFindData(full, data);
  struct stat st;
  // The entry may have gone since the folder was listed; false makes Next go on to the following
  // name.
  if (lstat(full.c_str(), &st) != 0) return false;
  data->dwFileAttributes = AttributesOf(full, st);
  EntryTimes times;
  if (ReadEntryTimes(full, &times) != ERROR_SUCCESS) return false;
  PutFindTimesAndSize(times, st.st_mode, uint64_t(st.st_size), data);
  std::string shortName;
  if (ShortNameOf(full, &shortName))
    PutName(shortName, data->cAlternateFileName,
            sizeof data->cAlternateFileName / sizeof data->cAlternateFileName[0]);
  return true;
}

// The named-stream store at a btrfs volume's root is no entry of the drive.
bool IsVolumeStreamFolder(const std::string& dir, const std::string& name) {
  // The cheap comparison comes first, so the volume is looked up just for entries with this name.
  if (name != kVolumeStreamFolder) return false;
  std::string root;
  std::string bare = dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  // Hidden at the volume's root alone; an entry of the same name deeper down is an ordinary one.
  return BtrfsStreamRootOf(bare, &root) && root == bare;
}

bool NoCaseLess(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Has no state of its own: open files live in the handle table and searches in their HostSearch,
// so one instance serves all callers.
class PosixFiles : public FileSystem {
 public:
  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    *handle = nullptr;
    // FILE_READ_DATA (FILE_LIST_DIRECTORY) and FILE_WRITE_DATA count as the
    // generic rights they are part of.
    const bool reads = (access & (GENERIC_READ | 0x1)) != 0;
    // Asking for FILE_WRITE_DATA (0x2) alone opens the file for writing just as GENERIC_WRITE
    // does.
    const bool writes = (access & (GENERIC_WRITE | 0x2)) != 0;
    std::string device;
    if (NativeDeviceOfPath(path, &device)) return OpenNativeDevice(device, handle, writes);
    if (IsDevicePath(path)) return OpenDevice(path, handle, writes);
    const bool backup = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    const bool entryItself = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS may make the file; the other two need it to exist.
    const bool create = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;

    // An open that may create or write finds its folder without following
    // a link inside the drive; reads follow links as they always have.
    const bool changes = writes || create || truncate;
    std::string host;
    EntryPlace place;
    struct stat st;
    int found = -1;
    uint32_t error =
        changes ? FindEntryPlace(path, create ? EntryUse::Create : EntryUse::Change, &place)
                : ToHostPath(path, &host);
    if (error != ERROR_SUCCESS) return error;
    // Checked before anything is opened or made, so an unknown disposition changes no file.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    std::string mountedVolume;
    // Asked only for an open of the entry itself; otherwise the name stays empty and the handle
    // counts as an ordinary one.
    if (entryItself) NamesMountFolder(path, &mountedVolume);
    bool atFolder = changes;
    if (changes) {
      host = place.host;
      st = place.st;
      found = place.exists ? 0 : -1;
      if (!place.exists && !create) return ERROR_FILE_NOT_FOUND;
      // Below a drive's root nothing is written or made through a link: only
      // the link itself opens. Z: follows it, as host paths do.
      if (place.exists && S_ISLNK(st.st_mode) && !entryItself) {
        if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
        if (!place.followsLinks) return ERROR_REPARSE_POINT_ENCOUNTERED;
        // The file to open is now the link's target, perhaps in another folder, so the open below
        // must go by path and without O_NOFOLLOW.
        found = stat(host.c_str(), &st);
        atFolder = false;
      }
    } else {
      found = entryItself ? lstat(host.c_str(), &st) : stat(host.c_str(), &st);
    }
    // With neither reading nor writing asked, O_PATH gives a descriptor for metadata that needs no
    // permission on the file itself. Creating needs a real open, because O_PATH makes the host
    // ignore O_CREAT.
    int oflags = O_CLOEXEC;
    if (reads && writes)
      oflags |= O_RDWR;
    else if (writes)
      oflags |= O_WRONLY;
    else if (reads || create)
      oflags |= O_RDONLY;
    else
      oflags |= O_PATH;

    if (found == 0 && S_ISLNK(st.st_mode)) {
      // The link itself: its metadata only.
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
      oflags = O_CLOEXEC | O_PATH | O_NOFOLLOW;
    } else if (found == 0) {
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
      // Backup semantics open a directory for its metadata and listing.
      if (S_ISDIR(st.st_mode) && backup && !truncate)
        oflags = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
      else if (S_ISDIR(st.st_mode) && (reads || writes || truncate))
        return ERROR_ACCESS_DENIED;
      // A read-only file can be neither written nor replaced.
      if (!S_ISDIR(st.st_mode) && (writes || truncate) && ReadOnly(host, st))
        return ERROR_ACCESS_DENIED;
    } else if (!create) {
      // No host call has run since the failed stat, so errno still tells why the entry was not
      // found.
      return HostError(host);
    }
    const bool made = found != 0 && create;
    // Added only when the entry was absent; an existing file is opened as it is and, for
    // CREATE_ALWAYS, emptied further down.
    if (made) oflags |= O_CREAT;
    // If another process makes the file after the lookup, the open fails with EEXIST instead of
    // taking over that file.
    if (disposition == CREATE_NEW) oflags |= O_EXCL;
    // Write-through reaches the disk before each write returns. No
    // buffering is not enforced: O_DIRECT would refuse the unaligned
    // buffers and lengths that callers pass.
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;

    // O_NOFOLLOW makes the open fail if a link has taken the name since it was looked up. The mode
    // 0666 is narrowed by the process's umask.
    int fd = atFolder ? openat(place.folder, place.name.c_str(), oflags | O_NOFOLLOW, 0666)
                      : open(host.c_str(), oflags, 0666);
    if (fd < 0) return errno == EEXIST ? uint32_t(ERROR_FILE_EXISTS) : HostError(host);
    // Asks the opened descriptor again, since the entry may be new or replaced; the share key must
    // name the file really held.
    if (fstat(fd, &st) != 0) {
      error = Win32ErrorFromErrno(errno);
      close(fd);
      return error;
    }
    // Sharing applies to regular files opened for their data. For the rest the access recorded is
    // 0, which ClaimShare lets through.
    const bool dataAccess = S_ISREG(st.st_mode) && (oflags & O_PATH) == 0;
    HostFile* file =
        new HostFile(fd, FileKey(st.st_dev, st.st_ino),
                     Opening{dataAccess ? access & (GENERIC_READ | GENERIC_WRITE) : 0u,
                             share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)});
    file->mountedVolume = mountedVolume;
    // The address passed is inside the heap object and stays valid for as long as the claim does.
    // On refusal shared is still false, so the delete just closes the descriptor.
    if (!ClaimShare(file->key, &file->opening)) {
      delete file;
      return ERROR_SHARING_VIOLATION;
    }
    // From here the destructor gives the claim back, also when the truncation below fails.
    file->shared = true;
    // Truncated only once the sharing allows it: a refused open changes
    // nothing.
    if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      error = ReadWriteError();
      delete file;
      return error;
    }
    // Just a hint for the host's read-ahead, so its result does not matter.
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *handle = AddHandle(file);
    return ERROR_SUCCESS;
  }

  uint32_t CloseFile(HANDLE handle) override {
    // Refuses handles of other kinds, which CloseHandle alone would not be asked about here.
    if (!FileOf(handle)) return ERROR_INVALID_HANDLE;
    return CloseHandle(handle) ? ERROR_SUCCESS : GetLastError();
  }

  uint32_t SetFilePointer(HANDLE handle, uint64_t offset, uint64_t* position) override {
    HostFile* file = FileOf(handle);
    if (!file) return SeekDevice(handle, offset, position);
    // off_t is signed, so a larger offset could not be passed to the host. The position stays as
    // it was and is reported back.
    if (offset > uint64_t(INT64_MAX)) {
      if (position) *position = file->position;
      return ERROR_INVALID_PARAMETER;
    }
    // Nothing is checked against the file's size; a position past the end is valid and matters to
    // the next write or SetEndOfFile.
    file->position = offset;
    if (position) *position = offset;
    return ERROR_SUCCESS;
  }

  uint32_t ReadFile(HANDLE handle, void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    HostFile* file = FileOf(handle);
    if (!file) return ReadDevice(handle, buffer, length, done);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // pread may return less than asked, so the loop goes on until length is reached or the file
    // ends. In a 10-byte file at position 8, a read of 4 succeeds with 2 done and leaves the
    // position at 10.
    while (*done < length) {
      ssize_t n = pread(file->fd, out + *done, length - *done, off_t(file->position + *done));
      // A signal came before any byte was read; the same piece is asked for again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ReadWriteError();
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    file->position += *done;
    return ERROR_SUCCESS;
  }

  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    HostFile* file = FileOf(handle);
    if (!file) return WriteDevice(handle, buffer, length, done);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // Goes on after a short write from where it stopped, at position + *done.
    while (*done < length) {
      ssize_t n = pwrite(file->fd, in + *done, length - *done, off_t(file->position + *done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Bytes already written count even when the rest fails, so the position agrees with *done.
        file->position += *done;
        return n < 0 ? ReadWriteError() : ERROR_DISK_FULL;
      }
      *done += static_cast<uint32_t>(n);
    }
    file->position += *done;
    return ERROR_SUCCESS;
  }

  uint32_t GetFileSize(HANDLE handle, uint64_t* size) override {
    HostFile* file = FileOf(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return Win32ErrorFromErrno(errno);
    *size = uint64_t(st.st_size);
    return ERROR_SUCCESS;
  }

  uint32_t SetEndOfFile(HANDLE handle) override {
    HostFile* file = FileOf(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    // Cuts the file at the handle's position or extends it to there; the added part reads as
    // zeros.
    if (ftruncate(file->fd, off_t(file->position)) != 0) return ReadWriteError();
    return ERROR_SUCCESS;
  }

  uint32_t FlushFile(HANDLE handle) override {
    HostFile* file = FileOf(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    return fsync(file->fd) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  }

  uint32_t CreateDirectory(const std::string& path) override {
    EntryPlace place;
    uint32_t error = FindEntryPlace(path, EntryUse::Create, &place);
    if (error != ERROR_SUCCESS) return error;
    // The call is relative to the open parent folder, so ENOENT means that folder itself has been
    // removed.
    if (mkdirat(place.folder, place.name.c_str(), 0777) != 0)
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : HostError(place.host);
    return ERROR_SUCCESS;
  }

  uint32_t RemoveDirectory(const std::string& path) override {
    EntryPlace place;
    uint32_t error = FindEntryPlace(path, EntryUse::Change, &place);
    if (error != ERROR_SUCCESS) return error;
    if (!place.exists) return ERROR_FILE_NOT_FOUND;
    const struct stat& st = place.st;
    // A directory link or junction goes itself, what it leads to stays.
    struct stat target;
    // Flag 0 makes fstatat follow the link. A link to a file fails this test and gets
    // ERROR_DIRECTORY below, as does a link that leads nowhere.
    if (S_ISLNK(st.st_mode) && fstatat(place.folder, place.name.c_str(), &target, 0) == 0 &&
        S_ISDIR(target.st_mode))
      return unlinkat(place.folder, place.name.c_str(), 0) == 0 ? uint32_t(ERROR_SUCCESS)
                                                                : HostError(place.host);
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    // A folder's read-only mark does not show in its mode, so the host would not refuse this by
    // itself.
    if (ReadOnly(place.host, st)) return ERROR_ACCESS_DENIED;
    // POSIX lets a file system report a folder that is not empty with either of these codes.
    if (unlinkat(place.folder, place.name.c_str(), AT_REMOVEDIR) != 0)
      return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : HostError(place.host);
    return ERROR_SUCCESS;
  }

  uint32_t DeleteFile(const std::string& path) override {
    EntryPlace place;
    uint32_t error = FindEntryPlace(path, EntryUse::Change, &place);
    if (error != ERROR_SUCCESS) return error;
    if (!place.exists) return ERROR_FILE_NOT_FOUND;
    const struct stat& st = place.st;
    // A link is exempt from the read-only test, since removing it leaves its target untouched.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ReadOnly(place.host, st)))
      return ERROR_ACCESS_DENIED;
    // The host would unlink an open file without complaint, so the share table has to refuse it.
    if (S_ISREG(st.st_mode) && HeldAgainstDelete(st)) return ERROR_SHARING_VIOLATION;
    if (unlinkat(place.folder, place.name.c_str(), 0) != 0) return HostError(place.host);
    return ERROR_SUCCESS;
  }

  uint32_t ReplaceFile(const std::string& source, const std::string& target) override {
    EntryPlace from, to;
    uint32_t error = FindEntryPlace(source, EntryUse::Change, &from);
    if (error == ERROR_SUCCESS) error = FindEntryPlace(target, EntryUse::Create, &to);
    if (error != ERROR_SUCCESS) return error;
    // The replaced file's protection carries over, as a 0600 file must
    // not become readable by everyone through its replacement.
    struct stat old;
    // The mode is set before the rename, so the new content does not appear under the target's
    // name with wider access. Without an old target the source keeps its own mode.
    if (fstatat(to.folder, to.name.c_str(), &old, 0) == 0 &&
        fchmodat(from.folder, from.name.c_str(), old.st_mode & 07777, 0) != 0)
      return HostError(from.host);
    // The rename swaps the file in one step: a reader opening the target finds the old file or the
    // new one, not a gap.
    if (renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) != 0)
      return HostError(to.host);
    return ERROR_SUCCESS;
  }

  uint32_t MoveFile(const std::string& oldPath, const std::string& newPath) override {
    EntryPlace from, to;
    uint32_t error = FindEntryPlace(oldPath, EntryUse::Change, &from);
    if (error == ERROR_SUCCESS) error = FindEntryPlace(newPath, EntryUse::Create, &to);
    if (error != ERROR_SUCCESS) return error;
    if (!from.exists) return ERROR_FILE_NOT_FOUND;
    const struct stat& source = from.st;
    // Windows needs delete sharing for a rename as well, so the same test as in DeleteFile
    // applies.
    if (S_ISREG(source.st_mode) && HeldAgainstDelete(source)) return ERROR_SHARING_VIOLATION;
    if (to.exists) {
      // The new name is taken. Only the very same file, by device and inode, may go on, as when
      // "Report.txt" is renamed to "report.txt".
      if (to.st.st_dev != source.st_dev || to.st.st_ino != source.st_ino)
        return ERROR_ALREADY_EXISTS;
      // The same entry under another case: rename to the name as written.
      if (to.folderHost + "/" + to.written == from.host) return ERROR_SUCCESS;
      if (renameat(from.folder, from.name.c_str(), to.folder, to.written.c_str()) != 0)
        return HostError(to.host);
      return ERROR_SUCCESS;
    }
    // FUSE refuses RENAME_NOREPLACE (EINVAL): on an NTFS image the check
    // above stands for it.
    const int moved = IsOnNtfsImage(to.host)
                          ? renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str())
                          : renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(),
                                      RENAME_NOREPLACE);
    // The order counts: an occupied name and a missing folder are settled before EXDEV, and just
    // regular files are copied across; a folder gets ERROR_NOT_SAME_DEVICE through HostError.
    if (moved != 0) {
      if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
      if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the source was there
      // Windows moves a file to another volume by copying it.
      if (errno == EXDEV && S_ISREG(source.st_mode)) return CopyAcross(from, to);
      return HostError(to.host);
    }
    return ERROR_SUCCESS;
  }

  uint32_t GetAttributes(const std::string& path, uint32_t* attributes) override {
    std::string mounted;
    // A mount folder is answered here as folder and reparse point, without its stored bits or mode
    // being read.
    if (NamesMountFolder(path, &mounted)) {
      *attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      return ERROR_SUCCESS;
    }
    std::string host;
    struct stat st;
    uint32_t error = StatEntry(path, &host, &st);
    if (error != ERROR_SUCCESS) return error;
    *attributes = AttributesOf(host, st);
    return ERROR_SUCCESS;
  }

  uint32_t SetAttributes(const std::string& path, uint32_t attributes) override {
    // This value is what a failed attribute query returns, so passing it on must not set every
    // bit.
    if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_INVALID_PARAMETER;
    std::string host;
    struct stat st;
    uint32_t error = StatEntry(path, &host, &st);
    if (error != ERROR_SUCCESS) return error;
    uint32_t kept = attributes & kSettableAttributes;
    const bool ntfs = IsOnNtfsImage(host);
    if (ntfs) {
      // The volume's bits are set whole: those no caller sets (reparse
      // point, directory, compressed, sparse, encrypted) are written back as
      // they are, and so is the system bit of a link, which ntfs-3g keeps
      // as what makes it a link: cleared, the link would become a plain
      // file.
      uint8_t raw[4];
      if (lgetxattr(host.c_str(), kNtfsAttributeName, raw, sizeof raw) == sizeof raw) {
        // Every bit outside the settable ones and NORMAL belongs to the volume. NORMAL is left out
        // because it only means that no other bit is set.
        uint32_t owned = ~(kSettableAttributes | FILE_ATTRIBUTE_NORMAL);
        if (S_ISLNK(st.st_mode)) owned |= FILE_ATTRIBUTE_SYSTEM;
        kept |= Get32(raw) & owned;
      }
      Put32(raw, kept);
      if (lsetxattr(host.c_str(), kNtfsAttributeName, raw, sizeof raw, 0) != 0)
        return Win32ErrorFromErrno(errno);
      return ERROR_SUCCESS;
    }
    if (S_ISREG(st.st_mode)) {
      // Read-only takes all write bits, and clearing it gives one back to the owner: 0664 becomes
      // 0444 and then 0644. A file that is already writable keeps its mode.
      mode_t mode = st.st_mode & 07777;
      mode_t wanted = (kept & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222))
                                                       : (IsReadOnlyMode(st) ? mode | 0200 : mode);
      if (wanted != mode && chmod(host.c_str(), wanted) != 0) return HostError(host);
      // For a regular file the mode now holds this bit, so it is not stored a second time. A
      // folder keeps it in the store.
      kept &= ~FILE_ATTRIBUTE_READONLY;
    }
    // The caller cannot set these bits here, so they are carried over from the old value before it
    // is replaced.
    kept |= StoredBits(host) & kControlledAttributes;
    // With nothing to keep, the attribute is removed instead of being stored as zero, which lets
    // FillFindData take its short way again. The errors passed over are those of an entry with no
    // such attribute or no means to hold one.
    if (kept) {
      error = PutStoredBits(host, kept);
      if (error != ERROR_SUCCESS) return error;
    } else if (lremovexattr(host.c_str(), kAttributeName) != 0 && errno != ENODATA &&
               errno != ENOTSUP && errno != EPERM) {
      return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
  }

  uint32_t GetFileId(const std::string& path, uint64_t* id) override {
    std::string host;
    struct stat st;
    // StatEntry does not follow a final link, so a link has its own number here, unlike in
    // GetFileIdentity.
    uint32_t error = StatEntry(path, &host, &st);
    if (error != ERROR_SUCCESS) return error;
    *id = uint64_t(st.st_ino);
    return ERROR_SUCCESS;
  }

  uint32_t GetFileIdentity(const std::string& path, uint64_t* volume, uint64_t* id) override {
    std::string host;
    uint32_t error = ToHostPath(path, &host);
    if (error != ERROR_SUCCESS) return error;
    struct stat st;
    // Follows links, so two paths that lead to the same file give the same pair.
    if (stat(host.c_str(), &st) != 0) return HostError(host);
    *volume = uint64_t(st.st_dev);
    *id = uint64_t(st.st_ino);
    return ERROR_SUCCESS;
  }

  uint32_t FindFirst(const std::string& pattern, HANDLE* search, WIN32_FIND_DATAW* data) override {
    *search = nullptr;
    size_t sep = pattern.find_last_of("\\/");
    // The separator stays with the folder: "C:\*.txt" splits into "C:\" and "*.txt", so the root
    // is not shortened to "C:".
    std::string dirPart = sep == std::string::npos ? "." : pattern.substr(0, sep + 1);
    std::string spec = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
    if (spec.empty()) return ERROR_FILE_NOT_FOUND;
    // On Windows "*.*" also matches names without a dot, which a literal match would miss.
    if (spec == "*.*") spec = "*";
    std::string host;
    uint32_t error = ToHostPath(dirPart, &host);
    if (error != ERROR_SUCCESS) return error;

    DIR* dir = opendir(host.c_str());
    if (!dir) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : HostError(host);
    std::vector<std::string> names;
    // All matching names are read now, so entries added later are not reported and removed ones
    // are skipped when their turn comes.
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && WildcardMatch(spec.c_str(), name.c_str()) &&
          !IsVolumeStreamFolder(host, name))
        names.push_back(name);
    }
    closedir(dir);
    // A name without wildcards also finds the entry whose 8.3 name it is.
    if (names.empty() && spec.find_first_of("*?") == std::string::npos) {
      std::string alias;
      if (FindByShortName(host, spec, &alias)) names.push_back(alias);
    }
    // Ordered as NTFS reports them, with "." and ".." first.
    std::sort(names.begin(), names.end(), NoCaseLess);
    // Inserting at the front turns the order round, so "." ends up before "..". Both must match
    // the pattern, so "*.txt" reports neither.
    for (const char* dot : {"..", "."})
      if (WildcardMatch(spec.c_str(), dot)) names.insert(names.begin(), dot);

    HostSearch* state = new HostSearch{host, std::move(names), 0};
    // The first result is delivered with the handle. If none can be read, the state is freed and
    // the caller gets no handle to close.
    error = Next(state, data);
    if (error != ERROR_SUCCESS) {
      delete state;
      return error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error;
    }
    *search = state;
    return ERROR_SUCCESS;
  }

  uint32_t FindNext(HANDLE search, WIN32_FIND_DATAW* data) override {
    if (!search) return ERROR_INVALID_HANDLE;
    // Shares Next with FindFirst, so the search goes on after the last name delivered.
    return Next(static_cast<HostSearch*>(search), data);
  }

  uint32_t FindClose(HANDLE search) override {
    if (!search) return ERROR_INVALID_HANDLE;
    delete static_cast<HostSearch*>(search);
    return ERROR_SUCCESS;
  }

  uint32_t BackupRead(HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                      bool processSecurity, void** context) override {
    return HostBackupRead(handle, buffer, length, done, abort, processSecurity, context);
  }
  uint32_t BackupWrite(HANDLE handle, const uint8_t* buffer, uint32_t length, uint32_t* done,
                       bool abort, bool processSecurity, void** context) override {
    return HostBackupWrite(handle, buffer, length, done, abort, processSecurity, context);
  }
  uint32_t BackupSeek(HANDLE handle, uint64_t count, uint64_t* seeked, void** context) override {
    return HostBackupSeek(handle, count, seeked, context);
  }
  uint32_t OpenEncryptedFileRaw(const std::string& path, uint32_t flags, void** context) override {
    return HostOpenEncryptedFileRaw(path, flags, context);
  }
  uint32_t ReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext,
                                void* context) override {
    return HostReadEncryptedFileRaw(exporter, callbackContext, context);
  }
  uint32_t WriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext,
                                 void* context) override {
    return HostWriteEncryptedFileRaw(importer, callbackContext, context);
  }
  void CloseEncryptedFileRaw(void* context) override { HostCloseEncryptedFileRaw(context); }

 private:
  // Reads errno, so it must be called straight after the host call that failed.
  static uint32_t ReadWriteError() {
    // Windows refuses data access on a handle not opened for it.
    if (errno == EBADF) return ERROR_ACCESS_DENIED;
    return Win32ErrorFromErrno(errno);
  }

  // Copies a file to a new path on another host file system (content, mode,
  // attributes), then removes the source; a half-made copy is removed.
  static uint32_t CopyAcross(const EntryPlace& from, const EntryPlace& to) {
    int in = openat(from.folder, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return HostError(from.host);
    // O_EXCL keeps a file that has appeared at the new path from being overwritten, and ensures
    // that the copy removed on failure is one made here.
    int out = openat(to.folder, to.name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, from.st.st_mode & 07777);
    if (out < 0) {
      uint32_t error = errno == EEXIST ? ERROR_ALREADY_EXISTS : HostError(to.host);
      close(in);
      return error;
    }
    uint32_t error = ERROR_SUCCESS;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the file and leaves error at success.
      if (n <= 0) {
        if (n < 0) error = Win32ErrorFromErrno(errno);
        break;
      }
      // write may take just part of the buffer: after 4096 of 65536 bytes the next call starts at
      // offset 4096.
      for (ssize_t put = 0; put < n && error == ERROR_SUCCESS;) {
        ssize_t m = write(out, buffer + put, size_t(n - put));
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) error = m < 0 ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL;
        put += m > 0 ? m : 0;
      }
      if (error != ERROR_SUCCESS) break;
    }
    // Takes the stored bits alone; the read-only state of a regular file on a folder drive travels
    // in the mode given to openat.
    uint32_t bits = StoredBits(from.host);
    if (error == ERROR_SUCCESS && bits) {
      uint8_t raw[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                        uint8_t(bits >> 24)};
      fsetxattr(out, AttributeName(to.host), raw, sizeof raw, 0);
    }
    // Some file systems report a failed write only on close, so this must be checked before the
    // source is removed.
    if (close(out) != 0 && error == ERROR_SUCCESS) error = Win32ErrorFromErrno(errno);
    close(in);
    if (error != ERROR_SUCCESS) {
      unlinkat(to.folder, to.name.c_str(), 0);
      return error;
    }
    unlinkat(from.folder, from.name.c_str(), 0);
    return ERROR_SUCCESS;
  }

  // The next entry that still exists.
  static uint32_t Next(HostSearch* state, WIN32_FIND_DATAW* data) {
    while (state->next < state->names.size()) {
      // The index moves on before the entry is read, so one that has vanished is passed over and
      // not tried again.
      const std::string& name = state->names[state->next++];
      if (FillFindData(state->dir, name, data)) return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_FILES;
  }
};

// Null stands for the built-in PosixFiles. The object set here is not owned.
std::atomic<FileSystem*> g_files{nullptr};

}  // namespace

FileSystem* PosixFileSystem() {
  // A local static is built once, at first use, even when several threads arrive together.
  static PosixFiles files;
  return &files;
}

FILETIME ToFileTime(const struct timespec& ts) {
  uint64_t ticks = 0;
  if (ts.tv_sec >= 0)
    ticks = (uint64_t(ts.tv_sec) + kEpochDifference) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(ticks);
  ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

int HostDescriptor(HANDLE handle) {
  HostFile* file = FileOf(handle);
  // The descriptor still belongs to the handle and must not be closed by the caller; -1 stands for
  // anything but a file handle.
  return file ? file->fd : -1;
}

uint32_t HostPathOfDescriptor(int fd, std::string* host) {
  if (fd < 0) return ERROR_INVALID_HANDLE;
  char link[64];
  // The kernel shows each descriptor as a link to its file's present path, so a rename after the
  // open is reflected. It works for O_PATH descriptors too.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return Win32ErrorFromErrno(errno);
  // readlink adds no terminator, so the length it returns is used.
  host->assign(target, size_t(n));
  return ERROR_SUCCESS;
}

// True for the first call on a handle and false after that, so a caller can tell the start of a
// listing from its continuation.
bool FirstDirectoryQuery(HANDLE handle) {
  HostFile* file = FileOf(handle);
  if (!file || file->directoryQueried) return false;
  file->directoryQueried = true;
  return true;
}

uint32_t AddAttributeBits(const std::string& hostPath, uint32_t bits) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return HostError(hostPath);
  // On an image the write replaces all of the volume's bits, so it starts from the full set. On a
  // folder drive it starts from the stored ones, so that bits drawn from the mode are not frozen
  // into the store.
  const uint32_t now = IsOnNtfsImage(hostPath) ? AttributesOf(hostPath, st) : StoredBits(hostPath);
  // NORMAL means that no other bit is set, so it cannot stay beside the added ones.
  return PutStoredBits(hostPath, (now | bits) & ~uint32_t(FILE_ATTRIBUTE_NORMAL));
}

uint32_t HostAttributes(const std::string& hostPath, uint32_t* attributes) {
  struct stat st;
  // lstat describes a link itself; AttributesOf then looks at its target to see whether it is a
  // folder.
  if (lstat(hostPath.c_str(), &st) != 0) return HostError(hostPath);
  *attributes = AttributesOf(hostPath, st);
  return ERROR_SUCCESS;
}

FileSystem* Files() {
  // Pairs with the exchange in SetFiles, so a thread that sees the new pointer also sees the
  // finished object behind it.
  FileSystem* fs = g_files.load(std::memory_order_acquire);
  return fs ? fs : PosixFileSystem();
}

FileSystem* SetFiles(FileSystem* fs) {
  FileSystem* previous = g_files.exchange(fs, std::memory_order_acq_rel);
  // The result is not null: with nothing set before, it is the built-in one, and passing it back
  // later restores the same behaviour.
  return previous ? previous : PosixFileSystem();
}

}  // namespace platform
