/*
 * Pairs the disks of a backed-up machine with those of the machine being restored, and keeps track
 * of what has been rebuilt so far. Both forms of Initialize fill the two models, flag every
 * destination disk and source volume as selected, and then build the map in two first-fit passes.
 * Selections and restored marks go into the models as flag bits, while new object ids go into
 * lists searched by equality. Later lookups read the map as it was last built, so a changed disk
 * selection has no effect until BuildDiskRestoreMap runs again.
 */
#include "dr/drm/y_server_info_recovery_context.h"

#include <algorithm>

#include "dr/drm/y_dr_util.h"
#include "dr/drm/y_server_info_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {

using YDrUtil::VolumeText;

namespace {

const char kPrefix[] = "YServerInfoRecoveryContext:";
const char kFile[] = "dr\\drm\\YServerInfoRecoveryContext";
const uint32_t kBusUsb = 7;
const uint32_t kBus1394 = 4;

// Applied to both sides of a pairing, so a USB or 1394 disk is neither restored from nor restored
// onto.
bool IsUnusableBus(uint32_t bus) { return bus == kBusUsb || bus == kBus1394; }

// Replaces the id of an equal entry or appends one.
template <typename T>
void Record(std::list<std::pair<T, YWinUtil::YWinGuid>>& entries, const T& object,
            const YWinUtil::YWinGuid& id) {
  // Keeps at most one entry per object. Recording volume V with id A and then with id B leaves one
  // entry holding B, so RecordedId can stop at its first match.
  for (auto& entry : entries)
    if (entry.first == object) {
      entry.second = id;
      return;
    }
  entries.emplace_back(object, id);
}

template <typename T>
YWinUtil::YWinGuid RecordedId(const std::list<std::pair<T, YWinUtil::YWinGuid>>& entries,
                              const T& object, const char* function) {
  for (const auto& entry : entries)
    if (entry.first == object) return entry.second;
  // YRaise has to throw here, because no value is returned after it.
  YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, function);
}

}  // namespace

// The header gives the values; these definitions give the constants storage, which is needed if
// one is bound to a reference.
const uint32_t YServerInfoRecoveryContext::FLAG_RESTORED;
const uint32_t YServerInfoRecoveryContext::FLAG_SELECTED;

YServerInfoRecoveryContext::YServerInfoRecoveryContext()
    : YBase("YServerInfoRecoveryContext", true), m_serverInfoManager(new YServerInfoManager) {}

// The base is built afresh with the class name, and the manager is a new one; the models, map, ids
// and boot letter are taken from the other context.
YServerInfoRecoveryContext::YServerInfoRecoveryContext(const YServerInfoRecoveryContext& other)
    : YBase("YServerInfoRecoveryContext", true),
      m_sourceServerInfo(other.m_sourceServerInfo),
      m_destinationServerInfo(other.m_destinationServerInfo),
      m_bootDriveLetter(other.m_bootDriveLetter),
      m_serverInfoManager(new YServerInfoManager),
      m_diskRestoreMap(other.m_diskRestoreMap),
      m_restoredLdmPacks(other.m_restoredLdmPacks),
      m_restoredVolumes(other.m_restoredVolumes) {}

YServerInfoRecoveryContext& YServerInfoRecoveryContext::operator=(
    const YServerInfoRecoveryContext& other) {
  if (this == &other) return *this;
  m_sourceServerInfo = other.m_sourceServerInfo;
  m_destinationServerInfo = other.m_destinationServerInfo;
  m_bootDriveLetter = other.m_bootDriveLetter;
  m_diskRestoreMap = other.m_diskRestoreMap;
  m_restoredLdmPacks = other.m_restoredLdmPacks;
  m_restoredVolumes = other.m_restoredVolumes;
  return *this;  // the manager stays this context's own
}

YServerInfoRecoveryContext::~YServerInfoRecoveryContext() {}

// The steps run in order and none is caught: if the document fails to load, the system is not
// read, and if either load fails, no selection or map work is done.
void YServerInfoRecoveryContext::Initialize(const YString& path) {
  m_serverInfoManager->LoadFromXmlFile(m_sourceServerInfo, path);
  m_serverInfoManager->LoadFromSystem(m_destinationServerInfo);
  InitializeInternal();
}

void YServerInfoRecoveryContext::Initialize(const YServerInfoContext& source,
                                            const YServerInfoContext& destination) {
  m_sourceServerInfo = source;
  m_destinationServerInfo = destination;
  InitializeInternal();
}

// Disk flags must be set before the map is built, since the pass skips a destination without
// FLAG_SELECTED and would pair nothing. The volume flags play no part in the pairing.
void YServerInfoRecoveryContext::InitializeInternal() {
  for (uint32_t i = 0; i < m_destinationServerInfo.GetDiskCount(); ++i)
    m_destinationServerInfo.SetDiskStateFlag(m_destinationServerInfo.GetDisk(i), FLAG_SELECTED);
  for (uint32_t i = 0; i < m_sourceServerInfo.GetVolumeCount(); ++i)
    SelectSourceVolume(m_sourceServerInfo.GetVolume(i));
  BuildDiskRestoreMap();
}

void YServerInfoRecoveryContext::TracePair(const YDisk& source, const YDisk& destination) const {
  ClassTrace(DR_TRACE, kPrefix, "Matched source to destination disks");
  ClassTrace(DR_TRACE, kPrefix, "  Source: " + source.GetMessageLogString());
  ClassTrace(DR_TRACE, kPrefix, "  Destination: " + destination.GetMessageLogString());
}

void YServerInfoRecoveryContext::BuildDiskRestoreMap() {
  // Old pairs must go first, or the pass would take their disks as already mapped and skip them.
  m_diskRestoreMap.clear();
  // The check avoids building a log string for each disk when tracing is off.
  if (ClassTraceOn(DR_TRACE)) {
    for (uint32_t i = 0; i < m_sourceServerInfo.GetDiskCount(); ++i)
      ClassTrace(DR_TRACE, kPrefix,
                 "Source disk: " + m_sourceServerInfo.GetDisk(i).GetMessageLogString());
    for (uint32_t i = 0; i < m_destinationServerInfo.GetDiskCount(); ++i)
      ClassTrace(DR_TRACE, kPrefix,
                 "Destination disk: " + m_destinationServerInfo.GetDisk(i).GetMessageLogString());
  }
  std::vector<YDisk> disks;
  m_sourceServerInfo.GetCriticalDisks(disks);
  // Critical disks get first claim on the destinations. With destinations of 120 and 60 GB in that
  // order, a 50 GB disk going first would take the 120 and leave a critical 100 GB disk without a
  // place.
  BuildDiskRestoreMap_Pass(disks);
  m_sourceServerInfo.GetNonCriticalDisks(disks);
  // A disk from the first pass that turns up in this list again does no harm, because the pass
  // skips sources already mapped.
  BuildDiskRestoreMap_Pass(disks);
  for (const auto& pair : m_diskRestoreMap) TracePair(pair.first, pair.second);
  for (uint32_t i = 0; i < m_sourceServerInfo.GetDiskCount(); ++i) {
    const YDisk disk = m_sourceServerInfo.GetDisk(i);
    // The lookup is made only to learn whether it throws. An unmatched source disk is traced and
    // is not an error here; callers meet it later through the lookup or
    // HaveAllVolumeExtentsBeenAssigned.
    try {
      FindBestCandidateDestinationDisk(disk);
    } catch (const YError&) {
      ClassTrace(DR_TRACE, kPrefix,
                 "No match found for source disk: " + disk.GetMessageLogString());
    }
  }
}

// Takes sources in the order given and destinations in model order, and never undoes a pairing.
// For a 100 GB source and destinations of 60 and 120 GB, the 60 is traced as too small and the 120
// is taken; a following 50 GB source then gets the 60.
void YServerInfoRecoveryContext::BuildDiskRestoreMap_Pass(const std::vector<YDisk>& disks) {
  for (const YDisk& source : disks) {
    if (source.GetSize() == 0 || IsUnusableBus(source.GetBusType())) {
      ClassTrace(DR_TRACE, kPrefix, "Not considering source disk " + source.GetMessageLogString());
      continue;
    }
    if (IsSourceDiskMapped(source)) {
      ClassTrace(DR_TRACE, kPrefix,
                 "Source disk already mapped, skipping " + source.GetMessageLogString());
      continue;
    }
    for (uint32_t i = 0; i < m_destinationServerInfo.GetDiskCount(); ++i) {
      const YDisk destination = m_destinationServerInfo.GetDisk(i);
      const YString text = destination.GetMessageLogString();
      // The tests run from exclusion to size, so the trace gives the first reason a disk was
      // passed over, and the fit is compared only for disks that are otherwise usable.
      if ((m_destinationServerInfo.GetDiskStateFlag(destination) & FLAG_SELECTED) == 0) {
        ClassTrace(DR_TRACE, kPrefix, "Destination disk was excluded, skipping " + text);
      } else if (destination.GetSize() == 0) {
        ClassTrace(DR_TRACE, kPrefix, "Destination disk has size of zero, skipping " + text);
      } else if (IsUnusableBus(destination.GetBusType())) {
        ClassTrace(DR_TRACE, kPrefix,
                   "Destination disk has bus type of BusType" + destination.GetBusTypeString() +
                       ", skipping " + text);
      } else if (IsDestinationDiskMapped(destination)) {
        ClassTrace(DR_TRACE, kPrefix, "Destination disk already mapped, skipping " + text);
      } else if (source <= destination) {
        m_diskRestoreMap.emplace_back(source, destination);
        TracePair(source, destination);
        // Ends the search for this source; going on would pair it with further destinations as
        // well.
        break;
      } else {
        ClassTrace(DR_TRACE, kPrefix, "Source will not fit in destination");
        ClassTrace(DR_TRACE, kPrefix, "  Source: " + source.GetMessageLogString());
        ClassTrace(DR_TRACE, kPrefix, "  Destination: " + text);
      }
    }
  }
}

bool YServerInfoRecoveryContext::IsSourceDiskMapped(const YDisk& disk) const {
  return std::any_of(m_diskRestoreMap.begin(), m_diskRestoreMap.end(),
                     [&](const auto& pair) { return pair.first == disk; });
}

// Keeps the map one to one: a destination serves a single source, even if it has room for two.
bool YServerInfoRecoveryContext::IsDestinationDiskMapped(const YDisk& disk) const {
  return std::any_of(m_diskRestoreMap.begin(), m_diskRestoreMap.end(),
                     [&](const auto& pair) { return pair.second == disk; });
}

uint32_t YServerInfoRecoveryContext::GetCandidateDiskMapCount() const {
  return static_cast<uint32_t>(m_diskRestoreMap.size());
}

std::pair<YDisk, YDisk> YServerInfoRecoveryContext::GetCandidateDiskMap(uint32_t index) const {
  // With two pairs, indexes 0 and 1 are valid and 2 raises. The index is a position in the current
  // map, so it may mean another pair after a rebuild.
  if (index >= m_diskRestoreMap.size())
    YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::DR::YServerInfoRecoveryContext::GetCandidateDiskMap");
  return *std::next(m_diskRestoreMap.begin(), index);
}

// Matches on the source disk's index alone, which lets volume extents, which carry just a disk
// number, be looked up too.
YDisk YServerInfoRecoveryContext::FindBestCandidateDestinationDisk(uint32_t diskNumber) const {
  for (const auto& pair : m_diskRestoreMap)
    if (pair.first.GetIndex() == diskNumber) return pair.second;
  YRaise(DR_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile,
         "TQ::DR::YServerInfoRecoveryContext::FindBestCandidateDestinationDisk");
}

// Only the index of the disk is used; its other properties are not compared with the mapped
// source.
YDisk YServerInfoRecoveryContext::FindBestCandidateDestinationDisk(const YDisk& disk) const {
  return FindBestCandidateDestinationDisk(disk.GetIndex());
}

// Checks the extents of every plex and stops at the first one without a pair. A volume with
// extents on disks 0 and 2 fails when the map holds only disk 0.
bool YServerInfoRecoveryContext::HaveAllVolumeExtentsBeenAssigned(const YVolume& volume) const {
  for (uint32_t p = 0; p < volume.GetPlexCount(); ++p) {
    const YVolumePlex plex = volume.GetPlex(p);
    for (uint32_t e = 0; e < plex.GetExtentCount(); ++e) {
      const uint32_t diskNumber = plex.GetExtent(e).diskIndex;
      // The lookup reports a missing pair by throwing, so the exception is turned into the false
      // result here.
      try {
        FindBestCandidateDestinationDisk(diskNumber);
      } catch (const YError&) {
        ClassTrace(DR_TRACE, kPrefix,
                   "Disk index " + YUtil::NumberToString(diskNumber) + " not assigned, volume " +
                       VolumeText(volume) + " cannot be restored");
        return false;
      }
    }
  }
  return true;
}

// Sets one bit and leaves the others, so a volume can be both selected and restored.
void YServerInfoRecoveryContext::SelectSourceVolume(const YVolume& volume) {
  m_sourceServerInfo.SetVolumeStateFlag(volume, FLAG_SELECTED);
}

void YServerInfoRecoveryContext::DeselectSourceVolume(const YVolume& volume) {
  m_sourceServerInfo.ClearVolumeStateFlag(volume, FLAG_SELECTED);
}

bool YServerInfoRecoveryContext::IsSourceVolumeSelected(const YVolume& volume) const {
  return (m_sourceServerInfo.GetVolumeStateFlag(volume) & FLAG_SELECTED) != 0;
}

// Changes the flag only; the pairs already in the map stay until BuildDiskRestoreMap is called.
void YServerInfoRecoveryContext::SelectDestinationDisk(const YDisk& disk) {
  try {
    m_destinationServerInfo.SetDiskStateFlag(disk, FLAG_SELECTED);
  } catch (const YError&) {
    // A disk the recovery environment does not have cannot be chosen.
  }
}

void YServerInfoRecoveryContext::DeselectDestinationDisk(const YDisk& disk) {
  try {
    m_destinationServerInfo.ClearDiskStateFlag(disk, FLAG_SELECTED);
  } catch (const YError&) {
  }
}

// Unlike the two setters above, this does not catch the model's error.
bool YServerInfoRecoveryContext::IsDestinationDiskSelected(const YDisk& disk) const {
  return (m_destinationServerInfo.GetDiskStateFlag(disk) & FLAG_SELECTED) != 0;
}

void YServerInfoRecoveryContext::MarkSourceDiskAsRestored(const YDisk& disk) {
  m_sourceServerInfo.SetDiskStateFlag(disk, FLAG_RESTORED);
}

bool YServerInfoRecoveryContext::HasSourceDiskBeenRestored(const YDisk& disk) const {
  return (m_sourceServerInfo.GetDiskStateFlag(disk) & FLAG_RESTORED) != 0;
}

void YServerInfoRecoveryContext::MarkSourceVolumeAsRestored(const YVolume& volume,
                                                            const YWinUtil::YWinGuid& id) {
  // The flag comes first: if the model rejects the volume by throwing, no id is recorded for it.
  m_sourceServerInfo.SetVolumeStateFlag(volume, FLAG_RESTORED);
  Record(m_restoredVolumes, volume, id);
}

bool YServerInfoRecoveryContext::HasSourceVolumeBeenRestored(const YVolume& volume) const {
  return (m_sourceServerInfo.GetVolumeStateFlag(volume) & FLAG_RESTORED) != 0;
}

bool YServerInfoRecoveryContext::HasSourceVolumeBeenRestoredByDriveLetterPath(
    const YString& path) const {
  return (m_sourceServerInfo.GetVolumeStateFlagByDriveLetter(path) & FLAG_RESTORED) != 0;
}

YWinUtil::YWinGuid YServerInfoRecoveryContext::GetRestoredVolumeObjectId(
    const YVolume& volume) const {
  // Answers from the recorded ids and not from the flag, so it depends on
  // MarkSourceVolumeAsRestored having run for an equal volume.
  return RecordedId(m_restoredVolumes, volume,
                    "TQ::DR::YServerInfoRecoveryContext::GetRestoredVolumeObjectId");
}

void YServerInfoRecoveryContext::MarkSourceLdmPackAsRestored(const YLdmPack& pack,
                                                             const YWinUtil::YWinGuid& id) {
  // Same order as for volumes: a pack the model rejects leaves no id behind.
  m_sourceServerInfo.SetLdmPackStateFlag(pack, FLAG_RESTORED);
  Record(m_restoredLdmPacks, pack, id);
}

bool YServerInfoRecoveryContext::HasSourceLdmPackBeenRestored(const YLdmPack& pack) const {
  return (m_sourceServerInfo.GetLdmPackStateFlag(pack) & FLAG_RESTORED) != 0;
}

YWinUtil::YWinGuid YServerInfoRecoveryContext::GetRestoredLdmPackObjectId(
    const YLdmPack& pack) const {
  return RecordedId(m_restoredLdmPacks, pack,
                    "TQ::DR::YServerInfoRecoveryContext::GetRestoredLdmPackObjectId");
}

bool YServerInfoRecoveryContext::IsSourceVolumeDynamic(const YVolume& volume) const {
  return m_sourceServerInfo.IsVolumeDynamic(volume);
}

YString YServerInfoRecoveryContext::GetSystemRoot() const {
  return m_sourceServerInfo.GetSystemRoot();
}

YString YServerInfoRecoveryContext::GetBootDriveLetter() const {
  // An empty letter counts as not set. RestoreServerInfo relies on this throw to decide whether to
  // look for an EFI partition.
  if (m_bootDriveLetter.empty())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::DR::YServerInfoRecoveryContext::GetBootDriveLetter");
  return m_bootDriveLetter;
}

}  // namespace DR
}  // namespace TQ
