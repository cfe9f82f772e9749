// The snapshot manager's snapshot set: the volumes to snap, the services
// the snapshot needs, the set's creation with its retries, where each
// snapshot lies, the checks that it still does, and its release.
#include <algorithm>
#include <functional>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/os_version.h"
#include "sup/core/system_info.h"
#include "sup/service/service_functions.h"
#include "sup/thread/thread.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_manager_snapshot.cpp";
const char kPrefix[] = "YVssManager ";
// SvcDelay gets this value on each retry pass that makes no attempt, in StartSnapshotSet and
// AddVolumeToSnapSet_Internal alike.
constexpr uint32_t kPollMs = 1000;
// An attempt falls on each poll divisible by 15, so 300 polls give 20 attempts (0, 15, ... 285)
// with 14 delays between neighbours.
constexpr uint32_t kStartPolls = 300, kStartEvery = 15;
// Here 300 polls give 5 attempts, at 0, 60, 120, 180 and 240, with 59 delays between neighbours.
constexpr uint32_t kAddPolls = 300, kAddEvery = 60;
// 10200 seconds is 2 hours 50 minutes; preparing, snapping and completing all pass this same value
// to the wait.
constexpr uint32_t kLongRequestSeconds = 10200;
constexpr uint32_t kServiceNotRunning = 59;
constexpr uint32_t kSnapshotGone = 5143;
// Used for trace text alone. A service missing from this table can still be checked and started by
// CheckVssService.
const struct {
  const char* name;
  const char* description;
} kServices[] = {{"vmms", "Microsoft Hyper-V VSS Writer"},
                 {"vss", "Microsoft VSS Writer"},
                 {"swprv", "Microsoft Software Shadow Copy Provider"}};

// Callers pass their own __LINE__ so that an error points at the service call and not at this
// helper. StartSnapshotSet relies on a failed result arriving as a YError.
void Check(platform::HRESULT result, uint32_t line, const char* function) {
  VssCheck(result, line, kSource, function);
}

TQ::YString Description(const TQ::YString& name) {
  // The comparison is exact. An unknown name yields an empty string, which makes CheckVssService
  // leave out the bracketed description.
  for (const auto& service : kServices)
    if (name == service.name) return service.description;
  return TQ::YString();
}

TQ::YString VolumeText(const TQ::YVolume& volume) { return TQ::YString(volume); }

// One property block taken from the service, freed as it leaves.
struct Properties {
  // Zeroed so that the destructor finds no stray pointers when the service filled nothing in. Do
  // not copy a filled block: both copies would free the same strings.
  platform::VSS_SNAPSHOT_PROP prop{};
  ~Properties() { platform::VssFreeSnapshotProperties(&prop); }
};

// The service may leave a name null; that becomes an empty string here instead of reaching the
// string constructor.
TQ::YString Wide(const char16_t* text) { return text ? TQ::YString(text) : TQ::YString(); }

// Every snapshot of the machine, one property block at a time, each freed
// after its visit (also when the visit throws).
void ForEachSnapshot(platform::IVssBackupComponents* requester, const char* function,
                     const std::function<void(const platform::VSS_SNAPSHOT_PROP&)>& visit) {
  YComPtr<platform::IVssEnumObject> objects;
  // The null ID with VSS_OBJECT_NONE names no starting object, so snapshots of other sets come
  // back too. SaveSnapInformation filters them by set ID; DeleteAllSnapshots wants them all.
  Check(
      requester->Query(GUID{}, platform::VSS_OBJECT_NONE, platform::VSS_OBJECT_SNAPSHOT, &objects),
      __LINE__, function);
  for (;;) {
    platform::VSS_OBJECT_PROP object{};
    uint32_t fetched = 0;
    const platform::HRESULT result = objects->Next(1, &object, &fetched);
    // Ownership is taken before the result is checked, so a throw from Check still frees the
    // strings. If nothing was fetched, the zeroed object leaves nothing to free.
    Properties owned;
    owned.prop = object.Snap;
    Check(result, __LINE__, function);
    // The end of the list shows as a zero count, not as a failed result, so this test must follow
    // the check.
    if (fetched == 0) return;
    visit(owned.prop);
  }
}

}  // namespace

// Only queues the volume; the service hears of it later, in AddVolumeToSnapSet_Internal. Comparing
// GUID paths keeps a volume reached through two mount points from being queued twice.
void YVssManager::AddVolumeToSnapSet(const TQ::YVolume& volume) {
  const TQ::YString guid = volume.GetGuidPath();
  if (std::any_of(m_volumes.begin(), m_volumes.end(),
                  [&](const TQ::YVolume& v) { return v.GetGuidPath() == guid; }))
    return;
  TQ::ClassTrace(VAM_VSS, kPrefix, "Adding selected volume " + VolumeText(volume));
  m_volumes.push_back(volume);
}

void YVssManager::AddVolumesToSnapSet(
    const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  for (const auto& descriptor : descriptors) {
    TQ::YVolume volume = descriptor->GetVolume();
    // Descriptors without a usable volume are passed over silently, since there is nothing to snap
    // for them.
    if (volume.IsInitialized()) AddVolumeToSnapSet(volume);
  }
}

// Empties the request list alone. The set ID and the maps of snapshots already taken stay as they
// are.
void YVssManager::ClearVolumeToSnapSet() { m_volumes.clear(); }

std::vector<TQ::YString> YVssManager::GetSnapVolumes() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  std::vector<TQ::YString> guids;
  // The entries are the volumes' own text form, the same that VolumeText puts in the trace, copied
  // under the lock.
  for (const TQ::YVolume& volume : m_volumes) guids.push_back(TQ::YString(volume));
  return guids;
}

// Returns false when no volume is queued, true once the set exists and is recorded, and throws on
// failure. The lock is held throughout while PrepareForBackup, DoSnapshotSet and
// SaveSnapInformation lock the same mutex again, so m_mutex must allow re-entry by its own thread.
bool YVssManager::CreateBackupSnapshot() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::YString text;
  for (const TQ::YVolume& volume : m_volumes)
    text += (text.empty() ? "" : ", ") + volume.GetPrimaryMountPath();
  if (m_volumes.empty()) return false;
  TQ::ClassTrace(VAM_VSS, kPrefix, "CreateBackupSnapshot(): snapping volumes '" + text + "'");
  // The default "-swprv" only reports a stopped provider service. A setting of "vss,-swprv" would
  // also start vss if it is stopped, and fail the snapshot if that start fails.
  CheckVssServiceList(TQ::YProfile().GetString("debug", "checkServices", "-swprv"));
  try {
    // The order is fixed: volumes can join only a started set, writers must be prepared before the
    // snap, and the device paths that SaveSnapInformation stores exist only after it.
    StartSnapshotSet();
    AddVolumesToSnapSet_Internal();
    PrepareForBackup();
    DoSnapshotSet();
    SaveSnapInformation();
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to create backup snapset ", error);
    throw;
  }
  TQ::ClassTrace(VAM_VSS, kPrefix,
                 "Successfully created backup snapset for volumes '" + text + "'");
  return true;
}

void YVssManager::CheckVssServiceList(const TQ::YString& list) {
  for (const TQ::YString& piece : list.Tokenize(',')) {
    // A leading dash means report only. The name is taken from the character after it, so "-vss"
    // looks up "vss" without starting it.
    if (piece.c_str()[0] == '-')
      CheckVssService(TQ::YString(piece.c_str() + 1), false);
    else
      CheckVssService(piece, true);
  }
}

// A running service returns at once. A stopped one is traced, and then start decides: false
// returns to the caller, true tries to start it and raises error 59 if that does not work.
void YVssManager::CheckVssService(const TQ::YString& name, bool start) {
  if (SvcIsServiceRunning(nullptr, name.c_str())) return;
  const TQ::YString description = Description(name);
  TQ::YString display = "'" + name + "'";
  if (!description.empty()) display += " (" + description + ")";
  TQ::ClassTrace(CRITICAL, kPrefix, "Required service " + display + ", is not running.");
  if (!start) return;
  TQ::ClassTrace(CRITICAL, kPrefix, "Attempting to start service '" + description + "'");
  const uint32_t status = SvcStartService(nullptr, name.c_str());
  if (status == 0) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Service " + display + " successfully started.");
    return;
  }
  // Raised and caught on the spot only to turn the status into a YError whose text the trace can
  // show. The error that reaches the caller is the one below, carrying for instance "vss service
  // not running".
  try {
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YVssManager::CheckVssService", VamDriver());
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Unable to restart required service " + display + ".  ",
                   error);
  }
  const TQ::YString info = name + " service not running";
  TQ::YRaiseInfo(CRITICAL, kServiceNotRunning, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YVssManager::CheckVssService", info.c_str());
}

void YVssManager::StartSnapshotSet() {
  static const char kFunction[] = "YVssManager::StartSnapshotSet";
  TQ::ClassTrace(VAM_VSS, kPrefix, "StartSnapshotSet():");
  // The service builds one snapshot set at a time, so another program's set can block this one for
  // a while. Polls that are not multiples of 15 just delay.
  for (uint32_t poll = 0; poll < kStartPolls; ++poll) {
    if (poll % kStartEvery != 0) {
      SvcDelay(kPollMs);
      continue;
    }
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->StartSnapshotSet()");
    try {
      Check(m_pVssObject->StartSnapshotSet(&m_snapshotSetID), __LINE__, kFunction);
      return;
    } catch (const TQ::YError& error) {
      // Only a set in progress is worth waiting for; any other error leaves at once without
      // further attempts.
      if (error.GetOriginalCcode() != uint32_t(platform::VSS_E_SNAPSHOT_SET_IN_PROGRESS)) throw;
    }
  }
  // Reached only when all 20 attempts met a set in progress, so that code is raised again as the
  // final error.
  TQ::YRaise(CRITICAL, uint32_t(platform::VSS_E_SNAPSHOT_SET_IN_PROGRESS), TQ::YERROR_KIND_COM,
             __LINE__, kSource, kFunction, VamDriver());
}

void YVssManager::AddVolumesToSnapSet_Internal() {
  TQ::ClassTrace(VAM_VSS, kPrefix, "AddVolumesToSnapSet_Internal():");
  for (const TQ::YVolume& volume : m_volumes) AddVolumeToSnapSet_Internal(volume);
}

void YVssManager::AddVolumeToSnapSet_Internal(const TQ::YVolume& volume) {
  static const char kFunction[] = "YVssManager::AddVolumeToSnapSet_Internal";
  TQ::YString mounts;
  // Joins the mount points with commas for the trace below; a volume without any gives an empty
  // text.
  for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i)
    mounts += (i ? ", " : "") + volume.GetMountPath(i).first;
  TQ::ClassTrace(VAM_VSS, kPrefix,
                 "Adding volume to snapshot set '" + volume.GetPrimaryMountPath() +
                     "' with mount points: '" + mounts + "'");
  const TQ::YString guid = volume.GetGuidPath();
  const uint32_t version = SvcGetOSVersion();
  for (uint32_t poll = 0; poll < kAddPolls; ++poll) {
    if (poll % kAddEvery != 0) {
      SvcDelay(kPollMs);
      continue;
    }
    // A later poll gets here only after the snapshot limit was hit, so old snapshots are deleted
    // to make room. This removes snapshots of other sets on the machine too. The first attempt
    // never deletes.
    if (version == 0x501 && poll != 0) {
      TQ::ClassTrace(VAM_VSS, kPrefix, "Forcing delete of snapshots");
      DeleteAllSnapshots();
    }
    GUID snapshotId{};
    TQ::ClassTrace(
        VAM_VSS_DETAIL, kPrefix,
        "Calling m_pVssObject->AddToSnapshotSet for " + guid + " with Microsoft Software provider");
    // The result is kept raw instead of going through Check, because the code below treats an
    // unsupported provider, a full snapshot store and other failures differently.
    platform::HRESULT result =
        m_pVssObject->AddToSnapshotSet(guid, platform::kVssSoftwareProvider, &snapshotId);
    TQ::ClassTrace(
        VAM_VSS_DETAIL, kPrefix,
        "m_pVssObject->AddToSnapshotSet result was " + TQ::YUtil::NumberToString(int64_t(result)));
    // The second provider is tried within the same poll, without a delay, and its result replaces
    // the first one for the tests below.
    if (version == 0x602 && result == platform::VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER) {
      TQ::ClassTrace(CRITICAL, kPrefix,
                     "Failed to snapshot " + guid +
                         " with Microsoft Software Provider, now trying with Micorosoft CSV "
                         "Provider");
      TQ::ClassTrace(
          VAM_VSS_DETAIL, kPrefix,
          "Calling m_pVssObject->AddToSnapshotSet for " + guid + " with Microsoft CSV Provider");
      result = m_pVssObject->AddToSnapshotSet(guid, platform::kVssCsvProvider, &snapshotId);
      TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                     "m_pVssObject->AddToSnapshotSet result was " +
                         TQ::YUtil::NumberToString(int64_t(result)));
    }
    if (result < 0) {
      // Raising and catching here gives a YError that serves both the code comparison and the
      // trace text.
      try {
        TQ::YRaise(VAM_EXC, uint32_t(result), TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction,
                   VamDriver());
      } catch (const TQ::YError& error) {
        // Too many snapshots: go on polling, which leads to the next attempt 60 polls later.
        if (error.GetOriginalCcode() ==
            uint32_t(platform::VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED))
          continue;
        TQ::ClassTrace(
            CRITICAL, kPrefix,
            "Volume not added to snap set, proceeding in non-snap mode " + VolumeText(volume) + " ",
            error);
        // Any other failure drops just this volume and the set goes on without it. No map entry is
        // made, so CheckSnapshotPresent later passes over the volume.
        return;
      }
    }
    // Keyed by GUID path, as CheckSnapshotPresent looks it up. The count tells BackupComplete that
    // there is something to complete.
    m_volumeToSnapshotIdMap[guid] = snapshotId;
    ++m_snapVolumeCount;
    TQ::ClassTrace(VAM_SNAP, kPrefix,
                   "Added volume snap map " + VolumeText(volume) + " " + VssGuidText(snapshotId));
    return;
  }
  // Unlike the failures that drop a single volume, a limit still reached after 5 attempts ends the
  // creation of the whole set.
  TQ::YRaise(CRITICAL, uint32_t(platform::VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED),
             TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction, VamDriver());
}

void YVssManager::PrepareForBackup() {
  static const char kFunction[] = "YVssManager::PrepareForBackup";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS, kPrefix, "PrepareForBackup: starting.");
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->PrepareForBackup()");
  YComPtr<platform::IVssAsync> async;
  // The call merely starts the work; its outcome comes from waiting on the async object, which
  // YComPtr holds until the method ends.
  Check(m_pVssObject->PrepareForBackup(&async), __LINE__, kFunction);
  WaitAndCheckForAsyncOperation(async.Get(), "PrepareForBackup", kLongRequestSeconds);
  TQ::ClassTrace(VAM_VSS, kPrefix, "PrepareForBackup: completed - now checking writer status.");
  // Writers report their own failures separately from the request, so a completed wait is not
  // enough. DoSnapshotSet does the same with a different mask.
  CheckWriterStatus(kFunction, 0x80);
}

void YVssManager::DoSnapshotSet() {
  static const char kFunction[] = "YVssManager::DoSnapshotSet";
  TQ::ClassTrace(VAM_VSS, kPrefix, "DoSnapshotSet: starting");
  TQ::YMutex::YLock lock = m_mutex.Lock();
  try {
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->DoSnapshotSet()");
    YComPtr<platform::IVssAsync> async;
    Check(m_pVssObject->DoSnapshotSet(&async), __LINE__, kFunction);
    // The snapshots can be queried only after this wait, which is why SaveSnapInformation comes
    // after this method.
    WaitAndCheckForAsyncOperation(async.Get(), "DoSnapshotSet", kLongRequestSeconds);
    CheckWriterStatus(kFunction, 0xF00);
    TQ::ClassTrace(VAM_VSS, kPrefix, "DoSnapshotSet: successful finish.");
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to perform snapshot ", error);
    throw;
  }
}

void YVssManager::SaveSnapInformation() {
  static const char kFunction[] = "YVssManager::SaveSnapInformation";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS, kPrefix, "SaveSnapInformation: starting");
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->Query()");
  ForEachSnapshot(m_pVssObject, kFunction, [&](const platform::VSS_SNAPSHOT_PROP& prop) {
    // The query lists the whole machine, so snapshots of other sets are skipped. This needs the ID
    // that StartSnapshotSet stored.
    if (!VssGuidEqual(prop.m_SnapshotSetId, m_snapshotSetID)) return;
    TQ::YVolume volume;
    volume.Initialize(Wide(prop.m_pwszOriginalVolumeName));
    const TQ::YString device = Wide(prop.m_pwszSnapshotDeviceObject);
    // The maps use the device path with its closing backslash, so files can be appended directly,
    // while the trace below prints the bare device.
    const TQ::YString root = TQ::YUtil::AppendPathSep(device, "\\");
    const TQ::YString guid = volume.GetGuidPath();
    // The maps work in both directions: snapshot root to volume, and volume GUID path to root and
    // creation time. Keep their keys in step when changing one.
    m_snapToVolumeMap[root] = volume;
    m_volumeToSnapMap[guid] = root;
    m_snapCreationTimeMap[guid] = prop.m_tsCreationTimestamp;
    TQ::ClassTrace(VAM_VSS, kPrefix, "Snapped volume " + VolumeText(volume));
    TQ::ClassTrace(VAM_VSS, kPrefix, " Mounted at:");
    for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i)
      TQ::ClassTrace(VAM_VSS, kPrefix, "   " + volume.GetMountPath(i).first);
    TQ::ClassTrace(VAM_VSS, kPrefix, " Snapped path: " + device);
    // Registration is skipped when the process has no global object; the maps above are filled
    // either way.
    if (TQ::YGlobal* global = SvcGetGlobal()) global->RegisterVolumeSnapshot(this, root, volume);
  });
  TQ::ClassTrace(VAM_VSS, kPrefix, "SaveSnapInformation: successful completion");
}

void YVssManager::CheckSnapshotPresent(const TQ::YVolume& volume) {
  static const char kFunction[] = "YVssManager::CheckSnapshotPresent";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  auto found = m_volumeToSnapshotIdMap.find(volume.GetGuidPath());
  // A volume that never joined the set has no snapshot to lose, so it passes without an error.
  if (found == m_volumeToSnapshotIdMap.end()) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GetSnapshotProperties()");
  Properties owned;
  const platform::HRESULT result = m_pVssObject->GetSnapshotProperties(found->second, &owned.prop);
  if (result < 0) {
    // The service's own code goes to the trace only. Callers get error 5143 with the drive letter
    // path, whatever the cause was.
    try {
      TQ::YRaise(VAM_EXC, uint32_t(result), TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction,
                 VamDriver());
    } catch (const TQ::YError& error) {
      TQ::ClassTrace(CRITICAL, kPrefix,
                     "Snapshot was released out from under us " + VolumeText(volume) + " ", error);
    }
    TQ::YRaiseInfo(CRITICAL, kSnapshotGone, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   volume.GetDriveLetterPath().c_str(), VamDriver());
  }
  // A snapshot that can still be queried but is not in the created state counts as gone as well.
  if (owned.prop.m_eStatus != platform::VSS_SS_CREATED) {
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "Unexpected snapshot status " + TQ::YUtil::NumberToString(owned.prop.m_eStatus) +
                       " " + VolumeText(volume));
    TQ::YRaiseInfo(CRITICAL, kSnapshotGone, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   volume.GetDriveLetterPath().c_str(), VamDriver());
  }
}

void YVssManager::CheckAllSnapshotsPresent() {
  // CheckSnapshotPresent throws, so the first lost snapshot ends the loop and later volumes are
  // not looked at.
  for (const TQ::YVolume volume : m_volumes) CheckSnapshotPresent(volume);
}

void YVssManager::BackupComplete() {
  static const char kFunction[] = "YVssManager::BackupComplete";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_snapVolumeCount == 0) return;
  // Cleared before the service is called, so a second call does nothing, even if the first one
  // threw.
  m_snapVolumeCount = 0;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->BackupComplete()");
  YComPtr<platform::IVssAsync> async;
  Check(m_pVssObject->BackupComplete(&async), __LINE__, kFunction);
  WaitAndCheckForAsyncOperation(async.Get(), "BackupComplete", kLongRequestSeconds);
  if (SvcGetOSMajorVersion() <= 6) GatherWriterStatus();
}

// Can be called repeatedly: the first call clears the set ID and later ones find nothing to
// delete. YVssObject relies on this, since both BackupClose and CloseComponents call it.
void YVssManager::FreeSnapshotSet() {
  if (!m_pVssObject) return;
  // This debugging switch keeps the snapshots on disk and also leaves the set ID in place.
  if (TQ::YProfile().GetYesNo("debug", "permanentSnapshots", false)) {
    TQ::ClassTrace(VAM_VSS, kPrefix,
                   "Not deleting snapshot Set ID " + VssGuidText(m_snapshotSetID));
    return;
  }
  if (!VssGuidIsNull(m_snapshotSetID)) {
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->DeleteSnapshots()");
    int32_t deleted = 0;
    GUID nondeleted{};
    // The result is not checked, so a failed deletion does not raise an error in the middle of
    // closing a backup.
    m_pVssObject->DeleteSnapshots(m_snapshotSetID, platform::VSS_OBJECT_SNAPSHOT_SET, true,
                                  &deleted, &nondeleted);
  }
  m_snapshotSetID = GUID{};
}

// Deletes without filtering by set, so snapshots made by other programs go too.
// AddVolumeToSnapSet_Internal uses it to get below the snapshot limit.
void YVssManager::DeleteAllSnapshots() {
  static const char kFunction[] = "YVssManager::DeleteAllSnapshots";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS, kPrefix, "Calling m_pVssObject->Query()");
  ForEachSnapshot(m_pVssObject, kFunction, [&](const platform::VSS_SNAPSHOT_PROP& prop) {
    TQ::ClassTrace(VAM_VSS, kPrefix, "Calling m_pVssObject->DeleteSnapshots()");
    int32_t deleted = 0;
    GUID nondeleted{};
    // The first deletion that fails throws out of the visit and ends the run, leaving the
    // remaining snapshots alone.
    Check(m_pVssObject->DeleteSnapshots(prop.m_SnapshotId, platform::VSS_OBJECT_SNAPSHOT, true,
                                        &deleted, &nondeleted),
          __LINE__, kFunction);
  });
}
