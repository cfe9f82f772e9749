// A restored volume's mount paths: each is mapped for the files the agent
// restores later, and a folder mount point is made again when both the
// volume and the volume holding the folder were restored. Drive letters
// come back with the restored system itself.
#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_volume.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YMountInfoManager:";
const char kFile[] = "dr\\drm\\YMountInfoManager";

// A volume known only by its GUID path, enough to find it in a model.
YVolume VolumeByGuid(const YString& guidPath) {
  YVolumeCtx::_tagVOL_INFO info{};
  info.guid = guidPath;
  return YVolume(info);
}

bool IsFolderMountToMake(const YServerInfoRecoveryContext& context, const YString& path,
                         const YString& destination) {
  if (YVolUtil::IsPathDriveLetter(path)) return false;
  if (!context.HasSourceVolumeBeenRestored(VolumeByGuid(destination))) return false;
  return context.HasSourceVolumeBeenRestoredByDriveLetterPath(YWinUtil::GetVolumeFromPath(path));
}

void CreateFolderMount(const YString& path, const YString& destination) {
  const YWinpeUtil& winpe = SvcGetGlobal()->GetWinpeUtil();
  const YString volume = YWinUtil::GetVolumeFromPath(path);
  const YString host = winpe.IsWinpeMode() ? winpe.MapWinpeRestorePath(volume)
                                           : YWinUtil::PrependLongPathPrefix(volume);
  const YString folder = YUtil::AppendPathSep(host, "\\") + YWinUtil::RemoveVolumeFromPath(path);
  ClassTrace(DR_TRACE, kPrefix,
             "Creating mount point, source " + folder + " Target: " + destination);
  // The path comes from the backup's document: it may not lead off the
  // volume that holds it.
  YPathConfinement confinement;
  confinement.AddRoot(YUtil::AppendPathSep(host, "\\"));
  if (const char* why = confinement.Check(folder, true))
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YMountInfoManager::RestoreMountPoints", why);
  YFileUtil::CreatePath(folder, 0, true);
  const uint32_t status = SvcExtSetVolumeMountPoint(folder.c_str(), destination.c_str());
  if (status != 0)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::DR::YMountInfoManager::RestoreMountPoints");
}

}  // namespace

void YMountInfoManager::RestoreMountPoints(YServerInfoRecoveryContext& context,
                                           const YVolume& volume) const {
  for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i) {
    const std::pair<YString, YString> mount = volume.GetMountPath(i);
    const YString& path = mount.first;
    const YString& destination = mount.second;
    ClassTrace(DR_TRACE, kPrefix, "Restoring mount point on volume " + volume.GetGuidPath());
    ClassTrace(DR_TRACE, kPrefix, "   Path " + path);
    ClassTrace(DR_TRACE, kPrefix, "   Destination " + destination);
    SvcGetGlobal()->GetWinpeUtil().AddWinpeRestoreMap(path, destination);
    if (!IsFolderMountToMake(context, path, destination)) {
      ClassTrace(DR_TRACE, kPrefix, "Not restoring mount path " + path + " " + destination);
      continue;
    }
    try {
      CreateFolderMount(path, destination);
    } catch (const YError& error) {
      ClassTrace(
          CRITICAL, kPrefix,
          "Failed to restore mount path source " + path + " destination " + destination + " ",
          error);
    }
  }
}

}  // namespace DR
}  // namespace TQ
