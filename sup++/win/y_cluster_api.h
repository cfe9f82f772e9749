// resutils.dll: the cluster shared volume functions. They are resolved on
// Windows 6.1 only; elsewhere LibraryLoaded is 0 and every member throws.
// A missing entry point makes its member throw TQ::YError (SUP_EXC, 105).
#pragma once

#include <cstdint>

#include "sup++/win/y_library.h"

namespace TQ {

class YClusterApi : public YLibrary {
 public:
  // Loads "resutils.dll" and resolves its entry points; throws as YLibrary.
  YClusterApi();

  // 1 when ClusterIsPathOnSharedVolume is resolved, else 0.
  int LibraryLoaded() const;

  BOOL ClusterIsPathOnSharedVolume(const char16_t* path);
  BOOL ClusterGetVolumePathName(const char16_t* fileName, char16_t* volumePath, uint32_t length);
  BOOL ClusterGetVolumeNameForVolumeMountPoint(const char16_t* mountPoint, char16_t* volumeName,
                                               uint32_t length);
  uint32_t ClusterPrepareSharedVolumeForBackup(const char16_t* path, char16_t* volumePath,
                                               uint32_t* volumePathLength, char16_t* volumeName,
                                               uint32_t* volumeNameLength);
  uint32_t ClusterClearBackupStateForSharedVolume(const char16_t* volumePath);

 private:
  typedef BOOL (*ClusterIsPathOnSharedVolumeFn)(const char16_t*);
  typedef BOOL (*ClusterGetVolumePathNameFn)(const char16_t*, char16_t*, uint32_t);
  typedef BOOL (*ClusterGetVolumeNameForVolumeMountPointFn)(const char16_t*, char16_t*, uint32_t);
  typedef uint32_t (*ClusterPrepareSharedVolumeForBackupFn)(const char16_t*, char16_t*, uint32_t*,
                                                            char16_t*, uint32_t*);
  typedef uint32_t (*ClusterClearBackupStateForSharedVolumeFn)(const char16_t*);
  ClusterIsPathOnSharedVolumeFn m_clusterIsPathOnSharedVolume;
  ClusterGetVolumePathNameFn m_clusterGetVolumePathName;
  ClusterGetVolumeNameForVolumeMountPointFn m_clusterGetVolumeNameForVolumeMountPoint;
  ClusterPrepareSharedVolumeForBackupFn m_clusterPrepareSharedVolumeForBackup;
  ClusterClearBackupStateForSharedVolumeFn m_clusterClearBackupStateForSharedVolume;
};

}  // namespace TQ
