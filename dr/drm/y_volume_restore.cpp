// Rebuilding one source volume: its disk, its partition formatted like the
// source (recovery and EFI system partitions re-typed to basic data while
// they are formatted), the source's volume GUID, and the boot drive letter.
#include <cstring>

#include "dr/drm/y_dr_util.h"
#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace DR {

using YDrUtil::VolumeText;

namespace {

const char kPrefix[] = "YVolumeInfoManager:";
const uint32_t kDriveFixed = 3;
const unsigned char kMbrRecoveryType = 0x27;
// The MBR type of an NTFS partition, used while formatting in place of the recovery type.
const unsigned char kMbrFormatType = 0x07;

// A GUID is 16 bytes (4 + 2 + 2 + 8) without padding, so comparing the bytes compares the fields.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Partitions Windows will not format under their own type.
bool IsRetyped(const YDisk& disk, const YDisk::_tagPART_INFO& partition) {
  static const GUID kRecovery = YWinUtil::GuidFromString("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC");
  static const GUID kEfiSystem = YWinUtil::GuidFromString("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  // The disk's style is settled before the type field of that style is read. A disk that is
  // neither GPT nor MBR has nothing to re-type and gives false.
  if (disk.IsGpt()) {
    const GUID type = partition.gpt.type;
    return SameGuid(type, kRecovery) || SameGuid(type, kEfiSystem);
  }
  return disk.IsMbr() && partition.mbr.type == kMbrRecoveryType;
}

}  // namespace

// Restores a fixed volume once: a repeated call for the same source volume ends at the second
// check. Mount points are not part of it; RestoreVolumeMountPoints does those.
void YVolumeInfoManager::RestoreVolume(YServerInfoRecoveryContext& context,
                                       const YVolume& volume) const {
  if (volume.GetDriveTypeW() != kDriveFixed) {
    ClassTrace(DR_TRACE, kPrefix, "Not restoring non-fixed volume " + VolumeText(volume));
    return;
  }
  if (context.HasSourceVolumeBeenRestored(volume)) {
    ClassTrace(DR_TRACE, kPrefix, "Source volume " + VolumeText(volume) + " already restored");
    return;
  }
  ClassTrace(DR_TRACE, kPrefix, "Restoring volume " + VolumeText(volume));
  // Both ways return the new volume's id after giving that volume the source's GUID, which the
  // boot steps below depend on.
  const YWinUtil::YWinGuid id = context.IsSourceVolumeDynamic(volume)
                                    ? RestoreDynamicVolume(context, volume)
                                    : RestoreBasicVolume(context, volume);
  if (volume.IsBoot()) {
    YGlobal* global = SvcGetGlobal();
    // The new volume carries the source GUID, so the source path names it.
    context.SetBootDriveLetter(global->GetWinMountMgrApi().AssignDriveLetter(volume.GetGuidPath()));
    const YString letter = context.GetBootDriveLetter();
    global->GetWinpeUtil().AddWinpeRestoreMap(letter, volume.GetGuidPath());
    global->GetWinpeUtil().SetRestoredBootDrive(letter);
  }
  // Marked last, so an exception on the way leaves the volume unmarked and a later call does not
  // take it for restored.
  context.MarkSourceVolumeAsRestored(volume, id);
}

// Takes the volume's partition from the first extent of its first plex, so the volume must have
// both. The partition is addressed on the destination by its offset on the source disk.
YWinUtil::YWinGuid YVolumeInfoManager::RestoreBasicVolume(YServerInfoRecoveryContext& context,
                                                          const YVolume& volume) const {
  const YVolumePlex::_tagEXTENT_INFO extent = volume.GetPlex(0).GetExtent(0);
  const YDisk source = context.m_sourceServerInfo.GetDisk(extent);
  // The disk comes first: the calls below change and format a partition that has to exist on the
  // destination by then.
  m_owner->GetDiskInfoManager().RestoreBasicDisk(context, source);
  const YDisk destination = context.FindBestCandidateDestinationDisk(source);
  const YDisk::_tagPART_INFO partition = source.GetPartition(extent);
  // Worked out once from the source, so the change before the format and the change back after it
  // go together.
  const bool retyped = IsRetyped(source, partition);
  const YVdsApi& vds = SvcGetGlobal()->GetVdsApi();
  if (retyped) {
    if (source.IsGpt()) {
      static const GUID kBasicData =
          YWinUtil::GuidFromString("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
      // An EFI system partition, for example, becomes basic data with attributes 0 here, is
      // formatted and given its GUID, and then gets its type and attributes back. On MBR the type
      // goes from 0x27 to 0x07 and back to 0x27.
      vds.ChangeGptPartitionType(destination, partition.offset, kBasicData);
      vds.ChangeGptPartitionAttributes(destination, partition.offset, 0);
    } else {
      vds.ChangeMbrPartitionType(destination, partition.offset, kMbrFormatType);
    }
  }
  const YWinUtil::YWinGuid id = vds.FormatBasicVolume(destination, partition, volume, true);
  vds.SetVolumeGuid(id, volume);
  // Has to follow the format, which Windows refuses under the original type.
  if (retyped) {
    if (source.IsGpt()) {
      const GUID type = partition.gpt.type;
      vds.ChangeGptPartitionType(destination, partition.offset, type);
      vds.ChangeGptPartitionAttributes(destination, partition.offset, partition.gpt.attributes);
    } else {
      vds.ChangeMbrPartitionType(destination, partition.offset, partition.mbr.type);
    }
  }
  return id;
}

// The pack is restored before the volume, because the new volume is created inside it and needs
// its id. Types are not switched here as they are for basic volumes.
YWinUtil::YWinGuid YVolumeInfoManager::RestoreDynamicVolume(YServerInfoRecoveryContext& context,
                                                            const YVolume& volume) const {
  ClassTrace(DR_TRACE, kPrefix, "Restoring dynamic volume " + VolumeText(volume));
  const YLdmPack pack = context.m_sourceServerInfo.GetLdmPack(volume);
  const YWinUtil::YWinGuid packId =
      m_owner->GetLdmInfoManager().RestoreLdmPack(context, volume, pack);
  const YVdsApi& vds = SvcGetGlobal()->GetVdsApi();
  const YWinUtil::YWinGuid id =
      vds.CreateAndFormatDynamicVolume(packId, volume, context.GetDiskRestoreMap());
  vds.SetVolumeGuid(id, volume);
  return id;
}

void YVolumeInfoManager::RestoreVolumeMountPoints(YServerInfoRecoveryContext& context,
                                                  const YVolume& volume) const {
  m_mountManager.RestoreMountPoints(context, volume);
}

}  // namespace DR
}  // namespace TQ
