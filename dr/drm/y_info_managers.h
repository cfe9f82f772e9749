// The part managers of the server-info manager: each collects one kind of
// object from the running system and writes and reads its elements of the
// server-info document. They keep no state but their owner.
#pragma once

#include <tinyxml.h>

#include <utility>
#include <vector>

#include "dr/drm/y_server_info_context.h"
#include "sup++/core/y_base.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_volume_plex.h"
#include "sup++/win/y_win_guid.h"

namespace TQ {
namespace DR {

class YServerInfoManager;
class YServerInfoRecoveryContext;

// The mountPoint elements of one volume.
class YMountInfoManager : public YBase {
 public:
  explicit YMountInfoManager(const YServerInfoManager* owner)
      : YBase("YMountInfoManager", true), m_owner(owner) {}
  ~YMountInfoManager() override {}

  void OutputToXml(const YVolume& volume, TiXmlElement* element) const;
  void LoadFromXml(YVolume& volume, const TiXmlElement* element) const;

  // Maps every mount path of the source volume for the restore's files and
  // re-creates its folder mount points on restored hosts; a mount point
  // that cannot be made is traced and skipped.
  void RestoreMountPoints(YServerInfoRecoveryContext& context, const YVolume& volume) const;

 private:
  const YServerInfoManager* m_owner;
};

// Disks and their partitions.
class YDiskInfoManager : public YBase {
 public:
  explicit YDiskInfoManager(const YServerInfoManager* owner)
      : YBase("YDiskInfoManager", true), m_owner(owner) {}
  ~YDiskInfoManager() override {}

  void LoadFromSystem(YServerInfoContext& model) const;
  // Errors are traced at CRITICAL and thrown again.
  void OutputToXml(const YServerInfoContext& model, TiXmlElement* serverInfo) const;
  void LoadFromXml(YServerInfoContext& model, const TiXmlElement* serverInfo) const;

  // Once per source disk: its destination cleaned, given the source's
  // style, every source partition and the source's signature.
  void RestoreBasicDisk(YServerInfoRecoveryContext& context, const YDisk& source) const;
  // Once per source disk: the source's signature on its destination.
  void RestoreDynamicDisk(YServerInfoRecoveryContext& context, const YDisk& source) const;

 private:
  void OutputDiskPartitionsToXml(const YDisk& disk, TiXmlElement* element) const;
  void LoadDiskPartitionsFromXml(YDisk& disk, const TiXmlElement* element) const;

  const YServerInfoManager* m_owner;
};

// Volumes with their plexes, extents and kernel paths; their mount points
// through the mount part.
class YVolumeInfoManager : public YBase {
 public:
  explicit YVolumeInfoManager(const YServerInfoManager* owner)
      : YBase("YVolumeInfoManager", true), m_mountManager(owner), m_owner(owner) {}
  ~YVolumeInfoManager() override {}

  // Fixed volumes (drive type 3), folder-mounted ones included; a failing
  // volume listing keeps the volumes listed before it.
  void LoadFromSystem(YServerInfoContext& model) const;
  void OutputToXml(const YServerInfoContext& model, TiXmlElement* serverInfo) const;
  void LoadFromXml(YServerInfoContext& model, const TiXmlElement* serverInfo) const;

  // Rebuilds one fixed source volume that is not restored yet (its disk
  // first), gives a boot volume the boot drive letter and marks it
  // restored; errors pass on and leave it unmarked.
  void RestoreVolume(YServerInfoRecoveryContext& context, const YVolume& volume) const;
  void RestoreVolumeMountPoints(YServerInfoRecoveryContext& context, const YVolume& volume) const;

  // Rewrites the restored SYSTEM hive's mounted devices of the source's
  // "DMIO:ID" volumes with the identities of the rebuilt ones; errors are
  // traced and passed on, the values written before them stay.
  void FinalizeRestore(YServerInfoRecoveryContext& context) const;
  // Every kernel path of the model's volumes, in order.
  void BuildKernelPathList(const YServerInfoContext& model,
                           std::vector<YVolumeCtx::_tagKERNEL_PATH>& list) const;

 private:
  typedef std::vector<std::pair<YVolumeCtx::_tagKERNEL_PATH, YVolumeCtx::_tagKERNEL_PATH>>
      KernelPathMap;
  // Pairs of (source kernel path, current kernel path): the source's
  // volume links found among the mount manager's, then every source link
  // of the same identifier with that current path.
  void CreateKernelPathMap(const YServerInfoRecoveryContext& context, KernelPathMap& map) const;
  YWinUtil::YWinGuid RestoreBasicVolume(YServerInfoRecoveryContext& context,
                                        const YVolume& volume) const;
  YWinUtil::YWinGuid RestoreDynamicVolume(YServerInfoRecoveryContext& context,
                                          const YVolume& volume) const;
  void OutputPlexesToXml(const YVolume& volume, TiXmlElement* element) const;
  void LoadPlexesFromXml(YVolume& volume, const TiXmlElement* element) const;
  void OutputPlexExtentsToXml(const YVolumePlex& plex, TiXmlElement* element) const;
  void LoadPlexExtentsFromXml(YVolumePlex& plex, const TiXmlElement* element) const;
  void OutputKernelPathsToXml(const YVolume& volume, TiXmlElement* element) const;
  void LoadKernelPathsFromXml(YVolume& volume, const TiXmlElement* element) const;

  YMountInfoManager m_mountManager;
  const YServerInfoManager* m_owner;
};

// Dynamic-disk packs and their member disks.
class YLdmInfoManager : public YBase {
 public:
  explicit YLdmInfoManager(const YServerInfoManager* owner)
      : YBase("YLdmInfoManager", true), m_owner(owner) {}
  ~YLdmInfoManager() override {}

  void LoadFromSystem(YServerInfoContext& model) const;
  void OutputToXml(const YServerInfoContext& model, TiXmlElement* serverInfo) const;
  void LoadFromXml(YServerInfoContext& model, const TiXmlElement* serverInfo) const;

  // Adds the volume's source disks not restored yet to the recovery
  // environment's pack (each once, in the order of its first extent) and
  // gives them their signatures; the id of the pack holding them.
  YWinUtil::YWinGuid RestoreLdmPack(YServerInfoRecoveryContext& context, const YVolume& volume,
                                    const YLdmPack& pack) const;
  // Writes the diskpart script importing every disk's foreign group to
  // the boot drive and adds a key running it to the post-restore commands
  // ("drp3cmd.ini"); each run adds one more key.
  void FinalizeRestore(YServerInfoRecoveryContext& context) const;

 private:
  // The script's path; a failed write: (CRITICAL, 19).
  YString CreateDiskpartImportScript(YServerInfoRecoveryContext& context) const;

  const YServerInfoManager* m_owner;
};

}  // namespace DR
}  // namespace TQ
