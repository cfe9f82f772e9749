// Snapshots of the emulated machine's volumes, as the snapshot service's
// software provider makes them. A btrfs volume (platform/btrfs_volume.h)
// gets a read-only subvolume snapshot on its own file system; an NTFS image
// (platform/ntfs_image.h) is flushed, cloned (FICLONE where the machine
// root's file system clones, else a sparse copy) and the clone mounted
// read-only. No drive is ever copied file by file, so a volume without
// snapshots (a plain folder) is one the provider does not support.
//
// Each snapshot is recorded in "snapshots/<N>" of the machine root, N being
// the number of its device "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN".
// Snapshots of context 9 outlive their process; others that an ended
// process left behind are deleted at the machine root's first use by this
// process. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/volume_table.h"

namespace platform {

// The persistent context: such snapshots are never cleaned up.
constexpr int32_t kSnapshotContextPersistent = 9;

struct Snapshot {
  uint32_t number = 0;  // N of HarddiskVolumeShadowCopyN
  GUID id{}, setId{};
  std::string volumeGuid;  // "{...}" of the volume it copies
  std::string hostDir;     // host directory of its root
  std::string image;       // an NTFS image's clone; "": a btrfs snapshot
  int64_t created = 0;     // FILETIME of the moment it was taken
  int32_t context = 0;
  int32_t pid = 0;  // the process that took it
};

// "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy" (no number).
extern const char kShadowCopyDevicePrefix[];

// Whether the provider can snapshot the volume.
bool IsSnapshotSupported(const MachineVolume& volume);
// Takes a snapshot of the volume now. ERROR_NOT_SUPPORTED for a volume the
// provider does not support, ERROR_NOT_READY when ntfs-3g refuses a clone,
// else the Win32 error of the snapshot (and nothing is left).
uint32_t TakeSnapshot(const MachineVolume& volume, const GUID& setId, const GUID& id,
                      int32_t context, Snapshot* snapshot);
// Every recorded snapshot of the machine root, by number.
std::vector<Snapshot> ListSnapshots();
bool FindSnapshotByNumber(uint32_t number, Snapshot* snapshot);
bool FindSnapshotById(const GUID& id, Snapshot* snapshot);
// The snapshot this process has met whose root holds the host path
// (no file is read).
bool KnownSnapshotOfHostPath(const std::string& hostPath, Snapshot* snapshot);
// Deletes the snapshot and its record. ERROR_FILE_NOT_FOUND for an
// unknown id.
uint32_t DeleteSnapshot(const GUID& id);

}  // namespace platform
