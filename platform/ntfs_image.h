// Drives that are real NTFS volumes: an image file in the machine root,
// made by mkntfs at first use and mounted through FUSE by
// "ntfs-3g -o streams_interface=xattr" on the drive's folder while the
// machine root has users in this process. machine.ini:
//
//   [drives]    E=E
//   [volume:E]  ntfs=E.ntfs   image file, relative to the machine root
//               size=64       its size in MiB when it is made (default 64)
//
// On such a drive the system.ntfs_* extended attributes are the volume's
// own metadata and user.* attributes are its named streams. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Facts of an NTFS boot sector.
struct NtfsGeometry {
  uint32_t serial;  // low half of the volume serial number at offset 72
  uint32_t bytesPerSector;
  uint32_t sectorsPerCluster;
};

// Adds a user of the machine root; the first mounts every NTFS image of
// the machine (making images that do not exist yet, clearing a stale mount
// first). ERROR_SUCCESS, or the Win32 error of the first image that could
// not be mounted (the user is counted either way; leave with
// LeaveNtfsImages).
uint32_t UseNtfsImages();
// Drops a user; the last one unmounts the images.
void LeaveNtfsImages();
// Unmounts every image this process mounted and, while users remain,
// mounts those of the machine description now in force (machine reload).
void RemountNtfsImages();

// Mounts an image read-only on dir (a snapshot's clone): ERROR_SUCCESS, or
// ERROR_NOT_READY when ntfs-3g refuses it. IsOnNtfsImage then holds below
// dir until UnmountNtfsImageAt.
uint32_t MountNtfsImageReadOnly(const std::string& image, const std::string& dir);
void UnmountNtfsImageAt(const std::string& dir);

// True when the host path lies on an image this process has mounted.
bool IsOnNtfsImage(const std::string& hostPath);
// The boot-sector facts of an image file; false when it is no NTFS image.
bool ReadNtfsGeometry(const std::string& imagePath, NtfsGeometry* geometry);

}  // namespace platform
