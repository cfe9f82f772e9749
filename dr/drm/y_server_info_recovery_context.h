// The state of one bare-metal restore: the source model (the machine as it
// was backed up) and the destination model (the machine being restored),
// the user's selections, the disk restore map that pairs source disks with
// destination disks, the volumes and packs already rebuilt with their new
// ids, and the drive letter of the restored boot volume.
//
// Selections and restored marks are the models' state flags. The map is
// built once by Initialize, first fit, critical disks first; a caller that
// changes the destination selection builds it again. Each context owns a
// server-info manager of its own; a copy never shares it.
// No lock: one thread uses a context at a time.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "dr/drm/y_server_info_context.h"
#include "sup++/core/y_auto_ptr.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_ldm_pack.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_guid.h"

namespace TQ {
namespace DR {

class YServerInfoManager;

class YServerInfoRecoveryContext : public YBase {
 public:
  typedef std::list<std::pair<YDisk, YDisk>> DiskRestoreMap;

  static const uint32_t FLAG_RESTORED = 1;
  static const uint32_t FLAG_SELECTED = 2;

  YServerInfoRecoveryContext();
  YServerInfoRecoveryContext(const YServerInfoRecoveryContext& other);
  YServerInfoRecoveryContext& operator=(const YServerInfoRecoveryContext& other);
  ~YServerInfoRecoveryContext() override;

  // The source model from the document at path, the destination model
  // from the running system; their errors pass on and leave the map
  // unbuilt.
  void Initialize(const YString& path);
  void Initialize(const YServerInfoContext& source, const YServerInfoContext& destination);

  // Empties the map and pairs the source disks again: the critical disks,
  // then the others, each taking the first selected, non-empty, non-USB,
  // non-1394, unpaired destination disk at least its size.
  void BuildDiskRestoreMap();
  const DiskRestoreMap& GetDiskRestoreMap() const { return m_diskRestoreMap; }
  uint32_t GetCandidateDiskMapCount() const;
  // Past the count: (CRITICAL, 64).
  std::pair<YDisk, YDisk> GetCandidateDiskMap(uint32_t index) const;
  // The destination paired with that source disk number; none: (DR_EXC, 64).
  YDisk FindBestCandidateDestinationDisk(uint32_t diskNumber) const;
  YDisk FindBestCandidateDestinationDisk(const YDisk& disk) const;
  // Every extent of the volume on a paired source disk; true without plexes.
  bool HaveAllVolumeExtentsBeenAssigned(const YVolume& volume) const;

  // Source volumes and the marks: an object not in its model throws
  // (CRITICAL, 64). A destination disk not in its model is ignored.
  void SelectSourceVolume(const YVolume& volume);
  void DeselectSourceVolume(const YVolume& volume);
  bool IsSourceVolumeSelected(const YVolume& volume) const;
  void SelectDestinationDisk(const YDisk& disk);
  void DeselectDestinationDisk(const YDisk& disk);
  bool IsDestinationDiskSelected(const YDisk& disk) const;

  void MarkSourceDiskAsRestored(const YDisk& disk);
  bool HasSourceDiskBeenRestored(const YDisk& disk) const;
  // Sets the mark and records the id, replacing an earlier one.
  void MarkSourceVolumeAsRestored(const YVolume& volume, const YWinUtil::YWinGuid& id);
  bool HasSourceVolumeBeenRestored(const YVolume& volume) const;
  // Of the source volume mounted at the path; false when none is.
  bool HasSourceVolumeBeenRestoredByDriveLetterPath(const YString& path) const;
  // Never recorded: (CRITICAL, 64).
  YWinUtil::YWinGuid GetRestoredVolumeObjectId(const YVolume& volume) const;
  void MarkSourceLdmPackAsRestored(const YLdmPack& pack, const YWinUtil::YWinGuid& id);
  bool HasSourceLdmPackBeenRestored(const YLdmPack& pack) const;
  YWinUtil::YWinGuid GetRestoredLdmPackObjectId(const YLdmPack& pack) const;

  bool IsSourceVolumeDynamic(const YVolume& volume) const;
  YString GetSystemRoot() const;

  void SetBootDriveLetter(const YString& letter) { m_bootDriveLetter = letter; }
  // None set yet: (CRITICAL, 36).
  YString GetBootDriveLetter() const;

  YServerInfoContext m_sourceServerInfo;
  YServerInfoContext m_destinationServerInfo;

 private:
  void InitializeInternal();
  void BuildDiskRestoreMap_Pass(const std::vector<YDisk>& disks);
  bool IsSourceDiskMapped(const YDisk& disk) const;
  bool IsDestinationDiskMapped(const YDisk& disk) const;
  void TracePair(const YDisk& source, const YDisk& destination) const;

  YString m_bootDriveLetter;
  YAutoPtr<YServerInfoManager> m_serverInfoManager;
  DiskRestoreMap m_diskRestoreMap;
  std::list<std::pair<YLdmPack, YWinUtil::YWinGuid>> m_restoredLdmPacks;
  std::list<std::pair<YVolume, YWinUtil::YWinGuid>> m_restoredVolumes;
};

}  // namespace DR
}  // namespace TQ
