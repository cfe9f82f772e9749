// The server-info model of one machine: its disks, volumes and dynamic-disk
// packs, each with a word of state flags that the restore sets, and the
// machine-wide texts (system root, boot path, P2V status). The add
// operations keep one entry per object and leave out un-initialised disks.
// A value type without a lock: one thread uses a model at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_ldm_pack.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_volume_plex.h"

namespace TQ {
namespace DR {

class YServerInfoContext : public YBase {
 public:
  // Empty lists, version "1.0", the time stamp now (SvcGetTime).
  YServerInfoContext();
  YServerInfoContext(const YServerInfoContext& other) = default;
  YServerInfoContext& operator=(const YServerInfoContext& other) = default;
  ~YServerInfoContext() override;

  // Empties the three lists; texts, time stamp and object names stay.
  void Initialize();

  YString GetVersion() const { return m_version; }
  // Only "1.0": anything else throws (CRITICAL, 105) after "Unsupported
  // version".
  void SetVersion(const YString& version);
  int64_t GetTimeStamp() const { return m_timeStamp; }
  void SetTimeStamp(int64_t timeStamp) { m_timeStamp = timeStamp; }
  YString GetSystemRoot() const { return m_systemRoot; }
  void SetSystemRoot(const YString& path) { m_systemRoot = path; }
  YString GetBootPath() const { return m_bootPath; }
  void SetBootPath(const YString& path) { m_bootPath = path; }
  YString GetP2VStatus() const { return m_p2vStatus; }
  void SetP2VStatus(const YString& status) { m_p2vStatus = status; }

  // Positions below the counts are the caller's to keep.
  uint32_t GetDiskCount() const { return static_cast<uint32_t>(m_disks.size()); }
  YDisk GetDisk(uint32_t index) const { return m_disks[index].first; }
  uint32_t GetVolumeCount() const { return static_cast<uint32_t>(m_volumes.size()); }
  YVolume GetVolume(uint32_t index) const { return m_volumes[index].first; }
  uint32_t GetLdmPackCount() const { return static_cast<uint32_t>(m_packs.size()); }
  YLdmPack GetLdmPack(uint32_t index) const { return m_packs[index].first; }
  uint32_t GetVamObjectCount() const { return static_cast<uint32_t>(m_vamObjects.size()); }
  YString GetVamObject(uint32_t index) const { return m_vamObjects[index]; }

  void AddDisk(const YDisk& disk);
  void AddDisks(const std::vector<YDisk>& disks);
  void AddVolume(const YVolume& volume);
  // Only volumes with a drive letter, and the boot and system volumes.
  void AddVolumes(const std::vector<YVolume>& volumes);
  void AddLdmPack(const YLdmPack& pack);
  void AddLdmPacks(const std::vector<YLdmPack>& packs);
  void AddVamObject(const YString& name);
  void RemoveDisk(const YDisk& disk);
  void RemoveVolume(const YVolume& volume);
  // Disks that are not fixed or sit on USB or IEEE 1394, the volumes with
  // an extent on one, and volumes without plexes.
  void RemoveRemovableDisksAndVolumes();

  // Not present: (DR_EXC, 64).
  YDisk GetDiskById(uint32_t diskNumber) const;
  YDisk GetDisk(const YVolumePlex::_tagEXTENT_INFO& extent) const;
  // The pack holding the disk of the volume's first extent; none:
  // (CRITICAL, 64).
  YLdmPack GetLdmPack(const YVolume& volume) const;
  bool IsVolumeDynamic(const YVolume& volume) const;
  // Disks carrying an extent of a boot or system volume / of another
  // volume, once each in the order first met.
  void GetCriticalDisks(std::vector<YDisk>& disks) const;
  void GetNonCriticalDisks(std::vector<YDisk>& disks) const;

  // Absent objects: (CRITICAL, 64), nothing changed.
  uint32_t GetDiskStateFlag(const YDisk& disk) const;
  void SetDiskStateFlag(const YDisk& disk, uint32_t mask);
  void ClearDiskStateFlag(const YDisk& disk, uint32_t mask);
  uint32_t GetVolumeStateFlag(const YVolume& volume) const;
  void SetVolumeStateFlag(const YVolume& volume, uint32_t mask);
  void ClearVolumeStateFlag(const YVolume& volume, uint32_t mask);
  uint32_t GetLdmPackStateFlag(const YLdmPack& pack) const;
  void SetLdmPackStateFlag(const YLdmPack& pack, uint32_t mask);
  void ClearLdmPackStateFlag(const YLdmPack& pack, uint32_t mask);
  // The flags of the first volume with that mount path (trailing "\" and
  // case aside); 0 when none has it.
  uint32_t GetVolumeStateFlagByDriveLetter(const YString& path) const;

 private:
  template <typename T>
  using Entries = std::vector<std::pair<T, uint32_t>>;

  void CollectDisks(bool critical, std::vector<YDisk>& disks) const;

  Entries<YDisk> m_disks;
  Entries<YVolume> m_volumes;
  Entries<YLdmPack> m_packs;
  int64_t m_timeStamp;
  YString m_version;
  YString m_systemRoot;
  YString m_bootPath;
  std::vector<YString> m_vamObjects;
  YString m_p2vStatus;
};

}  // namespace DR
}  // namespace TQ
