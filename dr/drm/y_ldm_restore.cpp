// Re-creating the dynamic-disk pack of a source volume in the recovery
// environment: the destinations of the volume's source disks that are not
// restored yet join the pack and take their sources' signatures.
#include <algorithm>
#include <vector>

#include "dr/drm/y_dr_util.h"
#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace DR {

using YDrUtil::VolumeText;

namespace {

const char kPrefix[] = "YLdmInfoManager:";

}  // namespace

YWinUtil::YWinGuid YLdmInfoManager::RestoreLdmPack(YServerInfoRecoveryContext& context,
                                                   const YVolume& volume,
                                                   const YLdmPack& pack) const {
  const YServerInfoContext& source = context.m_sourceServerInfo;
  ClassTrace(DR_TRACE, kPrefix,
             "Attempting to restore ldm pack " + pack.GetPackInfo().name + " of volume " +
                 VolumeText(volume));
  // Each disk once, in the order of its first extent: a disk already in
  // the list would otherwise be cleaned and added a second time.
  std::vector<YDisk> disks;
  for (uint32_t p = 0; p < volume.GetPlexCount(); ++p) {
    const YVolumePlex plex = volume.GetPlex(p);
    for (uint32_t e = 0; e < plex.GetExtentCount(); ++e) {
      const YDisk disk = source.GetDiskById(plex.GetExtent(e).diskIndex);
      if (context.HasSourceDiskBeenRestored(disk)) {
        ClassTrace(DR_TRACE, kPrefix,
                   "Not restoring dynamic disk, already restored " + disk.GetMessageLogString());
      } else if (std::find(disks.begin(), disks.end(), disk) == disks.end()) {
        ClassTrace(DR_TRACE, kPrefix,
                   "Adding dynamic disk to restore array " + disk.GetMessageLogString());
        disks.push_back(disk);
      }
    }
  }
  if (disks.empty()) return context.GetRestoredLdmPackObjectId(pack);
  // An unmapped disk fails before any destination joins the pack.
  for (const YDisk& disk : disks) context.FindBestCandidateDestinationDisk(disk);

  const YWinUtil::YWinGuid packId =
      SvcGetGlobal()->GetVdsApi().CreateLdmPack(disks, context.GetDiskRestoreMap());
  for (const YDisk& disk : disks) m_owner->GetDiskInfoManager().RestoreDynamicDisk(context, disk);
  context.MarkSourceLdmPackAsRestored(pack, packId);
  return packId;
}

}  // namespace DR
}  // namespace TQ
