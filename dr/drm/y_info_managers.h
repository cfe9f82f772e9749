// The part managers of the server-info manager: each collects one kind of
// object from the running system and writes and reads its elements of the
// server-info document. They keep no state but their owner.
#pragma once

#include <tinyxml.h>

#include "dr/drm/y_server_info_context.h"
#include "sup++/core/y_base.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_volume_plex.h"

namespace TQ {
namespace DR {

class YServerInfoManager;

// The mountPoint elements of one volume.
class YMountInfoManager : public YBase {
 public:
  explicit YMountInfoManager(const YServerInfoManager* owner)
      : YBase("YMountInfoManager", true), m_owner(owner) {}
  ~YMountInfoManager() override {}

  void OutputToXml(const YVolume& volume, TiXmlElement* element) const;
  void LoadFromXml(YVolume& volume, const TiXmlElement* element) const;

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

 private:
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

 private:
  const YServerInfoManager* m_owner;
};

}  // namespace DR
}  // namespace TQ
