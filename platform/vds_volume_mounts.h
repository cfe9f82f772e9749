// The file systems of the volumes the disk service stand-in made on
// partitions it created: while the machine root has users (UseNtfsImages,
// platform/ntfs_image.h), a volume with a drive letter or a folder mount
// point, or one reached by its GUID or device path (ReachVdsVolume), has
// its partition's NTFS (ntfs-3g) or FAT file system mounted on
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

struct MachineVolume;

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

// A volume reached by its GUID or device path, as Windows reaches one
// without a letter: from then on it is mounted as one with a letter is,
// until the machine root's last user goes or a letter or folder mount
// point of it is taken away.
void ReachVdsVolume(const MachineVolume& volume);
// The volume of that GUID lost a letter or folder mount point: as taking
// one from a volume reached only by its name, it goes down until reached
// again (called before the mounts are synced).
void ForgetVdsVolumeReached(const std::string& guid);

// True when the host path lies on an NTFS volume mounted here.
bool IsOnVdsNtfsMount(const std::string& hostPath);

}  // namespace platform
