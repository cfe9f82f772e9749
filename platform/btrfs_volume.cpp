/*
 * Mounts btrfs images with the system's tools and remembers them in g_mounted, guarded by g_lock.
 * MountBtrfsVolume makes the image if needed, mounts its top level, binds the drive subvolume on
 * the drive's folder and only then adds the record. The two lookups use the records to find the
 * root that holds a path and the place for snapshots, and UnmountBtrfsVolumes undoes the mounts
 * and clears them.
 */
#include "platform/btrfs_volume.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/run_program.h"
#include "platform/snapshots.h"
#include "platform/types.h"

namespace platform {

const char kVolumeStreamFolder[] = ".kt-streams";

namespace {

const char kDriveSubvolume[] = "drive";
const char kSnapshotFolder[] = "snapshots";
// Inode of every btrfs subvolume's root.
constexpr ino_t kSubvolumeRootInode = 256;

struct Mounted {
  std::string image, top, drive;  // real directories
  std::string driveAsNamed;       // the drive's folder as the volume table names it
};

std::mutex g_lock;
std::vector<Mounted> g_mounted;

std::string TopOf(const MachineVolume& volume) { return MachineRoot() + "/btrfs/" + volume.key; }

bool IsSubvolumeRoot(const std::string& dir) {
  struct statfs fs;
  struct stat st;
  // Both tests are needed: another file system can have an inode 256 too, and a plain folder
  // inside btrfs has a different inode.
  return statfs(dir.c_str(), &fs) == 0 && fs.f_type == BTRFS_SUPER_MAGIC &&
         stat(dir.c_str(), &st) == 0 && st.st_ino == kSubvolumeRootInode;
}

// The image with its drive subvolume and snapshot folder, made when it does
// not exist; a failed attempt leaves no half-made image behind.
uint32_t MakeImage(const MachineVolume& volume, const std::string& top) {
  // A file that exists is taken as a finished image, which is why a failed attempt has to unlink
  // it below.
  if (access(volume.btrfsImage.c_str(), F_OK) == 0) return ERROR_SUCCESS;
  const int fd = open(volume.btrfsImage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  // MiB to bytes: 64 << 20 is 67108864. The file must have its size before mkfs.btrfs lays out the
  // file system.
  const bool sized = ftruncate(fd, static_cast<off_t>(volume.ntfsSizeMiB << 20)) == 0;
  uint32_t error = sized ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  close(fd);
  // Mixed block groups let small images hold data.
  if (error == ERROR_SUCCESS) error = RunProgram({"mkfs.btrfs", "-q", "-M", volume.btrfsImage});
  // Mounted only long enough to create the subvolume and the snapshot folder; MountBtrfsVolume
  // mounts the image again for use.
  if (error == ERROR_SUCCESS) error = RunProgram({"mount", "-o", "loop", volume.btrfsImage, top});
  if (error == ERROR_SUCCESS) {
    error = RunProgram({"btrfs", "subvolume", "create", top + "/" + kDriveSubvolume});
    mkdir((top + "/" + kSnapshotFolder).c_str(), 0700);
    RunProgram({"umount", top});
  }
  if (error != ERROR_SUCCESS) unlink(volume.btrfsImage.c_str());
  return error;
}

bool Within(const std::string& path, const std::string& dir) {
  // The prefix must end at a slash or at the end of the path, so "/m/C" holds "/m/C/a" but not
  // "/m/C2".
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

uint32_t MountBtrfsVolume(const MachineVolume& volume) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::error_code ignored;
  const std::string top = TopOf(volume);
  std::filesystem::create_directories(top, ignored);
  std::filesystem::create_directories(volume.dir, ignored);
  const std::string realTop = RealDir(top), realDrive = RealDir(volume.dir);
  // A run that was killed leaves its mounts behind.
  if (IsMountPoint(realDrive)) RunProgram({"umount", realDrive});
  if (IsMountPoint(realTop)) RunProgram({"umount", realTop});
  uint32_t error = MakeImage(volume, realTop);
  if (error != ERROR_SUCCESS) return error;
  error = RunProgram({"mount", "-o", "loop", volume.btrfsImage, realTop});
  if (error != ERROR_SUCCESS) return error;
  // The bind shows the drive subvolume alone, which keeps the snapshot folder beside it out of the
  // drive's tree.
  error = RunProgram({"mount", "--bind", realTop + "/" + kDriveSubvolume, realDrive});
  if (error != ERROR_SUCCESS) {
    // There is no record of this mount yet, so UnmountBtrfsVolumes would not find it.
    RunProgram({"umount", realTop});
    return error;
  }
  g_mounted.push_back({volume.btrfsImage, realTop, realDrive, volume.dir});
  return ERROR_SUCCESS;
}

void UnmountBtrfsVolumes() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const Mounted& m : g_mounted) {
    RunProgram({"umount", m.drive});
    RunProgram({"umount", m.top});
  }
  g_mounted.clear();
}

bool BtrfsStreamRootOf(const std::string& hostPath, std::string* root) {
  {
    // The block releases g_lock before the snapshot lookup, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_lock);
    // The root is given in the spelling the path came in, resolved or as in the volume table, so
    // it is a prefix of hostPath.
    for (const Mounted& m : g_mounted)
      if (Within(hostPath, m.drive) || Within(hostPath, m.driveAsNamed)) {
        *root = Within(hostPath, m.drive) ? m.drive : m.driveAsNamed;
        return true;
      }
    if (g_mounted.empty()) return false;
  }
  Snapshot snapshot;
  if (!KnownSnapshotOfHostPath(hostPath, &snapshot)) return false;
  *root = snapshot.hostDir;
  return true;
}

bool BtrfsSnapshotPlace(const MachineVolume& volume, std::string* subvolume,
                        std::string* snapshotFolder) {
  if (!volume.btrfsImage.empty()) {
    // The records hold resolved paths, so this one is resolved the same way before the comparison.
    const std::string top = RealDir(TopOf(volume));
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Mounted& m : g_mounted)
      if (m.top == top) {
        *subvolume = top + "/" + kDriveSubvolume;
        *snapshotFolder = top + "/" + kSnapshotFolder;
        return true;
      }
    return false;
  }
  // Without an image the drive's folder itself must be a subvolume root; for "/m/C" the snapshots
  // go to "/m/.C.snapshots".
  const std::string dir = RealDir(volume.dir);
  if (!IsSubvolumeRoot(dir)) return false;
  *subvolume = dir;
  // Beside the drive's folder: the same file system, outside its tree.
  const std::filesystem::path path(dir);
  *snapshotFolder = (path.parent_path() / ("." + path.filename().string() + ".snapshots")).string();
  return true;
}

}  // namespace platform
