// The drive kinds that snapshots can be taken of, each with the
// machine.ini section that makes drive E: one and whether this machine
// can run it (loop devices and the btrfs tools, or FUSE and ntfs-3g).
#pragma once

#include <unistd.h>

#include <vector>

#include "platform/com.h"
#include "platform/run_program.h"
#include "platform/snapshots.h"

struct SnapshotDrive {
  const char* name;
  const char* ini;  // the [volume:E] section
  bool available;
};

inline std::vector<SnapshotDrive> SnapshotDrives() {
  const bool btrfs = geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
                     !platform::FindProgram("mkfs.btrfs").empty();
  const bool ntfs =
      access("/dev/fuse", R_OK | W_OK) == 0 && !platform::FindProgram("ntfs-3g").empty();
  return {{"btrfs", "[volume:E]\nbtrfs=E.img\nsize=128\n", btrfs},
          {"ntfs", "[volume:E]\nntfs=E.ntfs\nsize=16\n", ntfs}};
}

// Takes a snapshot of the volume now, with ids of its own.
inline uint32_t TakeSnapshotNow(const platform::MachineVolume& volume,
                                platform::Snapshot* snapshot) {
  GUID set{}, id{};
  platform::CoCreateGuid(&set);
  platform::CoCreateGuid(&id);
  return platform::TakeSnapshot(volume, set, id, 0, snapshot);
}
