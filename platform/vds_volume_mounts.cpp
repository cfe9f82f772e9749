#include "platform/vds_volume_mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/disk_images.h"
#include "platform/machine.h"
#include "platform/mount_database.h"
#include "platform/partition_table.h"
#include "platform/run_program.h"
#include "platform/types.h"
#include "platform/vds_volume_state.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

enum class FileSystem { None, Ntfs, Fat };

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// A volume whose file system should be mounted, or is.
struct Place {
  std::string key;
  std::string dir;      // as the volume table names it
  std::string realDir;  // with links resolved, as host paths may arrive
  uint32_t disk = 0;
  bool ntfs = false;
};

struct State {
  std::mutex change;  // one mount or unmount at a time; guards all but the list
  std::atomic<bool> active{false};
  std::set<std::string> dismounted;  // keys
  std::mutex list;                   // guards mounted and reached, for the path checks
  std::vector<Place> mounted;
  std::set<std::string, NoCase> reached;  // GUIDs of volumes reached by GUID or device path
};

// The thread that holds the change lock: mounting resolves paths itself,
// and a volume it reaches on the way must not take the lock again.
thread_local bool t_changing = false;

class ChangeLock {
 public:
  explicit ChangeLock(State& state) : lock_(state.change) { t_changing = true; }
  ~ChangeLock() { t_changing = false; }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// Never destroyed: the NTFS images' unmount at exit reaches it late.
State& TheState() {
  static State* state = new State;
  return *state;
}

// From the partition's boot sector, without a tool: most sync passes find
// nothing new, and a RAW volume must not cost a failed mount each time.
FileSystem FileSystemAt(const DiskImage& image, uint64_t offset) {
  uint8_t boot[512];
  if (ReadDiskBytes(image, offset, boot, sizeof boot) != 0) return FileSystem::None;
  if (boot[510] != 0x55 || boot[511] != 0xAA) return FileSystem::None;
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return FileSystem::Ntfs;
  if (std::memcmp(boot + 54, "FAT1", 4) == 0 || std::memcmp(boot + 82, "FAT32", 5) == 0)
    return FileSystem::Fat;
  return FileSystem::None;
}

bool HasMountPath(const MachineVolume& volume, const std::vector<MountEntry>& entries) {
  if (volume.letter) return true;
  for (const MountEntry& entry : entries)
    if (!entry.letter && strcasecmp(entry.volume.c_str(), volume.guid.c_str()) == 0) return true;
  return false;
}

// What mounting the volume needs; false when it should not be mounted.
bool Wanted(State& state, const MachineVolume& volume, const std::vector<MountEntry>& entries,
            Place* place, DiskImage* image, PartitionEntry* partition) {
  if (!volume.serviceMade || volume.guid.empty()) return false;
  bool reached = false;
  {
    std::lock_guard<std::mutex> lock(state.list);
    reached = state.reached.count(volume.guid) != 0;
  }
  if (!(reached || HasMountPath(volume, entries)) || state.dismounted.count(volume.key))
    return false;
  if (VolumePermanentlyDismounted(volume.guid)) return false;
  uint32_t disk = 0;
  if (volume.extents.size() == 1) {
    disk = volume.extents[0].disk;
    PartitionTable table;
    if (!FindDiskImage(disk, image) || ReadPartitionTable(*image, &table) != ERROR_SUCCESS)
      return false;
    bool found = false;
    for (const PartitionEntry& e : table.entries)
      if (e.number == volume.extents[0].partition && e.length) {
        *partition = e;
        found = true;
      }
    if (!found) return false;
  } else if (!volume.plexes.empty() && volume.plexes[0].extents.size() == 1) {
    // A dynamic volume is mounted over its first plex when that is one
    // extent: writes reach that plex only.
    const VolumeByteExtent& extent = volume.plexes[0].extents[0];
    disk = extent.disk;
    if (!FindDiskImage(disk, image)) return false;
    partition->offset = extent.offset;
    partition->length = extent.size;
  } else {
    return false;
  }
  const FileSystem fileSystem = FileSystemAt(*image, partition->offset);
  if (fileSystem == FileSystem::None) return false;
  place->key = volume.key;
  place->dir = volume.dir;
  place->disk = disk;
  place->ntfs = fileSystem == FileSystem::Ntfs;
  return true;
}

void UnmountDir(const std::string& realDir) {
  if (RunProgram({"umount", realDir}) != ERROR_SUCCESS && IsMountPoint(realDir))
    RunProgram({"umount", "-l", realDir});  // a file system daemon that died
}

// A loop device over the partition's bytes that clears itself once its
// last user closes it: the caller's descriptor, held until the file
// system tool has the device open. -1 when none can be had.
int OpenLoopDevice(const std::string& image, const PartitionEntry& partition, std::string* device) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return -1;
  const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
  int loop = -1;
  // Another process may take the free device first.
  for (int attempt = 0; file >= 0 && loop < 0 && attempt < 8; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    *device = "/dev/loop" + std::to_string(number);
    loop = open(device->c_str(), O_RDWR | O_CLOEXEC);
    if (loop >= 0 && ioctl(loop, LOOP_SET_FD, file) != 0) {
      close(loop);
      loop = -1;
    }
  }
  if (file >= 0) close(file);
  close(control);
  if (loop < 0) return -1;
  loop_info64 info;
  std::memset(&info, 0, sizeof info);
  info.lo_offset = partition.offset;
  info.lo_sizelimit = partition.length;
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (ioctl(loop, LOOP_SET_STATUS64, &info) != 0) {
    ioctl(loop, LOOP_CLR_FD, 0);
    close(loop);
    return -1;
  }
  return loop;
}

bool Mount(Place* place, const DiskImage& image, const PartitionEntry& partition) {
  std::error_code ignored;
  std::filesystem::create_directories(place->dir, ignored);
  place->realDir = RealDir(place->dir);
  // A run that was killed leaves its mount behind.
  if (IsMountPoint(place->realDir)) UnmountDir(place->realDir);
  std::string device;
  const int loop = OpenLoopDevice(image.path, partition, &device);
  if (loop < 0) return false;
  // FAT through FUSE too: the host kernel may have no FAT driver. As a
  // block-device mount its unmount waits until the daemon wrote all.
  const uint32_t error =
      place->ntfs
          ? RunProgram({"ntfs-3g", "-o", "streams_interface=xattr", device, place->realDir})
          : RunProgram({"fusefat", "-o", "rw+,blkdev,fsname=" + device, device, place->realDir});
  close(loop);
  return error == ERROR_SUCCESS;
}

// REQUIRES: state.change held.
void Unmount(State& state, const std::string& key) {
  std::vector<Place> gone;
  {
    std::lock_guard<std::mutex> lock(state.list);
    for (auto it = state.mounted.begin(); it != state.mounted.end();)
      if (it->key == key) {
        gone.push_back(*it);
        it = state.mounted.erase(it);
      } else {
        ++it;
      }
  }
  for (const Place& place : gone) UnmountDir(place.realDir);
}

// REQUIRES: state.change held.
void Sync(State& state) {
  if (!state.active) return;
  const std::vector<MountEntry> entries = MountEntries();
  std::vector<std::string> keep;
  for (const MachineVolume& volume : MachineVolumes()) {
    Place place;
    DiskImage image;
    PartitionEntry partition;
    if (!Wanted(state, volume, entries, &place, &image, &partition)) continue;
    bool mounted = false;
    {
      std::lock_guard<std::mutex> lock(state.list);
      for (const Place& m : state.mounted)
        mounted = mounted || (m.key == place.key && m.dir == place.dir);
    }
    keep.push_back(place.key);
    if (mounted || !Mount(&place, image, partition)) continue;
    std::lock_guard<std::mutex> lock(state.list);
    state.mounted.push_back(place);
  }
  std::vector<std::string> stale;
  {
    std::lock_guard<std::mutex> lock(state.list);
    for (const Place& m : state.mounted)
      if (std::find(keep.begin(), keep.end(), m.key) == keep.end()) stale.push_back(m.key);
  }
  for (const std::string& key : stale) Unmount(state, key);
}

bool Within(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

void MountVdsVolumes() {
  State& state = TheState();
  ChangeLock lock(state);
  state.active = true;
  Sync(state);
  // A killed run's mount of a volume that is no longer to be mounted.
  for (const MachineVolume& volume : MachineVolumes()) {
    if (!volume.serviceMade) continue;
    bool ours = false;
    {
      std::lock_guard<std::mutex> listLock(state.list);
      for (const Place& m : state.mounted) ours = ours || m.key == volume.key;
    }
    const std::string realDir = RealDir(volume.dir);
    if (!ours && IsMountPoint(realDir)) UnmountDir(realDir);
  }
}

void UnmountVdsVolumes() {
  State& state = TheState();
  ChangeLock lock(state);
  state.active = false;
  std::vector<Place> gone;
  {
    std::lock_guard<std::mutex> listLock(state.list);
    gone.swap(state.mounted);
    state.reached.clear();
  }
  for (const Place& place : gone) UnmountDir(place.realDir);
}

void SyncVdsVolumeMounts() {
  State& state = TheState();
  ChangeLock lock(state);
  Sync(state);
}

void DismountVdsVolume(const std::string& key) {
  State& state = TheState();
  ChangeLock lock(state);
  state.dismounted.insert(key);
  Unmount(state, key);
}

void MountVdsVolume(const std::string& key) {
  State& state = TheState();
  ChangeLock lock(state);
  state.dismounted.erase(key);
  Sync(state);
}

void UnmountVdsVolumesOnDisk(uint32_t disk) {
  State& state = TheState();
  ChangeLock lock(state);
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> listLock(state.list);
    for (const Place& m : state.mounted)
      if (m.disk == disk) keys.push_back(m.key);
  }
  for (const std::string& key : keys) Unmount(state, key);
}

void ReachVdsVolume(const MachineVolume& volume) {
  State& state = TheState();
  if (!volume.serviceMade || volume.guid.empty() || !state.active || t_changing) return;
  {
    std::lock_guard<std::mutex> lock(state.list);
    if (state.reached.count(volume.guid)) return;
  }
  ChangeLock lock(state);
  if (!state.active) return;
  {
    std::lock_guard<std::mutex> listLock(state.list);
    state.reached.insert(volume.guid);
  }
  Sync(state);
}

void ForgetVdsVolumeReached(const std::string& guid) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.list);
  state.reached.erase(guid);
}

bool IsOnVdsNtfsMount(const std::string& hostPath) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.list);
  for (const Place& m : state.mounted)
    if (m.ntfs && (Within(hostPath, m.dir) || Within(hostPath, m.realDir))) return true;
  return false;
}

}  // namespace platform
