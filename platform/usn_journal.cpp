/*
 * Keeps an NTFS-style change journal for a volume by comparing walks of its folders. A control
 * enters at JournalControl and, under g_lock, goes to the live volume or to a snapshot's frozen
 * state; Load fetches the state, CatchUp walks the folder, RecordDifferences turns the differences
 * from the stored listing into records, and these are appended before Trim and Save run.
 * CatchUpJournalAtSnapshot does the same at a snapshot and freezes a copy of the state. When files
 * and state cannot be trusted to agree, Renew starts over under a new id. OpenFileByJournalId uses
 * the stored listing to turn a file id into a path.
 */
#include "platform/usn_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/btrfs_volume.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/named_streams.h"
#include "platform/native_files.h"
#include "platform/volume_information.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// A private control by which a journal's device names its volume and
// snapshot, so that an open by file id finds the listing to go through.
constexpr uint32_t kJournalIdentityControl = 0x7FFF0F01;
// The guid fills bytes 0 to 37 and the number bytes 40 to 43; the two bytes between are left
// unwritten.
constexpr uint32_t kIdentitySize = 44;  // "{guid}" (38) and the snapshot number

constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;
constexpr uint64_t kDefaultMaximumSize = 32ull << 20, kDefaultDelta = 4ull << 20;

// One name of a file: the inode of the folder that holds it and the name there. A file with
// several hard links has several of these.
struct Link {
  uint64_t parent;
  std::string name;
  bool operator==(const Link& other) const { return parent == other.parent && name == other.name; }
};

// What is remembered of one inode between walks. links is not empty in a listing: the walk adds a
// name before it stores an entry and ParseEntry refuses an entry without one, so links[0] can be
// used unchecked. The walk sorts several links, which makes links[0] the same primary name from
// one walk to the next while the names stay the same.
struct Entry {
  bool dir = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t mtime = 0, ctime = 0, btime = 0;  // host nanoseconds
  uint32_t mode = 0, uid = 0, gid = 0;
  std::vector<Link> links;
  std::vector<std::pair<std::string, uint64_t>> streams;
};

// Entries are keyed by inode. The walked folder itself gets no entry from the walk; its inode is
// kept in root, which is where a climb through the parents ends.
struct Listing {
  uint64_t root = 0;
  std::unordered_map<uint64_t, Entry> entries;
  std::vector<uint64_t> order;  // parents before children
};

// The numeric values are written to the state file and ParseState refuses those above 2, so a
// reordering would change the meaning of stored files.
enum class Status { Active, Deleting, Absent };

// A USN is a byte position in the endless stream of records, and the records file holds the
// stretch from first to next. With first 4096 and next 4256 the file has 160 bytes, and USN 4200
// lies at offset 104. lastId outlives a deleted journal so that a later one gets a larger id.
struct JournalState {
  Status status = Status::Absent;
  uint64_t id = 0, lastId = 0;
  int64_t first = 0, next = 0;
  uint64_t maximum = kDefaultMaximumSize, delta = kDefaultDelta;
  uint16_t minVersion = 2, maxVersion = 2;
  bool listingValid = false;
  // Shared between copies of a state: a look at the journal copies no
  // listing.
  std::shared_ptr<const Listing> listing = std::make_shared<Listing>();
};

std::mutex g_lock;  // every journal of the process: one catch-up or read at a time
// Read by the walk and set by SetJournalWalkRefusal, in both cases under g_lock.
std::function<bool(const std::string&)> g_refusal;

// Parsed states by file, kept while the file is unchanged, so that opens
// by id read no listing.
struct CachedState {
  struct stat facts;
  std::shared_ptr<const JournalState> state;
};
// Guarded by g_lock like the state files themselves; the functions that touch it expect the lock
// to be held.
std::map<std::string, CachedState> g_cache;

std::string Folder(const MachineVolume& volume) {
  return MachineRoot() + "/journal/" + volume.guid;
}
std::string SnapshotStatePath(const MachineVolume& volume, uint32_t snapshot) {
  return Folder(volume) + "/snapshot-" + std::to_string(snapshot);
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

int64_t Nanoseconds(const struct statx_timestamp& t) {
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t FileTimeNow() { return int64_t(CalendarTimeMs()) * 10000 + kUnixEpochFileTime; }

// Inode, size and modification time to the nanosecond stand for the content. WriteStateFile puts a
// new file in place by rename, so a save normally shows in the inode as well.
bool SameFacts(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// --- the state file ---------------------------------------------------------

void WriteListing(std::ostream& out, const Listing& listing) {
  out << "root=" << listing.root << "\nlisting\n";
  for (uint64_t id : listing.order) {
    const Entry& e = listing.entries.at(id);
    out << id << '\t' << (e.dir ? 'd' : 'f') << '\t' << e.attributes << '\t' << e.size << '\t'
        << e.mtime << '\t' << e.ctime << '\t' << e.btime << '\t' << e.mode << '\t' << e.uid << '\t'
        << e.gid << '\t' << e.links.size();
    for (const Link& link : e.links) out << '\t' << link.parent << '\t' << link.name;
    out << '\t' << e.streams.size();
    for (const auto& stream : e.streams) out << '\t' << stream.first << '\t' << stream.second;
    out << '\n';
  }
}

// Writes a neighbouring file and renames it over the old one, so that a reader finds either the
// old state or the new one. A failed write returns before the rename and leaves the old state in
// place.
bool WriteStateFile(const std::string& path, const JournalState& s) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "status=" << int(s.status) << "\nid=" << s.id << "\nlastId=" << s.lastId
        << "\nfirst=" << s.first << "\nnext=" << s.next << "\nmaximum=" << s.maximum
        << "\ndelta=" << s.delta << "\nversions=" << s.minVersion << ' ' << s.maxVersion
        << "\nlistingValid=" << (s.listingValid ? 1 : 0) << '\n';
    if (s.listingValid) WriteListing(out, *s.listing);
    // The closing line proves to ParseState that nothing was cut off.
    out << "end\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Splits a listing line at tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    // At the last field tab is npos, so the count is huge and substr clips it to the rest of the
    // line. An empty line gives one empty field.
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

bool Number(const std::string& text, uint64_t* value) {
  // Without this check an empty text would pass as 0, because strtoull stops at the terminator at
  // once. A text such as "12x" fails below, since the parse ends at the x.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 10);
  return *end == 0;
}
bool Signed(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return *end == 0;
}

// Reads back one line of WriteListing and adds it to the listing, which stays unchanged on false.
// A file with one name and no stream has 11 + 2 + 1 = 14 fields: at starts at 11, moves to 13 past
// the link, and the stream count there must account for the exact number of fields.
bool ParseEntry(const std::string& line, Listing* listing) {
  const std::vector<std::string> f = Fields(line);
  uint64_t id = 0, attributes = 0, size = 0, mode = 0, uid = 0, gid = 0, links = 0, streams = 0;
  Entry e;
  // Twelve fields are the fixed eleven and a stream count. links is held against the field count
  // before it is doubled, so a huge number in the file cannot overflow the product.
  if (f.size() < 12 || !Number(f[0], &id) || (f[1] != "d" && f[1] != "f") ||
      !Number(f[2], &attributes) || !Number(f[3], &size) || !Signed(f[4], &e.mtime) ||
      !Signed(f[5], &e.ctime) || !Signed(f[6], &e.btime) || !Number(f[7], &mode) ||
      !Number(f[8], &uid) || !Number(f[9], &gid) || !Number(f[10], &links) || links > f.size() ||
      f.size() < 12 + 2 * links)
    return false;
  size_t at = 11;
  for (uint64_t i = 0; i < links; ++i, at += 2) {
    Link link{0, f[at + 1]};
    // A name is one folder entry: it never leads elsewhere.
    if (!Number(f[at], &link.parent) || link.name.empty() || link.name == "." ||
        link.name == ".." || link.name.find('/') != std::string::npos)
      return false;
    e.links.push_back(link);
  }
  if (!Number(f[at], &streams) || streams > f.size() || f.size() != at + 1 + 2 * streams)
    return false;
  for (uint64_t i = 0, s = at + 1; i < streams; ++i, s += 2) {
    uint64_t length = 0;
    if (!Number(f[s + 1], &length)) return false;
    e.streams.emplace_back(f[s], length);
  }
  e.dir = f[1] == "d";
  e.attributes = uint32_t(attributes);
  e.size = size;
  e.mode = uint32_t(mode);
  e.uid = uint32_t(uid);
  e.gid = uint32_t(gid);
  // An entry without a name would break the users of links[0], and an id met twice means that the
  // file is garbled.
  if (e.links.empty() || !listing->entries.emplace(id, std::move(e)).second) return false;
  listing->order.push_back(id);
  return true;
}

// False for a file that is not a whole state (cut short, garbled).
bool ParseState(std::istream& in, JournalState* s) {
  std::map<std::string, std::string> keys;
  std::string line;
  bool listing = false, ended = false;
  auto parsed = std::make_shared<Listing>();
  // Lines are key=value up to "listing" and entries after it. A missing key reads as empty text
  // below, which Number refuses, so the keys checked there are required.
  while (std::getline(in, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    if (listing) {
      if (!ParseEntry(line, parsed.get())) return false;
      continue;
    }
    if (line == "listing") {
      listing = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  uint64_t status = 0, valid = 0, first = 0, next = 0;
  unsigned minVersion = 0, maxVersion = 0;
  // *s may already be partly filled when this refuses; ReadStateFile then drops it.
  if (!ended || !Number(keys["status"], &status) || status > 2 || !Number(keys["id"], &s->id) ||
      !Number(keys["lastId"], &s->lastId) || !Number(keys["first"], &first) ||
      !Number(keys["next"], &next) || first > next || !Number(keys["maximum"], &s->maximum) ||
      !Number(keys["delta"], &s->delta) || !Number(keys["listingValid"], &valid) ||
      std::sscanf(keys["versions"].c_str(), "%u %u", &minVersion, &maxVersion) != 2)
    return false;
  // root is asked for just when the listing counts, because WriteStateFile leaves out both for a
  // state without a listing.
  if (valid && (!listing || !Number(keys["root"], &parsed->root))) return false;
  s->listing = parsed;
  s->status = Status(status);
  s->first = int64_t(first);
  s->next = int64_t(next);
  s->minVersion = uint16_t(minVersion);
  s->maxVersion = uint16_t(maxVersion);
  s->listingValid = valid != 0;
  return true;
}

// The parsed state of a file, from the cache while the file is unchanged;
// null when the file is missing or not a whole state.
std::shared_ptr<const JournalState> ReadStateFile(const std::string& path, bool* missing) {
  struct stat facts;
  *missing = stat(path.c_str(), &facts) != 0;
  if (*missing) return nullptr;
  auto cached = g_cache.find(path);
  if (cached != g_cache.end() && SameFacts(cached->second.facts, facts))
    return cached->second.state;
  std::ifstream in(path);
  auto state = std::make_shared<JournalState>();
  if (!in || !ParseState(in, state.get())) return nullptr;
  g_cache[path] = CachedState{facts, state};
  return state;
}

uint64_t RecordsSize(const MachineVolume& volume) {
  struct stat facts;
  return stat(JournalRecordsPath(volume).c_str(), &facts) == 0 ? uint64_t(facts.st_size) : 0;
}

// The host root is no drive of the machine's own, and only NTFS and ReFS
// keep change journals.
bool KeepsJournal(const MachineVolume& volume) {
  if (volume.dir == "/") return false;
  // A volume without an fs setting counts as NTFS, and so does one with an NTFS image whatever its
  // fs setting says.
  const auto keys = VolumeSectionKeys(volume);
  const auto fs = keys.find("fs");
  return fs == keys.end() || fs->second.empty() || strcasecmp(fs->second.c_str(), "NTFS") == 0 ||
         strcasecmp(fs->second.c_str(), "ReFS") == 0 || !volume.ntfsImage.empty();
}

bool JournalOff(const MachineVolume& volume) {
  const auto keys = VolumeSectionKeys(volume);
  const auto found = keys.find("journal");
  return found != keys.end() && strcasecmp(found->second.c_str(), "no") == 0;
}

uint16_t NewestRecordVersion() {
  const OsVersion v = GetVersion();
  // Version 6.1 gives 2, while 6.2 and 10.0 give 3.
  return v.major > 6 || (v.major == 6 && v.minor >= 2) ? 3 : 2;
}

uint64_t NewJournalId(const JournalState& s) {
  const uint64_t now = uint64_t(FileTimeNow());
  // Ids keep growing even when the clock is set back: with a last id of 500 and a present time of
  // 400 the new id is 501.
  return now > s.lastId ? now : s.lastId + 1;
}

// Forgets the journal's records and gives it a new id: whoever kept the
// old id takes the whole volume again.
void Renew(const MachineVolume& volume, JournalState* s) {
  s->id = s->lastId = NewJournalId(*s);
  s->first = s->next = 0;
  s->status = Status::Active;
  s->listingValid = false;
  s->listing = std::make_shared<Listing>();
  std::ofstream(JournalRecordsPath(volume), std::ios::trunc);
}

// --- the walk ---------------------------------------------------------------

bool WindowsName(const std::string& name) {
  bool ascii = true;
  for (unsigned char c : name) {
    if (c < 32) return false;
    ascii = ascii && c < 0x80;
  }
  return ascii || utf8::is_valid(name.begin(), name.end());
}

// Lists a folder tree into a Listing that the caller owns and keeps alive. It succeeds as a whole
// or not at all: RecordDifferences would take entries missing from a partial listing for deleted
// files.
class Walk {
 public:
  // expected: about how many entries there are, to size the listing once.
  Walk(const std::string& root, Listing* out, size_t expected = 0) : root_(root), out_(out) {
    out_->entries.reserve(expected);
    out_->order.reserve(expected);
    std::string streamRoot;
    // True when the walked folder is itself the root of the streams on a btrfs volume; the stream
    // store directly in it is then left out of the listing.
    btrfs_ = BtrfsStreamRootOf(root, &streamRoot) && streamRoot == root;
  }

  bool Run() {
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx;
    const bool ok = statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0;
    if (ok) {
      device_ = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      out_->root = sx.stx_ino;
    }
    if (!ok) {
      close(fd);
      return false;
    }
    if (!Folder(fd, root_, sx.stx_ino)) return false;  // Folder closes fd
    // A file's names in one order whatever the folders' order.
    for (auto& entry : out_->entries)
      if (entry.second.links.size() > 1)
        std::sort(entry.second.links.begin(), entry.second.links.end(),
                  [](const Link& a, const Link& b) {
                    return a.parent != b.parent ? a.parent < b.parent : a.name < b.name;
                  });
    return true;
  }

 private:
  // Owns fd on each way out: it is closed by hand until fdopendir takes it over, and by closedir
  // after that. The folder is read to its end before its subfolders are entered, so an id stands
  // in order ahead of what lies beneath it. The folder stays open during the descent because the
  // children are opened relative to it, which costs one descriptor per level.
  bool Folder(int fd, const std::string& dir, uint64_t dirId) {
    if (g_refusal && g_refusal(dir)) {
      close(fd);
      return false;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
      close(fd);
      return false;
    }
    std::vector<std::pair<std::string, uint64_t>> folders;
    bool ok = true;
    while (dirent* item = readdir(d)) {
      const std::string name = item->d_name;
      // A folder skipped here is not entered either, so nothing beneath it reaches the journal.
      if (name == "." || name == ".." || !WindowsName(name)) continue;
      if (btrfs_ && dirId == out_->root && name == kVolumeStreamFolder) continue;
      struct statx sx;
      // A symbolic link is described itself, not its target. An entry that vanishes between
      // readdir and this call fails the whole walk.
      if (statx(dirfd(d), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
        ok = false;
        break;
      }
      const uint64_t id = sx.stx_ino;
      auto known = out_->entries.find(id);
      // The inode's facts were stored at its first name, so a hard link adds a name and no second
      // place in order.
      if (known != out_->entries.end()) {  // a further name of a file met before
        known->second.links.push_back(Link{dirId, name});
        continue;
      }
      const std::string path = dir + "/" + name;
      Entry e;
      e.dir = S_ISDIR(sx.stx_mode);
      if (HostAttributes(path, &e.attributes) != ERROR_SUCCESS) {
        ok = false;
        break;
      }
      e.size = e.dir ? 0 : sx.stx_size;
      e.mtime = Nanoseconds(sx.stx_mtime);
      e.ctime = Nanoseconds(sx.stx_ctime);
      // 0 stands for a birth time the host does not report; RecordDifferences leaves such a time
      // out of its comparison.
      e.btime = (sx.stx_mask & STATX_BTIME) ? Nanoseconds(sx.stx_btime) : 0;
      e.mode = sx.stx_mode & 07777;
      e.uid = sx.stx_uid;
      e.gid = sx.stx_gid;
      e.links.push_back(Link{dirId, name});
      if (!S_ISLNK(sx.stx_mode)) ReadStreams(path, &e);
      out_->entries.emplace(id, std::move(e));
      out_->order.push_back(id);
      // Another file system mounted inside is not this volume's.
      if (S_ISDIR(sx.stx_mode) && makedev(sx.stx_dev_major, sx.stx_dev_minor) == device_)
        folders.emplace_back(name, id);
    }
    for (size_t i = 0; ok && i < folders.size(); ++i) {
      // O_NOFOLLOW makes the open fail, and with it the walk, when a folder has been swapped for a
      // link since it was read.
      const int child = openat(dirfd(d), folders[i].first.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = child >= 0 && Folder(child, dir + "/" + folders[i].first, folders[i].second);
    }
    closedir(d);
    return ok;
  }

  // Names and sizes of the entry's named streams (sizes only of those it
  // has, which few entries do).
  static void ReadStreams(const std::string& path, Entry* e) {
    std::vector<std::string> names;
    if (ListNamedStreams(path, &names) != ERROR_SUCCESS) return;
    for (const std::string& name : names) {
      int fd = -1;
      std::string data;
      uint64_t size = 0;
      if (OpenNamedStreamData(path, name, &fd, &data) == ERROR_SUCCESS) {
        struct stat st;
        // The stream comes either as an open file or as bytes in memory; a descriptor below 0
        // means the latter.
        size = fd >= 0 ? (fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0) : data.size();
        if (fd >= 0) close(fd);
      }
      e->streams.emplace_back(name, size);
    }
  }

  std::string root_;
  Listing* out_;
  dev_t device_ = 0;
  bool btrfs_ = false;
};

// --- records ----------------------------------------------------------------

class RecordWriter {
 public:
  RecordWriter(uint16_t version, int64_t firstUsn, int64_t stamp)
      : version_(version), next_(firstUsn), stamp_(stamp) {}

  void Add(uint64_t id, const Link& link, uint32_t reason, uint32_t attributes) {
    std::u16string name;
    utf8::unchecked::utf8to16(link.name.begin(), link.name.end(), std::back_inserter(name));
    const uint32_t fixed = version_ == 3 ? kUsnRecordV3Fixed : kUsnRecordV2Fixed;
    const uint32_t nameBytes = uint32_t(name.size() * 2);
    // Records are padded to a multiple of 8. A V2 record with the name "a.txt" needs 60 + 10 = 70
    // bytes and takes 72.
    const uint32_t length = (fixed + nameBytes + 7) & ~7u;
    const size_t at = bytes_.size();
    // The new bytes are zero, which fills the padding. The pointer is taken after the resize
    // because growing can move the storage.
    bytes_.resize(at + length, 0);
    uint8_t* r = bytes_.data() + at;
    // The fields both versions share; the references are 8 or 16 bytes.
    auto fill = [&](auto& h) {
      h.RecordLength = length;
      h.MajorVersion = version_;
      // The inode fills the first 8 bytes; in a V3 record the upper half of the 16-byte reference
      // stays zero from the initialiser.
      std::memcpy(&h.FileReferenceNumber, &id, 8);
      std::memcpy(&h.ParentFileReferenceNumber, &link.parent, 8);
      h.Usn = next_;
      h.TimeStamp = stamp_;
      h.Reason = reason;
      h.FileAttributes = attributes;
      h.FileNameLength = uint16_t(nameBytes);
      h.FileNameOffset = uint16_t(fixed);
      std::memcpy(r, &h, fixed);
    };
    if (version_ == 3) {
      USN_RECORD_V3 h{};
      fill(h);
    } else {
      USN_RECORD_V2 h{};
      fill(h);
    }
    std::memcpy(r + fixed, name.data(), nameBytes);
    next_ += length;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t next() const { return next_; }

 private:
  uint16_t version_;
  int64_t next_;
  int64_t stamp_;
  std::vector<uint8_t> bytes_;
};

// Attributes as a record carries them: a folder always with 0x10.
uint32_t RecordAttributes(const Entry& e) {
  return e.dir ? (e.attributes | FILE_ATTRIBUTE_DIRECTORY) : e.attributes;
}

// Counts the steps up to the root by way of the first names: an entry directly in the root has
// depth 1. The cap ends the climb should a stored listing hold a loop of parents.
size_t Depth(const Listing& listing, uint64_t id) {
  size_t depth = 0;
  for (auto at = listing.entries.find(id); at != listing.entries.end() && depth < 4096;
       at = listing.entries.find(at->second.links[0].parent))
    ++depth;
  return depth;
}

// The further names go first as link changes and the primary name last as the deletion, so a file
// with three names leaves three records with one FILE_DELETE among them.
void RecordDeletion(uint64_t id, const Entry& e, RecordWriter* out) {
  const uint32_t attributes = RecordAttributes(e);
  for (size_t i = 1; i < e.links.size(); ++i)
    out->Add(id, e.links[i], USN_REASON_HARD_LINK_CHANGE | USN_REASON_CLOSE, attributes);
  out->Add(id, e.links[0], USN_REASON_FILE_DELETE | USN_REASON_CLOSE, attributes);
}

// The names in from that are not in the other list, in their original order.
std::vector<Link> Missing(const std::vector<Link>& from, const std::vector<Link>& in) {
  std::vector<Link> missing;
  for (const Link& link : from)
    if (std::find(in.begin(), in.end(), link) == in.end()) missing.push_back(link);
  return missing;
}

// Compares streams by name and size. A new stream counts as extended even when empty and a
// vanished one as truncated; a change of content that keeps the size gives no reason. One stream
// grown from 10 to 30 bytes and another cut from 30 to 10 give both bits.
uint32_t StreamReasons(const Entry* before, const Entry& now) {
  uint32_t reasons = 0;
  for (const auto& stream : now.streams) {
    uint64_t old = 0;
    bool had = false;
    if (before)
      for (const auto& s : before->streams)
        if (s.first == stream.first) {
          had = true;
          old = s.second;
        }
    if (!had || stream.second > old) reasons |= USN_REASON_NAMED_DATA_EXTEND;
    if (had && stream.second < old) reasons |= USN_REASON_NAMED_DATA_TRUNCATION;
  }
  if (before)
    for (const auto& s : before->streams) {
      bool kept = false;
      for (const auto& n : now.streams) kept = kept || n.first == s.first;
      if (!kept) reasons |= USN_REASON_NAMED_DATA_TRUNCATION;
    }
  return reasons;
}

// For folders the size and times are left out, because they move whenever an entry comes or goes.
// RecordDifferences deals with the birth time itself.
bool Unchanged(const Entry& a, const Entry& b) {
  return a.links == b.links && a.attributes == b.attributes && a.mode == b.mode && a.uid == b.uid &&
         a.gid == b.gid && a.streams == b.streams &&
         (a.dir || (a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime));
}

// The records of one file that is new (before null) or was there.
void RecordChanges(uint64_t id, const Entry* before, const Entry& now, RecordWriter* out) {
  const uint32_t attributes = RecordAttributes(now);
  const Link& primary = now.links[0];
  uint32_t reasons = 0;
  Link last = primary;  // the close names the name last changed
  // Reasons pile up from record to record as they do while a file stays open. A new file of 5
  // bytes gives CREATE, then CREATE with EXTEND, then both with CLOSE.
  auto add = [&](uint32_t bit, const Link& link) {
    reasons |= bit;
    last = link;
    out->Add(id, link, reasons, attributes);
  };
  std::vector<Link> added = now.links, removed;
  if (!before) {
    add(USN_REASON_FILE_CREATE, primary);
    // The create record has already named the primary link, so the further ones alone are left to
    // report as hard links.
    added.erase(added.begin());
  } else {
    added = Missing(now.links, before->links);
    removed = Missing(before->links, now.links);
    // A name given up and another taken is a rename.
    while (!added.empty() && !removed.empty()) {
      // Written with its own bit alone and with the attributes from before; the bit does not join
      // the reasons that pile up. Names a and b replaced by c give one rename from a to c and one
      // link change for the loss of b.
      out->Add(id, removed.front(), USN_REASON_RENAME_OLD_NAME, RecordAttributes(*before));
      add(USN_REASON_RENAME_NEW_NAME, added.front());
      added.erase(added.begin());
      removed.erase(removed.begin());
    }
  }
  for (const Link& link : added) add(USN_REASON_HARD_LINK_CHANGE, link);
  for (const Link& link : removed) add(USN_REASON_HARD_LINK_CHANGE, link);
  // A folder's own times follow its entries; NTFS writes nothing for them.
  if (!now.dir) {
    // A new file counts from size 0, so an empty one gets no data record.
    const uint64_t oldSize = before ? before->size : 0;
    if (now.size > oldSize) add(USN_REASON_DATA_EXTEND, primary);
    if (now.size < oldSize) add(USN_REASON_DATA_TRUNCATION, primary);
    // A changed modification time at the same size is the sign of an overwrite; a new size is
    // reported as extended or truncated instead.
    if (before && now.size == oldSize && now.mtime != before->mtime)
      add(USN_REASON_DATA_OVERWRITE, primary);
  }
  const uint32_t streams = StreamReasons(before, now);
  if (streams) add(streams, primary);
  // A change time that moved on its own is reported last, and just when nothing above has
  // explained it.
  if (before) {
    if (now.attributes != before->attributes) add(USN_REASON_BASIC_INFO_CHANGE, primary);
    if (now.mode != before->mode || now.uid != before->uid || now.gid != before->gid)
      add(USN_REASON_SECURITY_CHANGE, primary);
    // Times set on their own.
    if (reasons == 0 && !now.dir && now.ctime != before->ctime)
      add(USN_REASON_BASIC_INFO_CHANGE, primary);
  }
  // The close record repeats the piled-up reasons. Nothing is written when no reason was found.
  if (reasons) out->Add(id, last, reasons | USN_REASON_CLOSE, attributes);
}

void RecordDifferences(const Listing& before, const Listing& now, RecordWriter* out) {
  // Gone first, deepest first, so a folder goes after its entries.
  std::vector<std::pair<size_t, uint64_t>> gone;
  // An inode number can be given to a new file after a deletion. Differing birth times, where both
  // are known, or a change between file and folder mean a different file, which is recorded as a
  // deletion and a creation.
  auto replaced = [&](uint64_t id, const Entry& old) {
    auto found = now.entries.find(id);
    return found == now.entries.end() ||
           (old.btime && found->second.btime && old.btime != found->second.btime) ||
           old.dir != found->second.dir;
  };
  for (uint64_t id : before.order)
    if (replaced(id, before.entries.at(id))) gone.emplace_back(Depth(before, id), id);
  std::stable_sort(gone.begin(), gone.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Deletions are written ahead of creations, so a reused id is reported gone before it appears
  // again.
  for (const auto& g : gone) RecordDeletion(g.second, before.entries.at(g.second), out);
  // Parents come first in this order, so a new folder is recorded before its entries.
  for (uint64_t id : now.order) {
    auto old = before.entries.find(id);
    const bool kept = old != before.entries.end() && !replaced(id, old->second);
    const Entry& entry = now.entries.at(id);
    if (kept && Unchanged(old->second, entry)) continue;
    RecordChanges(id, kept ? &old->second : nullptr, entry, out);
  }
}

// Drops whole records from the front until the journal is within its
// maximum size less one allocation delta. Reads the lengths block by
// block and copies the rest, so that a large journal is never held whole.
bool Trim(const MachineVolume& volume, JournalState* s) {
  const uint64_t size = uint64_t(s->next - s->first);
  if (size <= s->maximum) return true;
  // Cutting below the maximum keeps the next few records from forcing another rewrite. With a
  // maximum of 32 MiB and a delta of 4 MiB, a journal of 33 MiB is cut to 28 MiB or slightly less;
  // a delta as large as the maximum is ignored.
  const uint64_t keep = s->maximum > s->delta ? s->maximum - s->delta : s->maximum;
  const std::string path = JournalRecordsPath(volume);
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  constexpr size_t kBlock = 1 << 20;
  std::vector<uint8_t> block(kBlock);
  uint64_t cut = 0;
  bool ok = true;
  while (size - cut > keep) {
    const ssize_t got = pread(in, block.data(), kBlock, off_t(cut));
    if (got < 8) break;
    size_t at = 0;
    // The break leaves at on the start of the record that did not fit, and the next block is read
    // from there.
    for (uint32_t length = 0; size - cut - at > keep && size_t(got) - at >= 8; at += length) {
      std::memcpy(&length, block.data() + at, 4);
      if (length < 8 || length > size_t(got) - at) break;  // the next block, or not a record
    }
    // No progress means that no usable record starts here. The cutting ends, and what lies beyond
    // cut is still copied.
    if (at == 0) break;
    cut += at;
  }
  const std::string temporary = path + ".new";
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ok = out >= 0;
  for (uint64_t at = cut; ok && at < size;) {
    const ssize_t got = pread(in, block.data(), kBlock, off_t(at));
    // A short write counts as failure. The rename is then skipped and the old records file stays,
    // and the callers answer false with Renew.
    ok = got > 0 && write(out, block.data(), size_t(got)) == got;
    at += got > 0 ? uint64_t(got) : 0;
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) return false;
  // The kept records keep their USNs; just the position that file offset 0 stands for moves up.
  s->first += int64_t(cut);
  return true;
}

bool AppendRecords(const MachineVolume& volume, const RecordWriter& records) {
  if (records.bytes().empty()) return true;
  std::ofstream out(JournalRecordsPath(volume), std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(records.bytes().data()),
            std::streamsize(records.bytes().size()));
  // A failure can leave part of the records in the file, which is why CatchUp renews the journal
  // then.
  return bool(out.flush());
}

// --- loading and catching up ------------------------------------------------

bool LatestSnapshot(const MachineVolume& volume, Snapshot* latest) {
  bool any = false;
  for (const Snapshot& s : ListSnapshots())
    if (strcasecmp(s.volumeGuid.c_str(), volume.guid.c_str()) == 0 &&
        (!any || s.number > latest->number)) {
      *latest = s;
      any = true;
    }
  return any;
}

// A walk of what the journal is to describe: the latest snapshot's root,
// else the live folder. Without a listing the journal takes a new id.
void FirstListing(const MachineVolume& volume, JournalState* s) {
  Snapshot snapshot;
  // While a snapshot exists the live journal catches up at snapshots and not at queries, so the
  // listing has to start from the latest snapshot for the next one to show the changes since.
  const std::string root = LatestSnapshot(volume, &snapshot) ? snapshot.hostDir : volume.dir;
  auto listing = std::make_shared<Listing>();
  if (Walk(root, listing.get()).Run()) {
    s->listing = listing;
    s->listingValid = true;
  }
}

// Writes the state and keeps it parsed, so that the next look reads no
// listing.
bool Save(const MachineVolume& volume, const JournalState& s) {
  const std::string path = JournalStatePath(volume);
  if (!WriteStateFile(path, s)) return false;
  struct stat facts;
  if (stat(path.c_str(), &facts) == 0)
    g_cache[path] = CachedState{facts, std::make_shared<const JournalState>(s)};
  return true;
}

void Create(const MachineVolume& volume, JournalState* s, uint64_t maximum, uint64_t delta) {
  // Renew comes first because it drops the listing that FirstListing fills in. A size of 0 asks
  // for the default.
  Renew(volume, s);
  s->maximum = maximum ? maximum : kDefaultMaximumSize;
  s->delta = delta ? delta : kDefaultDelta;
  s->minVersion = 2;
  s->maxVersion = NewestRecordVersion();
  FirstListing(volume, s);
}

// The volume's journal as its files hold it; a volume met for the first
// time gets one (unless machine.ini says no). Any doubt renews it.
JournalState Load(const MachineVolume& volume) {
  bool missing = false;
  std::shared_ptr<const JournalState> read = ReadStateFile(JournalStatePath(volume), &missing);
  JournalState s;
  if (read) {
    s = *read;
    const uint64_t size = RecordsSize(volume);
    // Records lost behind the state's back are doubt; more records than
    // the state knows (written by hand, or before a crash) are kept.
    if (s.status == Status::Active && size < uint64_t(s.next - s.first)) {
      // The listing goes with the records, so the next catch-up starts from a new walk.
      Renew(volume, &s);
      Save(volume, s);
    } else if (s.status == Status::Active) {
      // The file's length decides where the journal ends, so that new records get USNs that match
      // their place in it.
      s.next = s.first + int64_t(size);
    }
    // A deleted journal comes back as it is: its state file exists, so no new journal is made
    // here.
    return s;
  }
  // True for records without a state and for a state file that cannot be read. Both mean that a
  // journal was here, so it is renewed even when machine.ini says no; that setting counts just for
  // a volume with no trace of one.
  const bool records = RecordsSize(volume) > 0 || !missing;
  if (!records && JournalOff(volume)) return s;
  if (records) {
    s.lastId = 0;
    Renew(volume, &s);
    s.maxVersion = NewestRecordVersion();
  } else {
    Create(volume, &s, 0, 0);
  }
  Save(volume, s);
  return s;
}

// One walk of root against the listing; the records go to the journal
// stamped with stamp. A walk that fails renews the journal.
void CatchUp(const MachineVolume& volume, const std::string& root, int64_t stamp, JournalState* s) {
  Listing now;
  // The old listing's size serves as the estimate for the new one.
  if (!Walk(root, &now, s->listing->order.size()).Run()) {
    Renew(volume, s);
    Save(volume, *s);
    return;
  }
  if (!s->listingValid) {  // nothing to compare with: a journal begins here
    Renew(volume, s);
    s->listing = std::make_shared<const Listing>(std::move(now));
    s->listingValid = true;
    Save(volume, *s);
    return;
  }
  RecordWriter records(s->maxVersion >= 3 ? 3 : 2, s->next, stamp);
  RecordDifferences(*s->listing, now, &records);
  // Nothing that makes a record changed: what the listing would gain
  // (a folder's times) is never compared, so the state stays as it is.
  if (records.bytes().empty()) return;
  // The records go out before the state. If the process ends between the two, Load keeps the extra
  // records, and the next walk, still comparing with the old listing, reports those changes again
  // and does not lose them.
  if (!AppendRecords(volume, records)) {
    Renew(volume, s);
    Save(volume, *s);
    return;
  }
  s->next = records.next();
  s->listing = std::make_shared<const Listing>(std::move(now));
  // Runs after next has moved, because Trim takes the journal's size from first and next.
  if (!Trim(volume, s)) Renew(volume, s);
  Save(volume, *s);
}

// --- the controls -----------------------------------------------------------

bool Query(const JournalState& s, void* out, uint32_t outSize, uint32_t* returned) {
  if (s.status == Status::Absent) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
  // 56 bytes hold the older form of the answer; from 64 on the supported record versions follow.
  if (!out || outSize < 56) return Fail(ERROR_INSUFFICIENT_BUFFER);
  USN_JOURNAL_DATA_V1 data{};
  data.UsnJournalID = s.id;
  data.FirstUsn = s.first;
  data.NextUsn = s.next;
  data.LowestValidUsn = s.first;
  data.MaxUsn = 0x7FFFFFFFFFFF0000LL;
  data.MaximumSize = s.maximum;
  data.AllocationDelta = s.delta;
  data.MinSupportedMajorVersion = s.minVersion;
  data.MaxSupportedMajorVersion = s.maxVersion;
  *returned = outSize >= 64 ? 64 : 56;
  std::memcpy(out, &data, *returned);
  return true;
}

// A V3 record as V2: the low halves of its references.
std::vector<uint8_t> AsV2(const uint8_t* v3) {
  USN_RECORD_V3 h;
  std::memcpy(&h, v3, kUsnRecordV3Fixed);
  const uint32_t length = (kUsnRecordV2Fixed + h.FileNameLength + 7) & ~7u;
  std::vector<uint8_t> out(length, 0);
  USN_RECORD_V2 r{};
  r.RecordLength = length;
  r.MajorVersion = 2;
  std::memcpy(&r.FileReferenceNumber, h.FileReferenceNumber, 8);
  std::memcpy(&r.ParentFileReferenceNumber, h.ParentFileReferenceNumber, 8);
  r.Usn = h.Usn;
  r.TimeStamp = h.TimeStamp;
  r.Reason = h.Reason;
  r.SourceInfo = h.SourceInfo;
  r.SecurityId = h.SecurityId;
  r.FileAttributes = h.FileAttributes;
  r.FileNameLength = h.FileNameLength;
  r.FileNameOffset = uint16_t(kUsnRecordV2Fixed);
  std::memcpy(out.data(), &r, kUsnRecordV2Fixed);
  std::memcpy(out.data() + kUsnRecordV2Fixed, v3 + h.FileNameOffset, h.FileNameLength);
  return out;
}

// Whether bytes at p (avail of them) hold a record that walks.
bool WellFormed(const uint8_t* p, size_t avail) {
  if (avail < 8) return false;
  uint32_t length = 0;
  uint16_t version = 0;
  std::memcpy(&length, p, 4);
  std::memcpy(&version, p + 4, 2);
  const uint32_t fixed = version == 3 ? kUsnRecordV3Fixed : kUsnRecordV2Fixed;
  if ((version != 2 && version != 3) || length < fixed || length > avail) return false;
  uint16_t nameLength = 0, nameOffset = 0;
  std::memcpy(&nameLength, p + fixed - 4, 2);
  std::memcpy(&nameOffset, p + fixed - 2, 2);
  return uint32_t(nameOffset) + nameLength <= length;
}

// Answers with the next USN in the first 8 bytes and whole records after it. StartUsn must lie
// from s.first to end and on the start of a record, which the callers arrange through RecordStart.
// Reading at end itself is no error and returns just the 8 bytes.
bool Read(const MachineVolume& volume, const JournalState& s, int64_t end, const void* in,
          uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
  if (s.status == Status::Absent) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
  if (!in || inSize < 40) return Fail(ERROR_INVALID_PARAMETER);
  READ_USN_JOURNAL_DATA_V1 request{};
  std::memcpy(&request, in, std::min<uint32_t>(inSize, sizeof request));
  // An input too short for the version fields comes from a caller that knows V2 records alone.
  const uint16_t maxVersion = inSize >= 48 ? request.MaxMajorVersion : 2;
  if (request.UsnJournalID != s.id) return Fail(ERROR_INVALID_PARAMETER);
  if (request.StartUsn < s.first) return Fail(ERROR_JOURNAL_ENTRY_DELETED);
  if (request.StartUsn > end) return Fail(ERROR_INVALID_PARAMETER);
  if (!out || outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
  uint8_t* o = static_cast<uint8_t*>(out);
  uint32_t used = 8;
  int64_t at = request.StartUsn;
  // One window of at most the output size is read; what lies beyond it is left for the next call.
  const size_t want = size_t(std::min<int64_t>(end - at, outSize));
  std::vector<uint8_t> bytes(want);
  if (want) {
    const int fd = open(JournalRecordsPath(volume).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? pread(fd, bytes.data(), want, off_t(at - s.first)) : -1;
    if (fd >= 0) close(fd);
    if (got < 0) return Fail(ERROR_READ_FAULT);
    // The file may hold less than the state says; the loop then works with what was read.
    bytes.resize(size_t(got));
  }
  size_t p = 0;
  const uint64_t inJournal = uint64_t(end - at);
  while (p < bytes.size()) {
    const uint8_t* r = bytes.data() + p;
    uint32_t stated = 0;
    if (bytes.size() - p >= 8) std::memcpy(&stated, r, 4);
    // A record the window cuts that the journal holds whole waits for the
    // next read.
    if (bytes.size() - p < 8 || (stated > bytes.size() - p && stated <= inJournal - p)) {
      // With no record handed over yet, an empty success could keep the caller asking at the same
      // place, so it is told that its buffer is too small.
      if (used == 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
      break;
    }
    if (!WellFormed(r, bytes.size() - p)) {
      // Not a record: handed over as it lies, for the reader to refuse.
      const size_t raw = std::min<size_t>(bytes.size() - p, outSize - used);
      std::memcpy(o + used, r, raw);
      used += uint32_t(raw);
      p += raw;
      break;
    }
    uint32_t length = 0, reason = 0;
    uint16_t version = 0;
    std::memcpy(&length, r, 4);
    std::memcpy(&version, r + 4, 2);
    // The reason lies 16 bytes further on in V3 because its two references are twice as long.
    std::memcpy(&reason, r + (version == 3 ? 56 : 40), 4);
    std::vector<uint8_t> converted;
    const uint8_t* give = r;
    uint32_t giveLength = length;
    if (version == 3 && maxVersion < 3) {
      converted = AsV2(r);
      give = converted.data();
      giveLength = uint32_t(converted.size());
    }
    // A record the mask leaves out takes no room in the output, but the position still moves past
    // it.
    if (reason & request.ReasonMask) {
      if (giveLength > outSize - used) {
        if (used == 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        break;
      }
      std::memcpy(o + used, give, giveLength);
      used += giveLength;
    }
    // Moves by the stored length, not by that of a converted record, as USNs count bytes in the
    // file.
    p += length;
  }
  // Two V3 records of 88 bytes read from USN 1000 give 1176, even when they were handed over as V2
  // with 72 bytes each.
  const int64_t next = at + int64_t(p);
  std::memcpy(o, &next, 8);
  *returned = used;
  return true;
}

// The first record at or after usn: itself when a record starts there.
int64_t RecordStart(const MachineVolume& volume, const JournalState& s, int64_t usn) {
  if (usn <= s.first || usn >= s.next) return usn;
  const int fd = open(JournalRecordsPath(volume).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return usn;
  int64_t found = usn;
  // Just long enough to hold the USN of either version, which ends at byte 48 in V3.
  uint8_t head[48];
  if (pread(fd, head, sizeof head, off_t(usn - s.first)) == ssize_t(sizeof head)) {
    uint16_t version = 0;
    int64_t own = 0;
    std::memcpy(&version, head + 4, 2);
    std::memcpy(&own, head + (version == 3 ? 40 : 24), 8);
    if (own == usn) {
      close(fd);
      return usn;
    }
  }
  for (int64_t at = s.first; at < s.next;) {
    uint32_t length = 0;
    // A length that cannot be read or is too small ends the search at the last position reached.
    if (pread(fd, &length, 4, off_t(at - s.first)) != 4 || length < 8) break;
    if (at >= usn) {
      found = at;
      break;
    }
    at += length;
    found = at;
  }
  close(fd);
  return found;
}

bool Delete(const MachineVolume& volume, JournalState* s, const void* in, uint32_t inSize) {
  if (s->status == Status::Absent) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
  if (!in || inSize < 12) return Fail(ERROR_INVALID_PARAMETER);
  DELETE_USN_JOURNAL_DATA request{};
  std::memcpy(&request, in, std::min<uint32_t>(inSize, sizeof request));
  // The id must match, so a caller that still holds an old id cannot delete the journal that
  // followed.
  if (request.UsnJournalID != s->id) return Fail(ERROR_INVALID_PARAMETER);
  // With the notify flag the journal is gone at once; without it the next control on the live
  // volume completes the deletion. lastId is kept in both cases.
  s->status = (request.DeleteFlags & USN_DELETE_FLAG_NOTIFY) ? Status::Absent : Status::Deleting;
  s->listingValid = false;
  s->listing = std::make_shared<Listing>();
  s->first = s->next = 0;
  std::ofstream(JournalRecordsPath(volume), std::ios::trunc);
  return Save(volume, *s) || Fail(ERROR_WRITE_FAULT);
}

bool LiveControl(const MachineVolume& volume, uint32_t code, const void* in, uint32_t inSize,
                 void* out, uint32_t outSize, uint32_t* returned) {
  JournalState s = Load(volume);
  // A delete in progress ends at the next look.
  if (s.status == Status::Deleting) {
    s.status = Status::Absent;
    Save(volume, s);
    // A query reports the deletion once. Other controls go on with an absent journal, so a create
    // makes a new one right away.
    if (code == FSCTL_QUERY_USN_JOURNAL) return Fail(ERROR_JOURNAL_DELETE_IN_PROGRESS);
  }
  switch (code) {
    case FSCTL_QUERY_USN_JOURNAL: {
      Snapshot snapshot;
      // A query is what brings the live journal up to date; a read does not walk, so recent
      // changes show after a query. Once the volume has a snapshot, the journal moves on at
      // snapshots instead.
      if (s.status == Status::Active && !LatestSnapshot(volume, &snapshot))
        CatchUp(volume, volume.dir, FileTimeNow(), &s);
      return Query(s, out, outSize, returned);
    }
    case FSCTL_CREATE_USN_JOURNAL: {
      if (!in || inSize < sizeof(CREATE_USN_JOURNAL_DATA)) return Fail(ERROR_INVALID_PARAMETER);
      CREATE_USN_JOURNAL_DATA request;
      std::memcpy(&request, in, sizeof request);
      if (s.status != Status::Active) {
        Create(volume, &s, request.MaximumSize, request.AllocationDelta);
      } else {
        // An active journal keeps its id and records, and a size of 0 leaves that limit as it is.
        // A smaller maximum is applied at once by the Trim below.
        if (request.MaximumSize) s.maximum = request.MaximumSize;
        if (request.AllocationDelta) s.delta = request.AllocationDelta;
        if (!Trim(volume, &s)) Renew(volume, &s);
      }
      return Save(volume, s) || Fail(ERROR_WRITE_FAULT);
    }
    case FSCTL_READ_USN_JOURNAL: {
      // Checked ahead of Read because the request is copied here. The caller's own inSize is
      // passed on, since Read tells from it whether the version fields were given.
      if (!in || inSize < 40) return Fail(ERROR_INVALID_PARAMETER);
      READ_USN_JOURNAL_DATA_V1 request{};
      std::memcpy(&request, in, std::min<uint32_t>(inSize, sizeof request));
      request.StartUsn = RecordStart(volume, s, request.StartUsn);
      return Read(volume, s, s.next, &request, inSize, out, outSize, returned);
    }
    case FSCTL_DELETE_USN_JOURNAL:
      return Delete(volume, &s, in, inSize);
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

bool SnapshotControl(const MachineVolume& volume, uint32_t snapshot, uint32_t code, const void* in,
                     uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
  if (code == FSCTL_CREATE_USN_JOURNAL || code == FSCTL_DELETE_USN_JOURNAL)
    return Fail(ERROR_WRITE_PROTECT);
  bool missing = false;
  std::shared_ptr<const JournalState> frozen =
      ReadStateFile(SnapshotStatePath(volume, snapshot), &missing);
  if (!frozen) return Fail(ERROR_JOURNAL_NOT_ACTIVE);
  // Answered from the frozen state alone, so it works even after the live journal has been renewed
  // or deleted.
  if (code == FSCTL_QUERY_USN_JOURNAL) return Query(*frozen, out, outSize, returned);
  // Its records are the live journal's up to where the catch-up ended,
  // while the live journal still holds them.
  JournalState live = Load(volume);
  // A different id means that the live journal was renewed after the snapshot and the records file
  // no longer holds this snapshot's records.
  if (live.status != Status::Active || live.id != frozen->id)
    return Fail(ERROR_JOURNAL_ENTRY_DELETED);
  if (!in || inSize < 40) return Fail(ERROR_INVALID_PARAMETER);
  READ_USN_JOURNAL_DATA_V1 request{};
  std::memcpy(&request, in, std::min<uint32_t>(inSize, sizeof request));
  request.StartUsn = RecordStart(volume, live, request.StartUsn);
  // Ending at the frozen next hides changes made after the snapshot. Records that Trim has dropped
  // meanwhile are refused by Read through live.first.
  return Read(volume, live, std::min(frozen->next, live.next), &request, inSize, out, outSize,
              returned);
}

bool Identity(const MachineVolume& volume, uint32_t snapshot, void* out, uint32_t outSize,
              uint32_t* returned) {
  if (!out || outSize < kIdentitySize || volume.guid.size() != 38)
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, volume.guid.data(), 38);
  std::memcpy(static_cast<uint8_t*>(out) + 40, &snapshot, 4);
  *returned = kIdentitySize;
  return true;
}

// "\dir\name" of an id through a listing; false when it holds no path.
bool PathOf(const Listing& listing, uint64_t id, std::string* path) {
  std::vector<const std::string*> names;
  for (uint64_t at = id; at != listing.root;) {
    auto found = listing.entries.find(at);
    if (found == listing.entries.end() || names.size() > 4096) return false;
    names.push_back(&found->second.links[0].name);
    at = found->second.links[0].parent;
  }
  path->clear();
  for (auto name = names.rbegin(); name != names.rend(); ++name) *path += "/" + **name;
  return true;
}

}  // namespace

bool IsJournalControl(uint32_t code) {
  return code == FSCTL_QUERY_USN_JOURNAL || code == FSCTL_CREATE_USN_JOURNAL ||
         code == FSCTL_READ_USN_JOURNAL || code == FSCTL_DELETE_USN_JOURNAL ||
         code == kJournalIdentityControl;
}

bool JournalControl(const MachineVolume& volume, uint32_t snapshot, uint32_t code, const void* in,
                    uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
  *returned = 0;
  // Answered ahead of the checks and without g_lock, because it needs no journal: it copies just
  // the guid and the number. A snapshot number of 0 means the live volume.
  if (code == kJournalIdentityControl) return Identity(volume, snapshot, out, outSize, returned);
  if (MachineRootIsProvisional()) return Fail(ERROR_NOT_READY);
  if (!KeepsJournal(volume)) return Fail(ERROR_INVALID_FUNCTION);
  std::lock_guard<std::mutex> lock(g_lock);
  return snapshot ? SnapshotControl(volume, snapshot, code, in, inSize, out, outSize, returned)
                  : LiveControl(volume, code, in, inSize, out, outSize, returned);
}

void CatchUpJournalAtSnapshot(const MachineVolume& volume, const Snapshot& snapshot) {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string frozen = SnapshotStatePath(volume, snapshot.number);
  JournalState s;
  if (KeepsJournal(volume)) s = Load(volume);
  if (s.status != Status::Active) {
    // Without this a snapshot that takes over an old number would answer with the earlier one's
    // journal.
    std::remove(frozen.c_str());  // an earlier snapshot's of that number
    return;
  }
  // Walks the snapshot's folder, not the live one, and stamps the records just before the
  // snapshot's creation. CatchUp saves the live state; the same state is then written once more
  // under the snapshot's number.
  CatchUp(volume, snapshot.hostDir, snapshot.created - 1, &s);
  WriteStateFile(frozen, s);
}

int32_t OpenFileByJournalId(HANDLE root, const void* id, uint32_t idBytes, HANDLE* file) {
  *file = nullptr;
  uint8_t identity[kIdentitySize];
  uint32_t got = 0;
  if (!DeviceIoControl(root, kJournalIdentityControl, nullptr, 0, identity, sizeof identity,
                       &got) ||
      got != kIdentitySize)
    return int32_t(STATUS_INVALID_HANDLE);
  if (!id || (idBytes != 8 && idBytes != 16)) return int32_t(STATUS_INVALID_PARAMETER);
  MachineVolume volume;
  uint32_t snapshot = 0;
  std::memcpy(&snapshot, identity + 40, 4);
  if (!FindVolumeByGuid(std::string(reinterpret_cast<char*>(identity), 38), &volume))
    return int32_t(STATUS_INVALID_HANDLE);
  uint64_t inode = 0;
  // Just the low 8 bytes of a 16-byte id are used, matching the references that RecordWriter
  // fills.
  std::memcpy(&inode, id, 8);
  std::string base = volume.dir, relative;
  {
    // The lock covers the look into the listing and is released before the file is opened. The
    // state is read as stored, without a catch-up, so a file newer than the listing is not found.
    std::lock_guard<std::mutex> lock(g_lock);
    bool missing = false;
    std::shared_ptr<const JournalState> s = ReadStateFile(
        snapshot ? SnapshotStatePath(volume, snapshot) : JournalStatePath(volume), &missing);
    if (!s || !s->listingValid || !PathOf(*s->listing, inode, &relative))
      return int32_t(STATUS_INVALID_PARAMETER);
  }
  if (snapshot) {
    Snapshot taken;
    if (!FindSnapshotByNumber(snapshot, &taken)) return int32_t(STATUS_INVALID_PARAMETER);
    // The listing's paths are relative, so a snapshot needs just another base folder.
    base = taken.hostDir;
  }
  HANDLE opened = nullptr;
  if (Files()->CreateFile(ToWindowsPath(base + relative), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          &opened) != ERROR_SUCCESS)
    return int32_t(STATUS_INVALID_PARAMETER);
  // The listing may be older than the volume: a name now held by another
  // file is not this id.
  struct stat st;
  // On a mismatch the handle is closed here; on success it passes to the caller, who has to close
  // it.
  if (fstat(HostDescriptor(opened), &st) != 0 || uint64_t(st.st_ino) != inode) {
    Files()->CloseFile(opened);
    return int32_t(STATUS_INVALID_PARAMETER);
  }
  *file = opened;
  return int32_t(STATUS_SUCCESS);
}

std::string JournalStatePath(const MachineVolume& volume) { return Folder(volume) + "/state"; }
std::string JournalRecordsPath(const MachineVolume& volume) { return Folder(volume) + "/records"; }

void SetJournalWalkRefusal(std::function<bool(const std::string& hostDir)> refuse) {
  // Waits for a running walk to end. The function is later called with g_lock held, once per
  // folder, so it must not call back into the functions here that take the lock; returning true
  // fails that walk.
  std::lock_guard<std::mutex> lock(g_lock);
  g_refusal = std::move(refuse);
}

}  // namespace platform
