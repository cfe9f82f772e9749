/*
 * Splits each request by IsOnNtfsImage: extended attribute calls on the entry itself, or plain
 * files in a folder that StoreFolder derives from its inode. The folder paths go through
 * CurrentStoreFolder, which compares the identity file with the entry's present identity and
 * removes the folder when they differ, so even a listing can delete stale streams. Writers differ
 * in the same way: one gathers the bytes in memory and sets the attribute at Commit, the other
 * fills a ".part" file that Commit renames into place. Results are Win32 codes, with ERROR_SUCCESS
 * as zero.
 */
#include "platform/named_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/backup_layout.h"
#include "platform/btrfs_volume.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"

namespace platform {
namespace {

// Kept as an array so that sizeof minus one gives the prefix length, 5; a pointer here would break
// the comparisons below.
const char kStreamPrefix[] = "user.";
// Cannot clash with a stream's file, whose name is made of hex digits; NameOfHex refuses it at the
// "i", so listings pass over it.
const char kIdentityFile[] = "identity";

// --- NTFS image: ntfs-3g's user.* attributes -------------------------------

uint32_t ListImageStreams(const std::string& hostPath, std::vector<std::string>* names) {
  // A null buffer asks for the size alone. The "l" form reads the attributes of a symbolic link
  // itself, not of its target.
  ssize_t size = llistxattr(hostPath.c_str(), nullptr, 0);
  if (size < 0) return Win32ErrorFromErrno(errno);
  std::string list(size_t(size), '\0');
  size = llistxattr(hostPath.c_str(), &list[0], list.size());
  if (size < 0) return Win32ErrorFromErrno(errno);
  // The list may have shrunk since the size was asked; without the cut the leftover zeros would be
  // taken for names.
  list.resize(size_t(size));
  // Names stand one after another, each ended by a zero byte. For "user.a\0security.x\0" the first
  // end is 6, "a" is kept, and the scan goes on at 7, where the other name fails the prefix test.
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    const std::string attribute = list.substr(at, end - at);
    if (attribute.compare(0, sizeof kStreamPrefix - 1, kStreamPrefix) == 0)
      names->push_back(attribute.substr(sizeof kStreamPrefix - 1));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return ERROR_SUCCESS;
}

uint32_t ReadImageStream(const std::string& hostPath, const std::string& name, std::string* data) {
  const std::string attribute = kStreamPrefix + name;
  for (;;) {
    ssize_t size = lgetxattr(hostPath.c_str(), attribute.c_str(), nullptr, 0);
    // A missing attribute means a missing stream, so ENODATA gets its own code ahead of the
    // general translation.
    if (size < 0) return errno == ENODATA ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    data->assign(size_t(size), '\0');
    size = lgetxattr(hostPath.c_str(), attribute.c_str(), &(*data)[0], data->size());
    if (size >= 0) {
      data->resize(size_t(size));
      return ERROR_SUCCESS;
    }
    if (errno != ERANGE) return Win32ErrorFromErrno(errno);  // grew meanwhile: again
  }
}

// Holds the whole value because an attribute is set in one call. Nothing reaches the file before
// Commit, so dropping the writer needs no cleanup.
class ImageStreamWriter : public NamedStreamWriter {
 public:
  ImageStreamWriter(std::string hostPath, std::string name, uint64_t size)
      : hostPath_(std::move(hostPath)), attribute_(kStreamPrefix + name) {
    // OpenNamedStream has already refused sizes above kMaxAttributeValue, which bounds this
    // reservation.
    data_.reserve(size_t(size));
  }
  uint32_t Append(const uint8_t* data, uint32_t length) override {
    // The size given at opening is just a hint; the limit is checked again on the bytes that
    // really arrive. A refused piece is not added in part.
    if (data_.size() + length > kMaxAttributeValue) return ERROR_FILE_TOO_LARGE;
    data_.append(reinterpret_cast<const char*>(data), length);
    return ERROR_SUCCESS;
  }
  uint32_t Commit() override {
    // Flags of 0 create the attribute or replace an existing one.
    if (lsetxattr(hostPath_.c_str(), attribute_.c_str(), data_.data(), data_.size(), 0) != 0)
      return errno == E2BIG ? ERROR_FILE_TOO_LARGE : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }

 private:
  std::string hostPath_;
  std::string attribute_;
  std::string data_;
};

// --- Folder drive: the store of our own ------------------------------------

// What tells this file from an earlier one with the same inode.
std::string IdentityOf(const std::string& hostPath) {
  struct statx sx;
  std::ostringstream text;
  // Not every file system records a birth time, and statx can succeed without it; the returned
  // mask tells whether the field was filled.
  if (statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME))
    text << "birth " << sx.stx_btime.tv_sec << "." << sx.stx_btime.tv_nsec;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW makes it
  // fail on a symbolic link. When the open or the ioctl fails, the generation is left out of the
  // text.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) text << " generation " << generation;
    close(fd);
  }
  return text.str();
}

// Works out the path and creates nothing. For device 0x801 and inode 0x1234 the key is "801-1234",
// and inside a btrfs volume "1234". lstat gives a symbolic link a folder of its own, apart from
// its target's.
uint32_t StoreFolder(const std::string& hostPath, std::string* folder) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  char key[64];
  // Inside a btrfs volume the store is the volume's own, keyed by inode, so
  // that its snapshots hold the streams as they were.
  std::string volumeRoot;
  if (BtrfsStreamRootOf(hostPath, &volumeRoot)) {
    std::snprintf(key, sizeof key, "%llx", static_cast<unsigned long long>(st.st_ino));
    *folder = volumeRoot + "/" + kVolumeStreamFolder + "/" + key;
    return ERROR_SUCCESS;
  }
  std::snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  *folder = MachineRoot() + "/streams/" + key;
  return ERROR_SUCCESS;
}

// The entry's store folder when it belongs to this very file; a folder left
// by a deleted file of the same inode is removed.
uint32_t CurrentStoreFolder(const std::string& hostPath, std::string* folder, bool* present) {
  uint32_t error = StoreFolder(hostPath, folder);
  if (error) return error;
  std::ifstream in(*folder + "/" + kIdentityFile);
  std::string stamp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *present = in.is_open() && stamp == IdentityOf(hostPath);
  // This also discards a folder whose identity file is missing, such as one left half made by
  // OpenStoreWriter. If no folder exists, the removal does nothing.
  if (!*present) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }
  return ERROR_SUCCESS;
}

// Two digits per byte, so a slash, a dot or any other byte in a stream name cannot alter the path:
// "a:" becomes "613a".
std::string HexName(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : name) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The reverse of HexName: "613a" is read as 0x61 and 0x3a and gives "a:". An odd length cannot
// come from HexName and is refused.
bool NameOfHex(const std::string& hex, std::string* name) {
  if (hex.empty() || hex.size() % 2) return false;
  name->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
    *name += char(value);
  }
  return true;
}

uint32_t ListStoreStreams(const std::string& hostPath, std::vector<std::string>* names) {
  std::string folder;
  bool present = false;
  uint32_t error = CurrentStoreFolder(hostPath, &folder, &present);
  // An entry without a store folder is no failure: error is then zero, and the list stays empty.
  if (error || !present) return error;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name;
    // The extension test leaves out ".part" files of unfinished writers, and the hex test leaves
    // out the identity file.
    if (entry.path().extension().empty() && NameOfHex(entry.path().filename().string(), &name))
      names->push_back(name);
  }
  return ERROR_SUCCESS;
}

// On success the descriptor belongs to the caller, who must close it.
uint32_t OpenStoreStream(const std::string& hostPath, const std::string& name, int* fd) {
  std::string folder;
  bool present = false;
  uint32_t error = CurrentStoreFolder(hostPath, &folder, &present);
  if (error) return error;
  if (!present) return ERROR_FILE_NOT_FOUND;
  *fd = open((folder + "/" + HexName(name)).c_str(), O_RDONLY | O_CLOEXEC);
  if (*fd >= 0) return ERROR_SUCCESS;
  return errno == ENOENT ? uint32_t(ERROR_FILE_NOT_FOUND) : Win32ErrorFromErrno(errno);
}

uint32_t ReadStoreStream(const std::string& hostPath, const std::string& name, std::string* data) {
  int fd = -1;
  const uint32_t error = OpenStoreStream(hostPath, name, &fd);
  if (error) return error;
  data->clear();
  char buffer[65536];
  ssize_t n;
  // Goes on after data and after an interrupting signal; it ends at 0, the end of the file, or at
  // a real error, which leaves n negative.
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) data->append(buffer, size_t(n));
  // Saved before close, which may overwrite errno.
  const int failure = n < 0 ? errno : 0;
  close(fd);
  return failure ? Win32ErrorFromErrno(failure) : ERROR_SUCCESS;
}

// Writes beside the stream's file and renames over it at Commit.
class StoreStreamWriter : public NamedStreamWriter {
 public:
  StoreStreamWriter(std::string folder, const std::string& name)
      : folder_(std::move(folder)), path_(folder_ + "/" + HexName(name)), part_(path_ + ".part") {}
  // Removes the part file unless Commit went through to its end, so a failed sync or rename leaves
  // the old stream and no debris.
  ~StoreStreamWriter() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(part_.c_str());
  }
  uint32_t Open() {
    // O_TRUNC empties a part file left by an interrupted run. The part name is fixed per stream,
    // so a stream may have one writer at a time.
    fd_ = open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
  }
  uint32_t Append(const uint8_t* data, uint32_t length) override {
    // write may take less than asked: of 100 bytes it may accept 60, and the next round offers the
    // remaining 40.
    while (length > 0) {
      const ssize_t n = write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Win32ErrorFromErrno(errno);
      data += n;
      length -= uint32_t(n);
    }
    return ERROR_SUCCESS;
  }
  uint32_t Commit() override {
    // The data must be on disk before the rename, or a crash could leave the stream's name on
    // incomplete contents.
    if (fsync(fd_) != 0) return Win32ErrorFromErrno(errno);
    close(fd_);
    // Keeps the destructor from closing a descriptor number that may by then belong to another
    // file.
    fd_ = -1;
    if (rename(part_.c_str(), path_.c_str()) != 0) return Win32ErrorFromErrno(errno);
    committed_ = true;
    return ERROR_SUCCESS;
  }

 private:
  // The constructor builds path_ from folder_ and part_ from path_, so these three must stay
  // declared in this order.
  std::string folder_;
  std::string path_;
  std::string part_;
  int fd_ = -1;
  bool committed_ = false;
};

uint32_t OpenStoreWriter(const std::string& hostPath, const std::string& name,
                         std::unique_ptr<NamedStreamWriter>* writer) {
  std::string folder;
  bool present = false;
  uint32_t error = CurrentStoreFolder(hostPath, &folder, &present);
  if (error) return error;
  if (!present) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Win32ErrorFromErrno(ec.value());
    // The stamp must be in place before a stream is written: without it the next
    // CurrentStoreFolder would take the folder for a stale one and remove it.
    std::ofstream stamp(folder + "/" + kIdentityFile, std::ios::trunc);
    stamp << IdentityOf(hostPath);
    if (!stamp.flush()) return ERROR_WRITE_FAULT;
  }
  // Handed to the caller only after Open succeeds; on failure it is destroyed here.
  auto store = std::make_unique<StoreStreamWriter>(folder, name);
  error = store->Open();
  if (error) return error;
  *writer = std::move(store);
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t ListNamedStreams(const std::string& hostPath, std::vector<std::string>* names) {
  names->clear();
  const uint32_t error = IsOnNtfsImage(hostPath) ? ListImageStreams(hostPath, names)
                                                 : ListStoreStreams(hostPath, names);
  // Neither attribute lists nor directory iteration have a fixed order.
  std::sort(names->begin(), names->end());
  return error;
}

uint32_t ReadNamedStream(const std::string& hostPath, const std::string& name, std::string* data) {
  return IsOnNtfsImage(hostPath) ? ReadImageStream(hostPath, name, data)
                                 : ReadStoreStream(hostPath, name, data);
}

uint32_t OpenNamedStreamData(const std::string& hostPath, const std::string& name, int* fd,
                             std::string* data) {
  *fd = -1;
  return IsOnNtfsImage(hostPath) ? ReadImageStream(hostPath, name, data)
                                 : OpenStoreStream(hostPath, name, fd);
}

uint32_t OpenNamedStream(const std::string& hostPath, const std::string& name, uint64_t size,
                         std::unique_ptr<NamedStreamWriter>* writer) {
  // Names end up in C strings, where an embedded zero would cut them short and so address a
  // different stream.
  if (name.empty() || name.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  if (!IsOnNtfsImage(hostPath)) return OpenStoreWriter(hostPath, name, writer);
  // Refused before any bytes are sent; the folder store above has no such limit and does not look
  // at size.
  if (size > kMaxAttributeValue) return ERROR_FILE_TOO_LARGE;
  // Linux takes attribute names of at most 255 bytes.
  if (sizeof kStreamPrefix - 1 + name.size() > 255) return ERROR_INVALID_NAME;
  *writer = std::make_unique<ImageStreamWriter>(hostPath, name, size);
  return ERROR_SUCCESS;
}

}  // namespace platform
