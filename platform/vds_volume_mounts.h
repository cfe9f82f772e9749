// The file systems of the volumes the disk service stand-in made on
// partitions it created: while the machine root has users (UseNtfsImages,
// platform/ntfs_image.h), a volume with a drive letter or a folder mount
// point has its partition's NTFS (ntfs-3g) or FAT file system mounted on
// its folder through a loop device at the partition's offset and size, so
// that files written on it land in the disk's image. machine.ini's
// volumes keep their plain folders. A volume is not mounted while it is
// dismounted (IVdsVolumeMF::Dismount, until Mount or a format; for good
// when permanently dismounted), nor while it holds no file system. The
// loop device goes with its mount; a mount a killed run left on a folder
// is cleared when the folder is mounted again. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Called by UseNtfsImages and LeaveNtfsImages: the first user's mount of
// every volume that should be mounted, and the last user's unmount.
void MountVdsVolumes();
void UnmountVdsVolumes();
// Mounts and unmounts to match the volumes' letters and folder mount
// points now (called when the mount database changes).
void SyncVdsVolumeMounts();
// Unmounts the volume (by volume-table key) until MountVdsVolume.
void DismountVdsVolume(const std::string& key);
void MountVdsVolume(const std::string& key);
// Unmounts the volumes on the disk, before its table is cleaned.
void UnmountVdsVolumesOnDisk(uint32_t disk);

// True when the host path lies on an NTFS volume mounted here.
bool IsOnVdsNtfsMount(const std::string& hostPath);

}  // namespace platform
