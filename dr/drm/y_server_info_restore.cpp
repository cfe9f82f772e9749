// The bare-metal restore's entry: the volume pass, the mount-point pass,
// the system root for the agent's later restore, and the boot drive.
#include "dr/drm/y_dr_util.h"
#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {

using YDrUtil::VolumeText;

namespace {

const char kPrefix[] = "YServerInfoManager:";
const char kFile[] = "dr\\drm\\YServerInfoManager";

// Both passes of RestoreServerInfo ask this, so they work on the same set of volumes.
bool IsToRestore(const YServerInfoRecoveryContext& context, const YVolume& volume) {
  // Boot and system volumes are restored whatever the selection says.
  return context.IsSourceVolumeSelected(volume) || volume.IsBoot() || volume.IsSystem();
}

}  // namespace

// Works through the volumes twice, then stores the system root and settles the boot drive. An
// error on a boot or system volume in the first pass ends the whole restore, and none of the later
// steps run.
void YServerInfoManager::RestoreServerInfo(YServerInfoRecoveryContext& context) const {
  const YServerInfoContext& source = context.m_sourceServerInfo;
  if (source.GetVolumeCount() == 0)
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YServerInfoManager::RestoreServerInfo",
               "No volumes loaded, nothing to restore");

  for (uint32_t i = 0; i < source.GetVolumeCount(); ++i) {
    const YVolume volume = source.GetVolume(i);
    if (!IsToRestore(context, volume)) {
      ClassTrace(DR_TRACE, kPrefix,
                 "Not restoring volume due to it not being selected " + VolumeText(volume));
      continue;
    }
    try {
      RestoreVolume(context, volume);
    } catch (const YError& error) {
      ClassTrace(CRITICAL, kPrefix, "Failed to restore volume " + VolumeText(volume) + " ", error);
      // Other volumes may fail without stopping the rest; the failure is only traced and the loop
      // goes on.
      if (volume.IsBoot() || volume.IsSystem()) throw;
    }
  }

  // A separate loop, so that the volume pass is over before the first mount point is handled. A
  // volume that failed above without ending the restore is still tried here.
  for (uint32_t i = 0; i < source.GetVolumeCount(); ++i) {
    const YVolume volume = source.GetVolume(i);
    if (!IsToRestore(context, volume)) {
      ClassTrace(
          DR_TRACE, kPrefix,
          "Not restoring volume mount points due to it not being selected " + VolumeText(volume));
      continue;
    }
    try {
      RestoreVolumeMountPoints(context, volume);
    } catch (const YError& error) {
      // Nothing is rethrown, even for boot and system volumes: a lost mount point does not stop
      // the restore.
      ClassTrace(CRITICAL, kPrefix,
                 "Failed to restore volume mount points " + VolumeText(volume) + " ", error);
    }
  }

  ClassTrace(DR_TRACE, kPrefix, "Saving system root to profile " + source.GetSystemRoot());
  {
    YProfile profile;
    profile.PutString("configuration", "systemRoot", source.GetSystemRoot());
  }

  try {
    // Called only for its throw when no letter is set; the returned letter is not used.
    context.GetBootDriveLetter();
  } catch (const YError& error) {
    ClassTrace(DR_TRACE, kPrefix, "No boot drive letter set, looking for efi partition. ", error);
    YGlobal* global = SvcGetGlobal();
    // An error from here on leaves the handler and reaches the caller, since the surrounding try
    // no longer covers it. The context gets its letter only after the mount has succeeded.
    const YString letter = global->GetVdsApi().MountEFIPartition(true);
    context.SetBootDriveLetter(letter);
    // Maps the source's boot path to the root of the mounted partition, with the separator added
    // to the letter.
    global->GetWinpeUtil().AddWinpeRestoreMap(source.GetBootPath(),
                                              YUtil::AppendPathSep(letter, "\\"));
    global->GetWinpeUtil().SetRestoredBootDrive(letter);
  }
}

void YServerInfoManager::RestoreVolume(YServerInfoRecoveryContext& context,
                                       const YVolume& volume) const {
  m_volumeManager.RestoreVolume(context, volume);
}

void YServerInfoManager::RestoreVolumeMountPoints(YServerInfoRecoveryContext& context,
                                                  const YVolume& volume) const {
  m_volumeManager.RestoreVolumeMountPoints(context, volume);
}

}  // namespace DR
}  // namespace TQ
