/*
 * Carries an encrypted file or folder out as one byte blob and back in through the caller's
 * callbacks. OpenRawEncrypted fixes the direction, checks the entry and registers a RawContext in
 * a locked table; one export or import may use it, and CloseRawEncrypted frees it. Export queues
 * format, file data, named streams, facts, mode and end marker in a StreamSequence and hands it
 * out in chunks. Import feeds chunks to a StreamParser, whose RawImportSink builds the entry and
 * insists on the format stream first and the end stream last.
 */
#include "platform/raw_encrypted.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/backup_layout.h"
#include "platform/backup_streams.h"
#include "platform/entry_place.h"
#include "platform/entry_stream_plan.h"
#include "platform/entry_stream_sink.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/ntfs_image.h"
#include "platform/stream_parser.h"
#include "platform/stream_sequence.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// Stream ids of the blob beside the backup layout's own.
enum : uint32_t {
  kRawFormat = 0x4B540001,  // first, empty
  kRawMode = 0x4B540002,    // the host mode bits, 4 bytes
  kRawFact = 0x4B540003,    // one stored fact: its attribute name, its value
  kRawEnd = 0x4B540004,     // last, empty
};
// Export picks attributes by this prefix and import refuses a fact without it. Comparisons use
// sizeof minus one to leave out the terminator.
const char kFactPrefix[] = "user.kt.";
const uint32_t kChunk = 65536;

// State of one handle from open to close. It owns fd, so an open that fails halfway also closes
// the descriptor.
struct RawContext {
  ~RawContext() {
    if (fd >= 0) close(fd);
  }
  bool import = false;
  bool directory = false;
  // Set when an export or import begins and never cleared: after a failed run too, the caller must
  // open again.
  bool used = false;
  std::string hostPath;
  int fd = -1;       // the export's entry, or the folder an import makes its entry in
  std::string name;  // the import's entry in that folder
};

struct RawTable {
  std::mutex lock;
  // Contexts handed out and not yet closed; a caller's pointer is looked up here before it is
  // dereferenced.
  std::set<RawContext*> live;
};

RawTable& Table() {
  static RawTable* table = new RawTable;  // outlives static destructors
  return *table;
}

// Compares the address alone, so a null, closed or foreign pointer gives null without being read.
RawContext* Find(void* context) {
  RawTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.live.find(static_cast<RawContext*>(context));
  return it == table.live.end() ? nullptr : *it;
}

std::vector<std::string> FactNames(const std::string& hostPath) {
  std::vector<std::string> names;
  ssize_t size = llistxattr(hostPath.c_str(), nullptr, 0);
  if (size <= 0) return names;
  std::string list(size_t(size), '\0');
  // The list can shrink between the two calls, so it is cut below to the size this one returns.
  size = llistxattr(hostPath.c_str(), &list[0], list.size());
  if (size < 0) return names;
  list.resize(size_t(size));
  // Names lie end to end, each closed by a zero byte: "user.a", zero, "user.kt.b", zero is cut
  // into two names, and only the second passes the prefix test.
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(at, end - at);
    if (name.compare(0, sizeof kFactPrefix - 1, kFactPrefix) == 0) names.push_back(name);
    at = end + 1;
  }
  return names;
}

uint32_t PlanFacts(const std::string& hostPath, const struct stat& st, StreamSequence* streams) {
  std::string value(kMaxAttributeValue, '\0');
  for (const std::string& name : FactNames(hostPath)) {
    const ssize_t n = lgetxattr(hostPath.c_str(), name.c_str(), &value[0], value.size());
    // The attribute was removed after the listing, so it is left out and the export goes on.
    if (n < 0 && errno == ENODATA) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    streams->Add(StreamHeaderBytes(kRawFact, 0, uint64_t(n), Utf8ToUtf16Text(name)),
                 value.substr(0, size_t(n)));
  }
  // Last: a read-only mode would refuse the facts.
  std::string mode(4, '\0');
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640 is
  // stored as 0640.
  Put32(reinterpret_cast<uint8_t*>(&mode[0]), uint32_t(st.st_mode & 07777));
  streams->Add(StreamHeaderBytes(kRawMode, 0, 4, u""), mode);
  return ERROR_SUCCESS;
}

// The blob's streams into the entry being built.
class RawImportSink : public StreamSink {
 public:
  // Both arguments must name the same entry: the data streams are given to entry_, while facts and
  // mode are applied through the path.
  RawImportSink(int fd, const std::string& hostPath)
      : hostPath_(hostPath), entry_(fd, hostPath, false) {}
  bool Complete() const { return ended_; }

  uint32_t Begin(const StreamHeader& header, const std::u16string& name) override {
    if (ended_ || (!started_ && header.id != kRawFormat)) return ERROR_INVALID_DATA;
    // Kept for Data and End, which are not told which stream they serve.
    id_ = header.id;
    value_.clear();
    switch (header.id) {
      case kRawFormat:
        if (started_) return ERROR_INVALID_DATA;
        started_ = true;
        return ERROR_SUCCESS;
      case kRawEnd:
        ended_ = true;
        return ERROR_SUCCESS;
      case kRawMode:
        // The size is settled here because End reads four bytes from value_.
        return header.size == 4 ? uint32_t(ERROR_SUCCESS) : uint32_t(ERROR_INVALID_DATA);
      case kRawFact:
        // The size limit bounds what Data gathers in value_, and the name is converted and checked
        // now so that End can use fact_ as it is.
        if (header.size > kMaxAttributeValue ||
            !Utf16ToUtf8Text(name.data(), name.size(), &fact_) ||
            fact_.compare(0, sizeof kFactPrefix - 1, kFactPrefix) != 0)
          return ERROR_INVALID_DATA;
        return ERROR_SUCCESS;
      case BACKUP_DATA:
      case BACKUP_ALTERNATE_DATA:
        return entry_.Begin(header, name);
      default:
        return ERROR_INVALID_DATA;
    }
  }
  uint32_t Data(const uint8_t* data, uint32_t length) override {
    if (id_ == BACKUP_DATA || id_ == BACKUP_ALTERNATE_DATA) return entry_.Data(data, length);
    // A fact or mode may arrive in several pieces when a chunk boundary cuts it, so it is gathered
    // here and applied in End.
    value_.append(reinterpret_cast<const char*>(data), length);
    return ERROR_SUCCESS;
  }
  uint32_t End() override {
    switch (id_) {
      case BACKUP_DATA:
      case BACKUP_ALTERNATE_DATA:
        return entry_.End();
      case kRawMode:
        return chmod(hostPath_.c_str(),
                     mode_t(Get32(reinterpret_cast<const uint8_t*>(value_.data())) & 07777)) == 0
                   ? ERROR_SUCCESS
                   : Win32ErrorFromErrno(errno);
      case kRawFact:
        return lsetxattr(hostPath_.c_str(), fact_.c_str(), value_.data(), value_.size(), 0) == 0
                   ? ERROR_SUCCESS
                   : Win32ErrorFromErrno(errno);
      default:
        return ERROR_SUCCESS;
    }
  }

 private:
  std::string hostPath_;
  EntryStreamSink entry_;
  uint32_t id_ = 0;
  bool started_ = false;
  bool ended_ = false;
  std::string fact_;
  std::string value_;
};

// Feeds the importer's bytes into the entry at hostPath (open as fd).
uint32_t Rebuild(EncryptedImport importer, void* callbackContext, int fd,
                 const std::string& hostPath) {
  RawImportSink sink(fd, hostPath);
  StreamParser parser(&sink);
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    // Goes in as the room offered and comes back as the bytes delivered; zero ends the blob.
    uint32_t length = kChunk;
    const uint32_t result = importer(chunk.data(), callbackContext, &length);
    // The callback's own error goes back to the caller unchanged.
    if (result) return result;
    if (length == 0) break;
    // A larger count would make the parser read beyond chunk.
    if (length > kChunk) return ERROR_INVALID_PARAMETER;
    uint32_t consumed = 0;
    const uint32_t error = parser.Feed(chunk.data(), length, &consumed);
    if (error) return error;
  }
  // A blob cut short between two streams lacks the end stream, and one cut inside a stream leaves
  // the parser within it, so both tests are needed.
  return sink.Complete() && parser.BetweenStreams() ? uint32_t(ERROR_SUCCESS)
                                                    : uint32_t(ERROR_INVALID_DATA);
}

// Rebuilt aside under a fresh name and renamed over the entry once whole.
uint32_t ImportFile(EncryptedImport importer, void* callbackContext, const RawContext& raw) {
  const std::string folderHost = raw.hostPath.substr(0, raw.hostPath.find_last_of('/'));
  std::string part;
  int fd = -1;
  // O_EXCL refuses a name already taken, and only that case is retried with a new number, at most
  // 100 times. Other errors end the loop at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    part = raw.name + ".kt-import-" + std::to_string(uint32_t(random()));
    fd = openat(raw.fd, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Win32ErrorFromErrno(errno);
  uint32_t error = Rebuild(importer, callbackContext, fd, folderHost + "/" + part);
  // Flushed before the rename, so the final name is not given to content that failed to reach the
  // disk.
  if (!error && fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
  close(fd);
  if (!error && renameat(raw.fd, part.c_str(), raw.fd, raw.name.c_str()) != 0)
    error = Win32ErrorFromErrno(errno);
  // Only the side file is removed; an existing entry keeps its old content, because the rename did
  // not happen.
  if (error) unlinkat(raw.fd, part.c_str(), 0);
  return error;
}

uint32_t ImportDirectory(EncryptedImport importer, void* callbackContext, const RawContext& raw) {
  // A folder is filled in place: one that exists is kept and receives the streams, with no side
  // copy and no rename.
  if (mkdirat(raw.fd, raw.name.c_str(), 0755) != 0 && errno != EEXIST)
    return Win32ErrorFromErrno(errno);
  // Fails when the existing name turns out to be a link or a file.
  const int fd = openat(raw.fd, raw.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  const uint32_t error = Rebuild(importer, callbackContext, fd, raw.hostPath);
  close(fd);
  return error;
}

// The import's folder is found without following a link inside the drive
// and kept open, so the entry made later lands in it.
uint32_t OpenForImport(const std::string& windowsPath, uint32_t flags, RawContext* raw) {
  raw->import = true;
  raw->directory = (flags & CREATE_FOR_DIR) != 0;
  EntryPlace place;
  const uint32_t error = FindEntryPlace(windowsPath, EntryUse::Create, &place);
  if (error) return error;
  if (IsOnNtfsImage(place.host)) return ERROR_NOT_SUPPORTED;
  raw->hostPath = place.host;
  raw->name = place.name;
  // The context takes over the open folder, and place is left with the -1 that raw->fd held.
  std::swap(raw->fd, place.folder);
  if (place.exists) {
    // An import never turns a file into a folder or the reverse; the existing type must agree with
    // CREATE_FOR_DIR.
    if (S_ISDIR(place.st.st_mode) != raw->directory) return ERROR_ACCESS_DENIED;
    uint32_t attributes = 0;
    if (!raw->directory && !(flags & OVERWRITE_HIDDEN) &&
        HostAttributes(place.host, &attributes) == ERROR_SUCCESS &&
        (attributes & FILE_ATTRIBUTE_HIDDEN))
      return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

uint32_t OpenForExport(const std::string& hostPath, RawContext* raw) {
  struct stat st;
  // lstat judges a link itself, so it is refused as neither file nor folder. O_NOFOLLOW below
  // keeps to that if the entry is swapped in between.
  if (lstat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  uint32_t attributes = 0;
  const uint32_t error = HostAttributes(hostPath, &attributes);
  if (error) return error;
  if (!(attributes & FILE_ATTRIBUTE_ENCRYPTED)) return ERROR_FILE_NOT_ENCRYPTED;
  raw->directory = S_ISDIR(st.st_mode);
  raw->fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return raw->fd < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}

}  // namespace

uint32_t OpenRawEncrypted(const std::string& windowsPath, uint32_t flags, void** context) {
  if (!context) return ERROR_INVALID_PARAMETER;
  *context = nullptr;
  // Owned here until release, so each early return frees the context and its descriptor.
  auto raw = std::make_unique<RawContext>();
  uint32_t error = ERROR_SUCCESS;
  if (flags & CREATE_FOR_IMPORT) {
    error = OpenForImport(windowsPath, flags, raw.get());
  } else {
    std::string hostPath;
    error = ToHostPath(windowsPath, &hostPath);
    if (error) return error;
    while (hostPath.size() > 1 && hostPath.back() == '/') hostPath.pop_back();
    if (IsOnNtfsImage(hostPath)) return ERROR_NOT_SUPPORTED;
    raw->hostPath = hostPath;
    error = OpenForExport(hostPath, raw.get());
  }
  if (error) return error;
  RawTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // Inserted before release, so that if the insertion throws, the context is still freed.
  table.live.insert(raw.get());
  *context = raw.release();
  return ERROR_SUCCESS;
}

uint32_t ExportRawEncrypted(EncryptedExport exporter, void* callbackContext, void* context) {
  RawContext* raw = Find(context);
  if (!raw || raw->import || raw->used) return ERROR_INVALID_PARAMETER;
  raw->used = true;
  struct stat st;
  // One snapshot supplies the size in the data header, the range to read and the mode stored
  // later, so the three agree.
  if (fstat(raw->fd, &st) != 0) return Win32ErrorFromErrno(errno);
  StreamSequence blob;
  blob.Add(StreamHeaderBytes(kRawFormat, 0, 0, u""), "");
  if (!raw->directory)
    blob.Add(StreamHeaderBytes(BACKUP_DATA, 0, uint64_t(st.st_size), u""), "", raw->fd, 0,
             uint64_t(st.st_size));
  uint32_t error = PlanNamedStreams(raw->hostPath, &blob);
  if (!error) error = PlanFacts(raw->hostPath, st, &blob);
  if (error) return error;
  blob.Add(StreamHeaderBytes(kRawEnd, 0, 0, u""), "");
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    uint32_t n = 0;
    error = blob.Read(chunk.data(), kChunk, &n);
    if (error) return error;
    if (n == 0) break;
    const uint32_t result = exporter(chunk.data(), callbackContext, n);
    if (result) return result;
  }
  // A final call with length 0 tells the exporter that the blob is complete, and its result
  // becomes that of the export.
  return exporter(chunk.data(), callbackContext, 0);
}

uint32_t ImportRawEncrypted(EncryptedImport importer, void* callbackContext, void* context) {
  RawContext* raw = Find(context);
  if (!raw || !raw->import || raw->used) return ERROR_INVALID_PARAMETER;
  raw->used = true;
  return raw->directory ? ImportDirectory(importer, callbackContext, *raw)
                        : ImportFile(importer, callbackContext, *raw);
}

void CloseRawEncrypted(void* context) {
  RawContext* raw = static_cast<RawContext*>(context);
  {
    RawTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Only the call that takes the pointer out of the table deletes it, so a second close or an
    // unknown pointer does nothing.
    if (table.live.erase(raw) == 0) return;
  }
  delete raw;
}

uint32_t LiveRawEncrypted() {
  RawTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return uint32_t(table.live.size());
}

}  // namespace platform
