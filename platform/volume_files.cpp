/*
 * Gives a counter that moves when one of a fixed set of files under the machine root may have
 * changed, so that callers can keep parsed contents against it. Within the recheck interval a
 * look-up is answered from atomics alone; after it, the files are compared under the mutex with
 * the snapshots of the last rebase. A writer moves the counter itself and sets a flag, and the
 * next look-up then takes new snapshots without comparing, so that the write is not counted again.
 * The text of machine.ini is cached against the same counter.
 */
#include "platform/volume_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"

namespace platform {
namespace {

const char* const kNames[] = {"/machine.ini", "/volumes",       "/mounts",     "/links",
                              "/vds.volumes", "/vds.withdrawn", "/vds.dynamic"};
constexpr size_t kFiles = sizeof kNames / sizeof kNames[0];
// Coarser than any time stamp granularity the machine root may lie on.
constexpr int64_t kAmbiguousNs = 2000000000;

struct Seen {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  bool settled = false;  // read when its time stamp was already old
  std::string contents;  // kept while not settled
};

struct Watch {
  std::mutex mutex;  // guards root and seen
  std::atomic<uint64_t> generation{1};
  std::atomic<bool> rebase{true};  // the next look-up reads the files anew
  std::atomic<uint32_t> checkedAt{0};
  std::string root;
  Seen seen[kFiles];
};

Watch& TheWatch() {
  static Watch watch;
  return watch;
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A time stamp 1.5 seconds old is still young, one 2 seconds old is settled. A stamp in the future
// gives a negative age and so stays young, which keeps the contents being compared.
bool Settled(const struct timespec& modified) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now) - Nanoseconds(modified) >= kAmbiguousNs;
}

bool SameIdentity(const Seen& seen, const struct stat& st) {
  return seen.device == st.st_dev && seen.inode == st.st_ino && seen.size == st.st_size &&
         seen.modified.tv_sec == st.st_mtim.tv_sec && seen.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The file as it is now, with its contents when asked or while its time
// stamp is young.
Seen Look(const std::string& path, bool contents) {
  Seen seen;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened stays unsettled, so each recheck tries to open it again and
  // notices when it appears.
  if (fd < 0) return seen;
  struct stat st;
  // Taken from the open descriptor, so identity and contents belong to the same file even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) == 0) {
    seen.exists = true;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
    seen.settled = Settled(st.st_mtim);
    if (contents || !seen.settled) {
      char buffer[4096];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) > 0)
        seen.contents.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return seen;
}

// REQUIRES: watch.mutex held.
void Rebase(Watch& watch) {
  watch.root = MachineRoot();
  for (size_t i = 0; i < kFiles; ++i) watch.seen[i] = Look(watch.root + kNames[i], false);
}

// REQUIRES: watch.mutex held. A settled file costs one stat; a young one is
// read and compared until it has aged.
bool Changed(Watch& watch) {
  if (MachineRoot() != watch.root) return true;
  for (size_t i = 0; i < kFiles; ++i) {
    Seen& seen = watch.seen[i];
    const std::string path = watch.root + kNames[i];
    if (seen.settled) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !SameIdentity(seen, st)) return true;
      continue;
    }
    // The contents are asked for even if the file has aged by now: the snapshot was taken while it
    // was young, so an equal size and time stamp prove nothing yet.
    const Seen now = Look(path, true);
    if (now.exists != seen.exists) return true;
    if (!now.exists) continue;
    struct stat st = {};
    st.st_dev = now.device;
    st.st_ino = now.inode;
    st.st_size = now.size;
    st.st_mtim = now.modified;
    if (!SameIdentity(seen, st) || now.contents != seen.contents) return true;
    // The contents still matched once the stamp was old, so from here the identity is enough and
    // the kept text can go.
    if (now.settled) {
      seen.settled = true;
      seen.contents.clear();
    }
  }
  return false;
}

}  // namespace

uint64_t VolumeFilesGeneration() {
  Watch& watch = TheWatch();
  const uint32_t now = TickCount();
  // The unsigned difference survives a wrap of the tick count: 100 against 0xFFFFFFF0 gives 116
  // ms.
  if (!watch.rebase.load() && now - watch.checkedAt.load() < kVolumeFilesRecheckMs)
    return watch.generation.load();
  std::lock_guard<std::mutex> lock(watch.mutex);
  if (watch.rebase.exchange(false)) {
    Rebase(watch);
  } else if (now - watch.checkedAt.load() >= kVolumeFilesRecheckMs) {
    if (Changed(watch)) {
      ++watch.generation;
      Rebase(watch);
    }
  }
  watch.checkedAt = now;
  return watch.generation.load();
}

// Takes no mutex: the flag sends the next look-up past the interval test, and that look-up
// replaces the snapshots.
void VolumeFilesWritten() {
  Watch& watch = TheWatch();
  ++watch.generation;
  watch.rebase = true;
}

std::string MachineIniText() {
  static std::mutex mutex;
  static uint64_t generation = 0;
  static std::string text;
  // Taken before the file is read, so a change during the read shows as a later generation and the
  // text is read again. The counter starts at 1, so the stored 0 makes the first call read.
  const uint64_t now = VolumeFilesGeneration();
  std::lock_guard<std::mutex> lock(mutex);
  if (generation != now) {
    std::ifstream in(MachineRoot() + "/machine.ini");
    std::ostringstream read;
    read << in.rdbuf();
    text = in ? read.str() : std::string();
    generation = now;
  }
  return text;
}

}  // namespace platform
