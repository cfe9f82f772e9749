// Drives that are btrfs volumes, so that their snapshots are real
// copy-on-write snapshots (platform/snapshots.h). machine.ini:
//
//   [drives]    C=C
//   [volume:C]  btrfs=C.img   image file, relative to the machine root
//               size=128      its size in MiB when it is made (default 64)
//
// The image is made by mkfs.btrfs at first use with one subvolume for the
// drive; while the machine root has users (UseNtfsImages, which mounts
// every image) its top level is loop-mounted at "btrfs/<key>" of the
// machine root and the drive's subvolume is bound on the drive's folder,
// so snapshots lie on the same file system but outside the drive's tree.
// A drive folder that already is a btrfs subvolume is a btrfs volume too.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/volume_table.h"

namespace platform {

// Makes (when missing) and mounts one image volume, a stale mount of a
// killed run cleared first. Win32 errors (ERROR_FILE_NOT_FOUND without
// the btrfs tools, ERROR_NOT_READY when a tool fails).
uint32_t MountBtrfsVolume(const MachineVolume& volume);
// Unmounts every image this process mounted.
void UnmountBtrfsVolumes();

// Where a btrfs volume's snapshots are made: the subvolume to snapshot and
// the folder that receives them. False for a volume that is no btrfs
// subvolume (or an image not mounted).
bool BtrfsSnapshotPlace(const MachineVolume& volume, std::string* subvolume,
                        std::string* snapshotFolder);

// The hidden folder at the root of a btrfs volume (and so of each of its
// snapshots) that keeps the named streams of its entries
// (platform/named_streams.h); listings leave it out.
extern const char kVolumeStreamFolder[];
// The root of the mounted btrfs drive or snapshot that holds the host path
// (no file is read); false elsewhere.
bool BtrfsStreamRootOf(const std::string& hostPath, std::string* root);

}  // namespace platform
