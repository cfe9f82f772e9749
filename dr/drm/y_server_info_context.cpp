/*
 * Keeps the disks, volumes and packs of one machine as lists of pairs, an object and its word of
 * state flags. Adding, removing and flag access share one linear search by the object's own
 * equality, so flags stay with their entry and vanish when it is removed. Volumes refer to disks
 * by disk number through their plexes and extents, and the queries for critical disks, packs and
 * dynamic volumes follow those numbers. Disks therefore have to be in the model before such a
 * query can find them.
 */
#include "dr/drm/y_server_info_context.h"

#include <algorithm>

#include "dr/drm/y_dr_util.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"

namespace TQ {
namespace DR {

using YDrUtil::VolumeText;

namespace {

const char kPrefix[] = "YServerInfoContext:";
const char kFile[] = "dr\\drm\\YServerInfoContext";

// The line number raised is the same for every caller, so the function name is what tells them
// apart.
[[noreturn]] void RaiseAbsent(const char* function) {
  YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, function);
}

// Compares only the object and not its flags. It is a template so that the const and non-const
// lists both get a fitting iterator.
template <typename Entries, typename T>
auto FindEntry(Entries& entries, const T& object) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& entry) { return entry.first == object; });
}

// Returns a reference into the list, so it must be used before an entry is added or removed. An
// absent object throws before anything changes.
template <typename Entries, typename T>
uint32_t& FlagOf(Entries& entries, const T& object, const char* function) {
  auto it = FindEntry(entries, object);
  if (it == entries.end()) RaiseAbsent(function);
  return it->second;
}

// The bus is tested as well because a USB hard disk can report itself as fixed.
bool IsRemovable(const YDisk& disk) {
  const uint32_t bus = disk.GetBusType();
  return !disk.IsFixed() || bus == 7 || bus == 4;  // USB, IEEE 1394
}

}  // namespace

YServerInfoContext::YServerInfoContext()
    : YBase("YServerInfoContext", true),
      m_timeStamp(static_cast<int64_t>(SvcGetTime())),
      m_version("1.0") {}

YServerInfoContext::~YServerInfoContext() {}

void YServerInfoContext::Initialize() {
  m_disks.clear();
  m_volumes.clear();
  m_packs.clear();
}

// Nothing is stored, since the one accepted text is what the constructor already set. The
// comparison is exact: "1.00" throws.
void YServerInfoContext::SetVersion(const YString& version) {
  if (version == "1.0") return;
  ClassTrace(CRITICAL, kPrefix, "Unsupported version");
  YRaise(CRITICAL, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile,
         "TQ::DR::YServerInfoContext::SetVersion");
}

void YServerInfoContext::AddDisk(const YDisk& disk) {
  // This index marks a disk without a number. Extents find their disk by index, so such an entry
  // could not be told from another of its kind.
  if (disk.GetIndex() == 0xFFFFFFFF) {
    ClassTrace(DR_TRACE, kPrefix, "Not adding un-initialized disk " + disk.GetMessageLogString());
    return;
  }
  // A duplicate is ignored, so the entry already stored keeps its flags.
  if (FindEntry(m_disks, disk) != m_disks.end()) return;
  ClassTrace(DR_TRACE, kPrefix, "Adding disk to server info " + disk.GetMessageLogString());
  m_disks.emplace_back(disk, 0);
}

void YServerInfoContext::AddDisks(const std::vector<YDisk>& disks) {
  for (const YDisk& disk : disks) AddDisk(disk);
}

void YServerInfoContext::AddVolume(const YVolume& volume) {
  if (FindEntry(m_volumes, volume) != m_volumes.end()) return;
  ClassTrace(DR_TRACE, kPrefix, "Adding volume to server info " + VolumeText(volume));
  m_volumes.emplace_back(volume, 0);
}

// The filter applies only to this bulk form; AddVolume by itself takes a volume without a drive
// letter too.
void YServerInfoContext::AddVolumes(const std::vector<YVolume>& volumes) {
  for (const YVolume& volume : volumes)
    if (volume.HasDriveLetterPath() || volume.IsBoot() || volume.IsSystem()) AddVolume(volume);
}

void YServerInfoContext::AddLdmPack(const YLdmPack& pack) {
  if (FindEntry(m_packs, pack) != m_packs.end()) return;
  ClassTrace(DR_TRACE, kPrefix, "Adding ldm pack to server info " + pack.GetPackInfo().name);
  m_packs.emplace_back(pack, 0);
}

void YServerInfoContext::AddLdmPacks(const std::vector<YLdmPack>& packs) {
  for (const YLdmPack& pack : packs) AddLdmPack(pack);
}

void YServerInfoContext::AddVamObject(const YString& name) {
  if (std::find(m_vamObjects.begin(), m_vamObjects.end(), name) == m_vamObjects.end())
    m_vamObjects.push_back(name);
}

// An absent disk is ignored here, whereas the flag methods throw for one.
void YServerInfoContext::RemoveDisk(const YDisk& disk) {
  auto it = FindEntry(m_disks, disk);
  if (it != m_disks.end()) m_disks.erase(it);
}

void YServerInfoContext::RemoveVolume(const YVolume& volume) {
  auto it = FindEntry(m_volumes, volume);
  if (it != m_volumes.end()) m_volumes.erase(it);
}

// Collects first and removes afterwards: erasing inside the loops would invalidate their
// iterators, and the volumes need the disks still listed to see which are removable. Packs are
// left as they are.
void YServerInfoContext::RemoveRemovableDisksAndVolumes() {
  std::vector<YDisk> disks;
  std::vector<YVolume> volumes;
  for (const auto& entry : m_volumes) {
    const YVolume& volume = entry.first;
    if (volume.GetPlexCount() == 0) volumes.push_back(volume);
    for (uint32_t p = 0; p < volume.GetPlexCount(); ++p) {
      const YVolumePlex plex = volume.GetPlex(p);
      for (uint32_t e = 0; e < plex.GetExtentCount(); ++e) {
        auto disk = std::find_if(m_disks.begin(), m_disks.end(), [&](const auto& d) {
          return d.first.GetIndex() == plex.GetExtent(e).diskIndex;
        });
        // An extent on an unlisted disk does not count against the volume, but a single extent on
        // a removable disk is enough to drop it.
        if (disk == m_disks.end() || !IsRemovable(disk->first)) continue;
        disks.push_back(disk->first);
        // A volume with two extents on a USB disk is noted twice; the second RemoveVolume finds
        // nothing and does no harm.
        volumes.push_back(volume);
      }
    }
  }
  for (const auto& entry : m_disks)
    if (IsRemovable(entry.first)) disks.push_back(entry.first);
  for (const YDisk& disk : disks) RemoveDisk(disk);
  for (const YVolume& volume : volumes) RemoveVolume(volume);
}

YDisk YServerInfoContext::GetDiskById(uint32_t diskNumber) const {
  for (const auto& entry : m_disks)
    if (entry.first.GetIndex() == diskNumber) return entry.first;
  YRaise(DR_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile,
         "TQ::DR::YServerInfoContext::GetDiskById");
}

YDisk YServerInfoContext::GetDisk(const YVolumePlex::_tagEXTENT_INFO& extent) const {
  return GetDiskById(extent.diskIndex);
}

// Needs a volume with at least one plex and extent. Only that first extent counts: if it lies on
// disk 3, the first pack listing disk 3 is returned, wherever the other extents are.
YLdmPack YServerInfoContext::GetLdmPack(const YVolume& volume) const {
  const uint32_t diskNumber = volume.GetPlex(0).GetExtent(0).diskIndex;
  for (const auto& entry : m_packs)
    for (uint32_t i = 0; i < entry.first.GetDiskCount(); ++i)
      if (entry.first.GetDisk(i) == diskNumber) return entry.first;
  RaiseAbsent("TQ::DR::YServerInfoContext::GetLdmPack");
}

// Judges by the first extent's disk alone, and lets the error of GetDiskById through when the
// model does not hold that disk.
bool YServerInfoContext::IsVolumeDynamic(const YVolume& volume) const {
  return GetDisk(volume.GetPlex(0).GetExtent(0)).IsDynamic();
}

// The choice is made by volume, so a disk holding both the boot volume and a data volume appears
// in the critical and the non-critical list. Earlier contents of the output are dropped.
void YServerInfoContext::CollectDisks(bool critical, std::vector<YDisk>& disks) const {
  disks.clear();
  for (const auto& entry : m_volumes) {
    const YVolume& volume = entry.first;
    if ((volume.IsBoot() || volume.IsSystem()) != critical) continue;
    for (uint32_t p = 0; p < volume.GetPlexCount(); ++p) {
      const YVolumePlex plex = volume.GetPlex(p);
      for (uint32_t e = 0; e < plex.GetExtentCount(); ++e) {
        YDisk disk;
        try {
          disk = GetDisk(plex.GetExtent(e));
        } catch (const YError&) {
          continue;  // an extent on a disk the model does not hold
        }
        if (std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
      }
    }
  }
}

void YServerInfoContext::GetCriticalDisks(std::vector<YDisk>& disks) const {
  CollectDisks(true, disks);
}

void YServerInfoContext::GetNonCriticalDisks(std::vector<YDisk>& disks) const {
  CollectDisks(false, disks);
}

uint32_t YServerInfoContext::GetDiskStateFlag(const YDisk& disk) const {
  // FlagOf hands out a writable reference, hence the cast; the value is only read and copied.
  auto& disks = const_cast<Entries<YDisk>&>(m_disks);
  return FlagOf(disks, disk, "TQ::DR::YServerInfoContext::GetDiskStateFlag");
}

void YServerInfoContext::SetDiskStateFlag(const YDisk& disk, uint32_t mask) {
  // Bits add up: flags 1 with mask 4 become 5, and clearing mask 1 then leaves 4.
  FlagOf(m_disks, disk, "TQ::DR::YServerInfoContext::SetDiskStateFlag") |= mask;
}

void YServerInfoContext::ClearDiskStateFlag(const YDisk& disk, uint32_t mask) {
  FlagOf(m_disks, disk, "TQ::DR::YServerInfoContext::ClearDiskStateFlag") &= ~mask;
}

uint32_t YServerInfoContext::GetVolumeStateFlag(const YVolume& volume) const {
  auto& volumes = const_cast<Entries<YVolume>&>(m_volumes);
  return FlagOf(volumes, volume, "TQ::DR::YServerInfoContext::GetVolumeStateFlag");
}

void YServerInfoContext::SetVolumeStateFlag(const YVolume& volume, uint32_t mask) {
  FlagOf(m_volumes, volume, "TQ::DR::YServerInfoContext::SetVolumeStateFlag") |= mask;
}

void YServerInfoContext::ClearVolumeStateFlag(const YVolume& volume, uint32_t mask) {
  FlagOf(m_volumes, volume, "TQ::DR::YServerInfoContext::ClearVolumeStateFlag") &= ~mask;
}

uint32_t YServerInfoContext::GetLdmPackStateFlag(const YLdmPack& pack) const {
  auto& packs = const_cast<Entries<YLdmPack>&>(m_packs);
  return FlagOf(packs, pack, "TQ::DR::YServerInfoContext::GetLdmPackStateFlag");
}

void YServerInfoContext::SetLdmPackStateFlag(const YLdmPack& pack, uint32_t mask) {
  FlagOf(m_packs, pack, "TQ::DR::YServerInfoContext::SetLdmPackStateFlag") |= mask;
}

void YServerInfoContext::ClearLdmPackStateFlag(const YLdmPack& pack, uint32_t mask) {
  FlagOf(m_packs, pack, "TQ::DR::YServerInfoContext::ClearLdmPackStateFlag") &= ~mask;
}

uint32_t YServerInfoContext::GetVolumeStateFlagByDriveLetter(const YString& path) const {
  // Both sides are normalised alike, so "c:\" and "C:" meet as "C:".
  const YString wanted = YUtil::Upperify(YUtil::RemovePathSep(path, "\\"));
  for (const auto& entry : m_volumes)
    for (uint32_t i = 0; i < entry.first.GetMountPathCount(); ++i)
      if (YUtil::Upperify(YUtil::RemovePathSep(entry.first.GetMountPath(i).first, "\\")) == wanted)
        return entry.second;
  // A volume that is found but has no flags set gives 0 as well, so 0 does not prove the path is
  // unknown.
  return 0;
}

}  // namespace DR
}  // namespace TQ
