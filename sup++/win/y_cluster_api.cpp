/*
 * Forwards calls to the shared-volume functions of resutils.dll through pointers looked up at run
 * time. The constructor sets the pointers to null and fills them only on the one Windows version
 * served; each wrapper then hands its pointer, its own name and the arguments to Call. Callers can
 * ask LibraryLoaded first to avoid the error an unresolved function raises.
 */
#include "sup++/win/y_cluster_api.h"

#include "sup/core/os_version.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\win\\yclusterapi";
}  // namespace

YClusterApi::YClusterApi()
    : YLibrary("resutils.dll"),
      m_clusterIsPathOnSharedVolume(nullptr),
      m_clusterGetVolumePathName(nullptr),
      m_clusterGetVolumeNameForVolumeMountPoint(nullptr),
      m_clusterPrepareSharedVolumeForBackup(nullptr),
      m_clusterClearBackupStateForSharedVolume(nullptr) {
  // The shared-volume functions serve Windows 6.1 only.
  if (SvcGetOSVersion() != 0x601) return;
  // Each pointer is resolved separately, so one may be missing while the others work.
  Resolve(m_clusterIsPathOnSharedVolume, "ClusterIsPathOnSharedVolume");
  Resolve(m_clusterGetVolumePathName, "ClusterGetVolumePathName");
  Resolve(m_clusterGetVolumeNameForVolumeMountPoint, "ClusterGetVolumeNameForVolumeMountPoint");
  Resolve(m_clusterPrepareSharedVolumeForBackup, "ClusterPrepareSharedVolumeForBackup");
  Resolve(m_clusterClearBackupStateForSharedVolume, "ClusterClearBackupStateForSharedVolume");
}

// Tells whether the first function was resolved, not whether the DLL was loaded: on other Windows
// versions the library is loaded and this still gives 0.
int YClusterApi::LibraryLoaded() const { return m_clusterIsPathOnSharedVolume ? 1 : 0; }

BOOL YClusterApi::ClusterIsPathOnSharedVolume(const char16_t* path) {
  return Call(m_clusterIsPathOnSharedVolume, kSource,
              "TQ::YClusterApi::ClusterIsPathOnSharedVolume", path);
}

BOOL YClusterApi::ClusterGetVolumePathName(const char16_t* fileName, char16_t* volumePath,
                                           uint32_t length) {
  return Call(m_clusterGetVolumePathName, kSource, "TQ::YClusterApi::ClusterGetVolumePathName",
              fileName, volumePath, length);
}

BOOL YClusterApi::ClusterGetVolumeNameForVolumeMountPoint(const char16_t* mountPoint,
                                                          char16_t* volumeName, uint32_t length) {
  return Call(m_clusterGetVolumeNameForVolumeMountPoint, kSource,
              "TQ::YClusterApi::ClusterGetVolumeNameForVolumeMountPoint", mountPoint, volumeName,
              length);
}

uint32_t YClusterApi::ClusterPrepareSharedVolumeForBackup(const char16_t* path,
                                                          char16_t* volumePath,
                                                          uint32_t* volumePathLength,
                                                          char16_t* volumeName,
                                                          uint32_t* volumeNameLength) {
  // The lengths go by pointer, unlike in the wrappers above, so the function can write sizes back.
  // Its status code is returned to the caller, who must check it.
  return Call(m_clusterPrepareSharedVolumeForBackup, kSource,
              "TQ::YClusterApi::ClusterPrepareSharedVolumeForBackup", path, volumePath,
              volumePathLength, volumeName, volumeNameLength);
}

uint32_t YClusterApi::ClusterClearBackupStateForSharedVolume(const char16_t* volumePath) {
  // Ends the backup state that ClusterPrepareSharedVolumeForBackup began, so the two belong in
  // pairs.
  return Call(m_clusterClearBackupStateForSharedVolume, kSource,
              "TQ::YClusterApi::ClusterClearBackupStateForSharedVolume", volumePath);
}

}  // namespace TQ
