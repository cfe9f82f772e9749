// resutils.dll's cluster shared volume functions, answering from the script
// "cluster.ini" in the machine root. One section per cluster shared volume,
// named by its volume path; every path under it is on that volume:
//
//   [csv:C:\ClusterStorage\Volume1\]
//   name=\\?\Volume{...}\   volume name of a successful preparation
//                           (default: the volume path)
//   prepare=5949,5949,0     results of ClusterPrepareSharedVolumeForBackup
//                           in turn, the last one repeating (default 0);
//                           "0" gives the name, "0:" no name, "0:TEXT" TEXT
//   release=0               results of ClusterClearBackupStateForSharedVolume
//                           in turn, the same way
//
// Every call is recorded as one line "<function> <path>" in "cluster.calls"
// in the machine root; a volume's turn is the number of its earlier lines
// of that function, so a test resets the turns by removing the record.
// Without a script no path is on a shared volume. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

BOOL ClusterIsPathOnSharedVolume(const char16_t* path);
// The volume path of a path on a shared volume; ERROR_FILE_NOT_FOUND when
// it is on none, ERROR_INSUFFICIENT_BUFFER when it does not fit.
BOOL ClusterGetVolumePathName(const char16_t* fileName, char16_t* volumePath, uint32_t length);
BOOL ClusterGetVolumeNameForVolumeMountPoint(const char16_t* mountPoint, char16_t* volumeName,
                                             uint32_t length);
// The script's next result for the volume of path; on 0 the volume path and
// name are written (lengths in characters, NUL included, in and out).
uint32_t ClusterPrepareSharedVolumeForBackup(const char16_t* path, char16_t* volumePath,
                                             uint32_t* volumePathLength, char16_t* volumeName,
                                             uint32_t* volumeNameLength);
uint32_t ClusterClearBackupStateForSharedVolume(const char16_t* volumePath);

// The recorded calls in order, for tests.
std::vector<std::string> ClusterCalls();

}  // namespace platform
