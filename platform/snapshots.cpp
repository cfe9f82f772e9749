/*
 * Takes, records, finds and deletes read-only snapshots of volumes, as Btrfs subvolumes or as
 * mounted clones of an NTFS image. Each is described by a numbered text record in the machine
 * root's "snapshots" folder; g_known holds only the ones this process took or looked up by number.
 * g_lock guards the records and the shared variables within the process. Taking, listing and
 * finding by number first remove, once per machine root, what ended processes left behind.
 */
#include "platform/snapshots.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/btrfs_volume.h"
#include "platform/clock.h"
#include "platform/guid_text.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/usn_journal.h"

namespace platform {

const char kShadowCopyDevicePrefix[] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

namespace {

// FILETIME of 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

// Not recursive: a function that holds it must not call ListSnapshots or another function that
// locks it.
std::mutex g_lock;
std::set<std::string> g_cleaned;  // machine roots cleaned up by this process
// Records read, so that resolving a path below a snapshot reads no file;
// this process's own changes keep it true, a miss reads the record.
std::string g_knownRoot;
std::map<uint32_t, Snapshot> g_known;

std::string Folder() { return MachineRoot() + "/snapshots"; }

// Each line is split at its first "=", so a value may hold more of them. Missing numbers read as
// 0, but a record without valid GUIDs or a directory is refused, with *snapshot already partly
// filled.
bool ReadRecord(const std::string& path, uint32_t number, Snapshot* snapshot) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  snapshot->number = number;
  snapshot->volumeGuid = keys["volume"];
  snapshot->hostDir = keys["dir"];
  snapshot->image = keys["image"];
  snapshot->created = std::strtoll(keys["created"].c_str(), nullptr, 10);
  snapshot->context = int32_t(std::strtol(keys["context"].c_str(), nullptr, 10));
  snapshot->pid = int32_t(std::strtol(keys["pid"].c_str(), nullptr, 10));
  return ParseGuid(keys["id"], &snapshot->id) && ParseGuid(keys["set"], &snapshot->setId) &&
         !snapshot->hostDir.empty();
}

// Written beside the record and renamed over it, so a reader does not meet a half-written one.
// ReadAll passes over the ".new" name because it is not all digits.
bool WriteRecord(const Snapshot& s) {
  const std::string path = Folder() + "/" + std::to_string(s.number);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary);
    out << "id=" << GuidText(s.id) << "\nset=" << GuidText(s.setId) << "\nvolume=" << s.volumeGuid
        << "\ndir=" << s.hostDir << "\nimage=" << s.image << "\ncreated=" << s.created
        << "\ncontext=" << s.context << "\npid=" << s.pid << "\n";
    // Brings a failed write to light before the rename.
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<Snapshot> ReadAll() {
  std::vector<Snapshot> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), error)) {
    const std::string name = entry.path().filename().string();
    // Leaves out "3.ntfs", "3.d" and "3.new", which share the folder with record "3".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    Snapshot snapshot;
    if (ReadRecord(entry.path().string(), uint32_t(std::strtoul(name.c_str(), nullptr, 10)),
                   &snapshot))
      all.push_back(snapshot);
  }
  // Sorted as numbers, so 10 comes after 9.
  std::sort(all.begin(), all.end(),
            [](const Snapshot& a, const Snapshot& b) { return a.number < b.number; });
  return all;
}

// Needs g_lock held. An image name tells an NTFS clone from a Btrfs subvolume. The clone is
// unmounted before its mount folder and image are removed, and the record goes last, so an
// interrupted removal can still be found and repeated.
void Remove(const Snapshot& s) {
  g_known.erase(s.number);
  std::error_code ignored;
  if (s.image.empty()) {
    RunProgram({"btrfs", "subvolume", "delete", s.hostDir});
  } else {
    UnmountNtfsImageAt(s.hostDir);
    std::filesystem::remove(s.hostDir, ignored);
    std::filesystem::remove(s.image, ignored);
  }
  std::filesystem::remove(Folder() + "/" + std::to_string(s.number), ignored);
}

// A copy of the image that shares its blocks where the file system clones
// (FICLONE), else a sparse copy of its data ranges.
uint32_t CloneImage(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Win32ErrorFromErrno(errno);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const uint32_t error = Win32ErrorFromErrno(errno);
    close(in);
    return error;
  }
  uint32_t error = ERROR_SUCCESS;
  if (ioctl(out, FICLONE, in) != 0) {
    struct stat st;
    // The full size is set first, so holes, one at the end included, need no writing.
    if (fstat(in, &st) != 0 || ftruncate(out, st.st_size) != 0) error = Win32ErrorFromErrno(errno);
    // Goes from data range to data range. With data at 0 to 4096 and again from 1 MiB, the first
    // round copies 4096 bytes and sets at to 4096; the next SEEK_DATA jumps to 1 MiB.
    for (off_t at = 0; error == ERROR_SUCCESS && at < st.st_size;) {
      const off_t data = lseek(in, at, SEEK_DATA);
      if (data < 0) break;  // only a hole is left
      const off_t hole = lseek(in, data, SEEK_HOLE);
      off_t from = data, to = data;
      while (from < hole) {
        // May copy less than asked; it moves both offsets on itself, so the loop asks for the
        // rest. A result of 0 before the range is done is made an error, as the loop would
        // otherwise not end.
        const ssize_t n = copy_file_range(in, &from, out, &to, size_t(hole - from), 0);
        if (n <= 0) {
          error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
          break;
        }
      }
      at = hole;
    }
  }
  // Delayed write errors show up here, before the clone is mounted and recorded.
  if (error == ERROR_SUCCESS && fsync(out) != 0) error = Win32ErrorFromErrno(errno);
  close(in);
  close(out);
  if (error != ERROR_SUCCESS) unlink(to.c_str());
  return error;
}

// The mount flushed, the image cloned, the clone mounted read-only; nothing
// is left when a step fails.
uint32_t TakeNtfsSnapshot(const MachineVolume& volume, Snapshot* made) {
  // Writes still cached by the mount must reach the image file before it is cloned, or the clone
  // would lack them.
  const int fd = open(volume.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
  made->image = Folder() + "/" + std::to_string(made->number) + ".ntfs";
  made->hostDir = Folder() + "/" + std::to_string(made->number) + ".d";
  uint32_t error = CloneImage(volume.ntfsImage, made->image);
  if (error != ERROR_SUCCESS) return error;
  error = MountNtfsImageReadOnly(made->image, made->hostDir);
  if (error != ERROR_SUCCESS) {
    std::error_code ignored;
    std::filesystem::remove(made->hostDir, ignored);
    std::filesystem::remove(made->image, ignored);
  }
  return error;
}

bool IsMountedNtfsImage(const MachineVolume& volume) {
  return !volume.ntfsImage.empty() && IsOnNtfsImage(volume.dir);
}

// Signal 0 only tests whether the process exists; any error but ESRCH, such as a lack of
// permission, counts as still running. Values of 0 and below never reach kill, where they would
// mean process groups.
bool ProcessEnded(int32_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// Under g_lock: once per machine root, what ended processes left.
void CleanUpOnce() {
  // The root is marked before the work, so later calls return at once. Persistent snapshots and
  // those of running processes stay.
  if (!g_cleaned.insert(MachineRoot()).second) return;
  for (const Snapshot& s : ReadAll())
    if (s.context != kSnapshotContextPersistent && s.pid != getpid() && ProcessEnded(s.pid))
      Remove(s);
}

}  // namespace

// Makes the same test as TakeSnapshotLocked and discards the places found.
bool IsSnapshotSupported(const MachineVolume& volume) {
  std::string subvolume, folder;
  return IsMountedNtfsImage(volume) || BtrfsSnapshotPlace(volume, &subvolume, &folder);
}

namespace {

// The lock is given back on return, which lets TakeSnapshot call the journal without it. *snapshot
// is set only on success.
uint32_t TakeSnapshotLocked(const MachineVolume& volume, const GUID& setId, const GUID& id,
                            int32_t context, Snapshot* snapshot) {
  std::string subvolume, folder;
  const bool ntfs = IsMountedNtfsImage(volume);
  if (!ntfs && !BtrfsSnapshotPlace(volume, &subvolume, &folder)) return ERROR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  std::error_code ignored;
  std::filesystem::create_directories(Folder(), ignored);
  std::filesystem::create_directories(folder, ignored);
  uint32_t number = 1;
  // One above the highest record: 1, 2 and 5 give 6, and none gives 1. Gaps are not filled, but
  // the number of a deleted highest snapshot is used again.
  for (const Snapshot& s : ReadAll()) number = std::max(number, s.number + 1);
  Snapshot made;
  made.number = number;
  made.id = id;
  made.setId = setId;
  made.volumeGuid = volume.guid;
  made.hostDir = folder + "/" + std::to_string(number);
  // Milliseconds become units of 100 ns and move to the FILETIME epoch: 1000 ms gives
  // 116444736010000000.
  made.created = int64_t(CalendarTimeMs()) * 10000 + kUnixEpochFileTime;
  made.context = context;
  made.pid = int32_t(getpid());
  uint32_t error = ERROR_SUCCESS;
  if (ntfs) {
    error = TakeNtfsSnapshot(volume, &made);
  } else {
    // A left-over of an earlier root with the same folder is in the way.
    if (std::filesystem::exists(made.hostDir, ignored))
      RunProgram({"btrfs", "subvolume", "delete", made.hostDir});
    error = RunProgram({"btrfs", "subvolume", "snapshot", "-r", subvolume, made.hostDir});
  }
  if (error != ERROR_SUCCESS) return error;
  // The record comes after the snapshot, so it never names one that was not made. If it cannot be
  // written the snapshot is removed, since without a record it could be neither listed nor
  // deleted.
  if (!WriteRecord(made)) {
    Remove(made);
    return ERROR_WRITE_FAULT;
  }
  // Numbers start at 1 under each machine root, so entries kept from another root would answer for
  // the wrong snapshot.
  if (g_knownRoot != MachineRoot()) {
    g_known.clear();
    g_knownRoot = MachineRoot();
  }
  g_known[made.number] = made;
  *snapshot = made;
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t TakeSnapshot(const MachineVolume& volume, const GUID& setId, const GUID& id,
                      int32_t context, Snapshot* snapshot) {
  const uint32_t error = TakeSnapshotLocked(volume, setId, id, context, snapshot);
  // The journal learns what the snapshot holds (its own lock, taken after
  // the snapshots' one is given back).
  if (error == ERROR_SUCCESS) CatchUpJournalAtSnapshot(volume, *snapshot);
  return error;
}

std::vector<Snapshot> ListSnapshots() {
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  return ReadAll();
}

// A miss reads the record, mounts the clone again if needed and remembers the snapshot only once
// that worked. *snapshot may be filled even when the result is false.
bool FindSnapshotByNumber(uint32_t number, Snapshot* snapshot) {
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  if (g_knownRoot != MachineRoot()) {
    g_known.clear();
    g_knownRoot = MachineRoot();
  }
  auto known = g_known.find(number);
  if (known != g_known.end()) {
    *snapshot = known->second;
    return true;
  }
  if (!ReadRecord(Folder() + "/" + std::to_string(number), number, snapshot)) return false;
  // A clone outlives the mount of the process that took it.
  if (!snapshot->image.empty() && !IsOnNtfsImage(snapshot->hostDir) &&
      MountNtfsImageReadOnly(snapshot->image, snapshot->hostDir) != ERROR_SUCCESS)
    return false;
  g_known[number] = *snapshot;
  return true;
}

// Looks only at snapshots already in g_known and reads no record. The character after the prefix
// must be "/" or the end, so a path below "snapshots/12" is not taken for one in "snapshots/1".
bool KnownSnapshotOfHostPath(const std::string& hostPath, Snapshot* snapshot) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_knownRoot != MachineRoot()) return false;
  for (const auto& known : g_known) {
    const std::string& dir = known.second.hostDir;
    if (hostPath.compare(0, dir.size(), dir) == 0 &&
        (hostPath.size() == dir.size() || hostPath[dir.size()] == '/')) {
      *snapshot = known.second;
      return true;
    }
  }
  return false;
}

// Takes no lock itself because ListSnapshots does. It neither mounts a clone nor adds to g_known;
// FindSnapshotByNumber does both.
bool FindSnapshotById(const GUID& id, Snapshot* snapshot) {
  for (const Snapshot& s : ListSnapshots())
    if (SameGuid(s.id, id)) {
      *snapshot = s;
      return true;
    }
  return false;
}

// Applies to a snapshot of any context and any process. ERROR_SUCCESS means that a record with
// this id was found and handed to Remove, which returns no result of its own.
uint32_t DeleteSnapshot(const GUID& id) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const Snapshot& s : ReadAll())
    if (SameGuid(s.id, id)) {
      Remove(s);
      return ERROR_SUCCESS;
    }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform
