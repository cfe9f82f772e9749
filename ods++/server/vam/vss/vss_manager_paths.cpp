// The snapshot manager's path mapping: live paths into the snapshot and
// back, the snapshot's volumes and creation times, and the directory cache.
#include <strings.h>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_handle.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_volume.h"

namespace {

// Translates by volume: the root of a path is looked up in m_volumeToSnapMap or m_snapToVolumeMap
// and swapped for its counterpart, while the rest of the path is kept. Paths on volumes outside
// the snapshot set stay live. The descriptor forms take volume and mount path from the descriptor
// and the string forms work them out from the path. Public calls lock the mutex and then call each
// other, so it must allow the same thread to lock it again.
const char kSource[] = "ods++/server/vam/vss/vss_manager_paths.cpp";
const char kPrefix[] = "YVssManager ";
const char kShadowCopyPrefix[] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
constexpr uint32_t kNotFound = 64;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kVolumeNameBytes = 512;
constexpr size_t kCachedDirectories = 20;
constexpr uint32_t kLogPathIndex = 7;

[[noreturn]] void RaiseNotFound(uint32_t line, const char* function, const TQ::YString& info) {
  TQ::YRaiseInfo(CRITICAL, kNotFound, TQ::YERROR_KIND_STATUS, line, kSource, function, info.c_str(),
                 VamDriver());
}

bool SameWithoutCase(const TQ::YString& a, const TQ::YString& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

// Returns the volume itself when it is not in the map, so the result alone does not tell whether a
// snapshot exists. The GetSnapPath forms search the map first for that reason.
TQ::YString YVssManager::MapVolumeToSnap(const TQ::YString& volume) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  auto found = m_volumeToSnapMap.find(volume);
  return found == m_volumeToSnapMap.end() ? volume : found->second;
}

TQ::YVolume YVssManager::MapSnapToVolume(const TQ::YString& volumePath) const {
  // The size less one leaves out the terminating zero. Anything without the shadow copy prefix is
  // taken as a live volume; a shadow copy that is not in the map raises.
  if (volumePath.compare(0, sizeof kShadowCopyPrefix - 1, kShadowCopyPrefix) != 0)
    return TQ::YVolume(volumePath);
  TQ::YMutex::YLock lock = m_mutex.Lock();
  auto found = m_snapToVolumeMap.find(volumePath);
  if (found == m_snapToVolumeMap.end())
    RaiseNotFound(__LINE__, "YVssManager::MapSnapToVolume",
                  volumePath + " not found in volume map");
  return found->second;
}

TQ::YString YVssManager::GetSnapPath(const TQ::YString& path) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  const TQ::YString root = TQ::YVolUtil::GetVolumePath(path);
  const TQ::YString unique = TQ::YVolUtil::GetUniqueVolumeNameForPath(root);
  // A volume outside the set is read live under the path as given, so the
  // paths that file indexes and reports keep stay those of earlier runs.
  if (m_volumeToSnapMap.find(unique) == m_volumeToSnapMap.end()) return path;
  const TQ::YString snapRoot = MapVolumeToSnap(unique);
  if (snapRoot.empty()) return TQ::YString();
  TQ::YString copy = path;
  if (copy.Replace(root.c_str(), snapRoot.c_str(), 0, 1, false) == 0) return TQ::YString();
  return copy;
}

TQ::YString YVssManager::GetSnapPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // The separator is added before the mount path is searched for, and the live results below carry
  // it too.
  TQ::YString path = TQ::YUtil::AppendPathSep(descriptor->GetPath(), "\\");
  // A descriptor without a volume (nothing was looked up) is read live.
  if (!descriptor->GetVolume().IsInitialized()) return path;
  const TQ::YString guid = descriptor->GetVolume().GetGuidPath();
  if (m_volumeToSnapMap.find(guid) == m_volumeToSnapMap.end()) return path;
  const TQ::YString snapRoot = MapVolumeToSnap(guid);
  path.Replace(descriptor->GetMountPath().c_str(), snapRoot.c_str(), 0, 1, false);
  return path;
}

TQ::YString YVssManager::GetOriginalPath(const TQ::YString& snapPath) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::YString copy = snapPath;
  const TQ::YString root = TQ::YVolUtil::GetVolumePath(snapPath);
  // The volume root is mapped to its volume object, whose primary mount path then stands in for
  // it. A shadow copy root missing from the map raises in MapSnapToVolume.
  const TQ::YString live = MapSnapToVolume(root).GetPrimaryMountPath();
  copy.Replace(root.c_str(), live.c_str());
  TQ::ClassTrace(VAM_SNAP, kPrefix, "Mapped snap path: " + snapPath + " => " + copy);
  return copy;
}

TQ::YString YVssManager::GetOriginalPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                         const TQ::YString& snapPath) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::YString result = snapPath;
  if (!descriptor->GetVolume().IsInitialized()) return result;
  // A whole volume gains its root's backslash when it lacks one.
  if (TQ::YWinUtil::IsPathVolume(result)) result = TQ::YUtil::AppendPathSep(result, "\\");
  const TQ::YString guid = descriptor->GetVolume().GetGuidPath();
  const TQ::YString snapRoot = MapVolumeToSnap(guid);
  const TQ::YString& mountPath = descriptor->GetMountPath();
  // A path already below the mount path is live (its volume was read
  // live): the file system would resolve it to itself.
  const bool live =
      !mountPath.empty() && strncasecmp(result.c_str(), mountPath.c_str(), mountPath.size()) == 0;
  // Tries the snapshot root first and the volume's GUID path only if that replaced nothing. For a
  // volume without a snapshot, both are the same text.
  if (!live && result.Replace(snapRoot.c_str(), mountPath.c_str(), 0, 1, false) == 0 &&
      result.Replace(guid.c_str(), mountPath.c_str(), 0, 1, false) == 0) {
    {
      // Last resort: the file system is asked for the final path of the opened directory. The
      // inner block closes the handle before the attributes are read.
      TQ::YWinUtil::YWinHandle handle(TQ::YFileUtil::OpenForDirectoryListing(snapPath));
      result = TQ::YFileUtil::GetFinalPathNameByHandleW(handle, 0);
    }
    result = result.size() > 4 ? TQ::YString(result.c_str() + 4) : TQ::YString();
    if (TQ::YFileUtil::GetFileAttributesNoException(result) & kReparsePoint) {
      TQ::ClassTrace(
          CRITICAL, kPrefix,
          "Failed to replace path " + result + " with either " + guid + " or " + snapRoot);
      TQ::ClassTrace(CRITICAL, kPrefix, "SnapPath " + snapPath);
      SvcCreateDump(TQ::YUtil::GetPathName(kLogPathIndex, "kttrace_9.txt").c_str());
      RaiseNotFound(__LINE__, "YVssManager::GetOriginalPath", result);
    }
  }
  TQ::ClassTrace(VAM_SNAP, kPrefix,
                 "Mapped snap path: " + snapPath + " - " + mountPath + " => " + result);
  return result;
}

TQ::YVolume YVssManager::MapSnapPathToVolumeObject(const TQ::YString& snapPath) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // The map is keyed by volume roots, so the path is cut down to its root first.
  return MapSnapToVolume(TQ::YVolUtil::GetVolumePath(snapPath));
}

int64_t YVssManager::GetVolumeSnapCreationTime(const TQ::YString& volume) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  auto found = m_snapCreationTimeMap.find(volume);
  if (found == m_snapCreationTimeMap.end())
    RaiseNotFound(__LINE__, "YVssManager::GetVolumeSnapCreationTime",
                  volume + " not found in creation time map");
  return found->second;
}

// An entry found is returned as stored, without consulting the volume map again. Directories
// differing only in case share one entry, and those not on a fixed drive map to themselves.
TQ::YString YVssManager::GetCachedVolumeSnapMap(const TQ::YString& directory) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  for (const auto& entry : m_dirtoSnapPathCache)
    if (SameWithoutCase(entry.first, directory)) return entry.second;
  TQ::YMutex::YLock nested = m_mutex.Lock();
  TQ::YString value = directory;
  if (SvcExtGetDriveType(directory.c_str()) == kDriveFixed) {
    char name[kVolumeNameBytes] = {};
    const uint32_t status =
        SvcExtGetVolumeNameForVolumeMountPoint(directory.c_str(), sizeof name, name);
    // Raises before anything is stored, so a failed lookup is not cached.
    if (status != 0)
      TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YVssManager::GetCachedVolumeSnapMap", VamDriver());
    value = MapVolumeToSnap(name);
  }
  m_dirtoSnapPathCache.emplace_front(directory, value);
  // New entries go in front and the oldest leaves at the back: the twentieth is added and one
  // dropped at once, so 19 remain. A hit does not move its entry forward.
  if (m_dirtoSnapPathCache.size() >= kCachedDirectories) m_dirtoSnapPathCache.pop_back();
  return value;
}

void YVssManager::BuildMountPointMap() {
  std::vector<TQ::YVolume> volumes;
  TQ::YVolUtil::BuildVolumeList(volumes, 0xFFFFFFFF);
  for (const TQ::YVolume& volume : volumes)
    for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i) {
      const std::pair<TQ::YString, TQ::YString> mount = volume.GetMountPath(i);
      m_mountPointMap[mount.first] = mount.second;
    }
}
