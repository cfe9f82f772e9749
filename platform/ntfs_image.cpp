#include "platform/ntfs_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/btrfs_volume.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/machine.h"
#include "platform/run_program.h"
#include "platform/types.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

struct Mounted {
  std::string dir;      // as the volume table names it
  std::string realDir;  // with links resolved, as host paths may arrive
};

struct State {
  std::mutex mutex;
  uint32_t users = 0;
  std::vector<Mounted> mounted;
};

State& TheState() {
  static State state;
  return state;
}

// The image, made at its size when it does not exist yet; a failed attempt
// leaves no half-made image behind.
uint32_t MakeImage(const MachineVolume& volume) {
  if (access(volume.ntfsImage.c_str(), F_OK) == 0) return ERROR_SUCCESS;
  const int fd = open(volume.ntfsImage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  const bool sized = ftruncate(fd, static_cast<off_t>(volume.ntfsSizeMiB << 20)) == 0;
  uint32_t error = sized ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  close(fd);
  if (error == ERROR_SUCCESS) error = RunProgram({"mkntfs", "-F", "-Q", "-q", volume.ntfsImage});
  if (error != ERROR_SUCCESS) unlink(volume.ntfsImage.c_str());
  return error;
}

uint32_t MountImage(const MachineVolume& volume, State& state) {
  uint32_t error = MakeImage(volume);
  if (error != ERROR_SUCCESS) return error;
  std::error_code ignored;
  std::filesystem::create_directories(volume.dir, ignored);
  const std::string realDir = RealDir(volume.dir);
  // A run that was killed leaves its mount behind.
  if (IsMountPoint(realDir)) RunProgram({"fusermount", "-u", realDir});
  error = RunProgram({"ntfs-3g", "-o", "streams_interface=xattr", volume.ntfsImage, realDir});
  if (error != ERROR_SUCCESS) return error;
  state.mounted.push_back({volume.dir, realDir});
  return ERROR_SUCCESS;
}

uint32_t MountAll(State& state) {
  uint32_t first = ERROR_SUCCESS;
  // No image is made or mounted in a root only guessed from the working
  // directory; the machine start-up names is mounted at its reload.
  if (MachineRootIsProvisional()) return first;
  for (const MachineVolume& volume : MachineVolumes()) {
    if (volume.ntfsImage.empty() && volume.btrfsImage.empty()) continue;
    const uint32_t error =
        volume.ntfsImage.empty() ? MountBtrfsVolume(volume) : MountImage(volume, state);
    if (first == ERROR_SUCCESS) first = error;
  }
  MountVdsVolumes();
  return first;
}

void UnmountAll(State& state) {
  for (const Mounted& m : state.mounted) RunProgram({"fusermount", "-u", m.realDir});
  state.mounted.clear();
  UnmountBtrfsVolumes();
  UnmountVdsVolumes();
}

bool Within(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// Tests and short runs end without a last LeaveNtfsImages: nothing stays
// mounted after the process.
struct UnmountAtExit {
  ~UnmountAtExit() {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    UnmountAll(TheState());
  }
};

}  // namespace

uint32_t UseNtfsImages() {
  State& state = TheState();  // made first, so that it outlives atExit
  static UnmountAtExit atExit;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.users++ > 0) return ERROR_SUCCESS;
  return MountAll(state);
}

void LeaveNtfsImages() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.users == 0 || --state.users > 0) return;
  UnmountAll(state);
}

void RemountNtfsImages() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  UnmountAll(state);
  if (state.users > 0) MountAll(state);
}

uint32_t MountNtfsImageReadOnly(const std::string& image, const std::string& dir) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string realDir = RealDir(dir);
  if (IsMountPoint(realDir)) RunProgram({"fusermount", "-u", realDir});
  const uint32_t error =
      RunProgram({"ntfs-3g", "-o", "ro,streams_interface=xattr", image, realDir});
  if (error != ERROR_SUCCESS) return error;
  state.mounted.push_back({dir, realDir});
  return ERROR_SUCCESS;
}

void UnmountNtfsImageAt(const std::string& dir) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::string realDir = RealDir(dir);
  for (auto it = state.mounted.begin(); it != state.mounted.end(); ++it)
    if (it->realDir == realDir) {
      state.mounted.erase(it);
      break;
    }
  // A mount a killed run left is unmounted too.
  if (IsMountPoint(realDir)) RunProgram({"fusermount", "-u", realDir});
}

bool IsOnNtfsImage(const std::string& hostPath) {
  State& state = TheState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const Mounted& m : state.mounted)
      if (Within(hostPath, m.dir) || Within(hostPath, m.realDir)) return true;
  }
  return IsOnVdsNtfsMount(hostPath);
}

bool ReadNtfsGeometry(const std::string& imagePath, NtfsGeometry* geometry) {
  uint8_t sector[512];
  std::ifstream in(imagePath, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(sector), sizeof sector)) return false;
  if (std::string(reinterpret_cast<const char*>(sector + 3), 8) != "NTFS    ") return false;
  geometry->bytesPerSector = Get16(sector + 11);
  // Over 128 the count is a negative power of two.
  const uint32_t perCluster = sector[13];
  geometry->sectorsPerCluster = perCluster > 128 ? 1u << (256 - perCluster) : perCluster;
  geometry->serial = Get32(sector + 72);
  return geometry->bytesPerSector != 0 && geometry->sectorsPerCluster != 0;
}

}  // namespace platform
