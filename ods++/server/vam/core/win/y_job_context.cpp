/*
 * Runs the Windows side of a backup on top of the base job's object broadcasts.
 * InitializeForBackup registers writers and readies the snapshot managers, then ends in
 * BackupInitialize, which fills the snapshot sets from the object contexts. BackupBegin takes the
 * snapshot after the objects have begun, and BackupEnd completes it before the base drops the
 * contexts. The mount-point map and the change-journal numbers sit beside this flow, shared
 * between threads under the job lock.
 */
#include "ods++/server/vam/core/win/y_job_context.h"

#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/core/win/y_job_context.cpp";
constexpr uint32_t kJobLevelMask = 0x1C00;
constexpr uint32_t kAllDriveTypes = 0xFFFFFFFF;

void Line(uint32_t level, const TQ::YString& text) { Msg(level, "%s", text.c_str()); }

}  // namespace

YJobContext::YJobContext(_tagODSTSK* task, INIT_LEVEL level)
    : YJobContextBase(task, level), m_clusterManager(*this), m_usnValues(0, 0), m_usnValue(0) {}

// Ending here lets Deinitialize reach this class's BackupEnd while m_vssManager still exists; from
// the base destructor the call would stop at the base version. If it throws, m_initialized stays
// true and the base destructor runs the base end broadcast.
YJobContext::~YJobContext() {
  try {
    Deinitialize();
  } catch (const TQ::YError&) {
    // Traced where it was raised.
  }
}

YVssManager::SNAP_MODE YJobContext::GetSnapModeFromJob() {
  if (!IsTaskPresent()) return YVssManager::SNAP_MODE_FULL;
  // Only a single level bit selects a partial mode: 0x2400 masks to 0x400 and is incremental,
  // while 0x1400 keeps both its bits, matches no case and is full.
  switch (JobFlags() & kJobLevelMask) {
    case 0x400:
      return YVssManager::SNAP_MODE_INCREMENTAL;
    case 0x800:
      return YVssManager::SNAP_MODE_DIFFERENTIAL;
    default:
      return YVssManager::SNAP_MODE_FULL;
  }
}

// Object contexts must exist before this is called, since GetObjectContext raises 64 for a VSS
// object without one.
YVssManager& YJobContext::ManagerFor(const std::shared_ptr<YObject>& object) {
  if (auto* vss = dynamic_cast<YVssObject*>(object.get()))
    return vss->VssMgr(GetObjectContext(object));
  return VssMgr();
}

void YJobContext::InitializeForBackup() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  Trace(VAM_JOB, "Backup initializing");
  BuildSelectedObjectList();
  CreateObjectContext();
  BuildMountPointMap();
  const std::list<std::shared_ptr<YObject>> objects = GetSelectedObjectList();
  // Objects can share the job's manager, so every writer is registered before the first manager is
  // initialised.
  for (const auto& object : objects) ManagerFor(object).AddToWriterList(object);
  for (const auto& object : objects) ManagerFor(object).InitializeForBackup(GetSnapModeFromJob());
  // Cancel needs the job lock held here, so a cancel from another thread during this setup lands
  // after this store and is not lost.
  __atomic_store_n(&m_cancelled, false, __ATOMIC_RELEASE);
  BackupInitialize();
}

void YJobContext::BackupInitialize() {
  if (TQ::YWinUtil::IsActiveDirectoryRestoreMode())
    TQ::YRaise(CRITICAL, 12013, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YJobContext::BackupInitialize", VamDriver());
  // The include lists are read after this broadcast, so files an object adds in its own
  // BackupInitialize still bring their volumes into the set.
  YJobContextBase::BackupInitialize();
  if (!IsTaskPresent()) return;
  for (const auto& object : GetSelectedObjectList()) {
    const std::shared_ptr<YObjectContext> context = GetObjectContext(object);
    switch (object->GetObjectInfo()->m_perObjectSnapshot) {
      case 0:
        VssMgr().AddVolumesToSnapSet(context->m_filesToBackup);
        break;
      case 1:
        // An object that is not a VSS object has no manager of its own, so it adds no volumes
        // here.
        if (auto* vss = dynamic_cast<YVssObject*>(object.get()))
          vss->VssMgr(context).AddVolumesToSnapSet(context->m_filesToBackup);
        break;
      default:
        break;
    }
  }
}

void YJobContext::BackupBegin() {
  YJobContextBase::BackupBegin();
  SnapVolumes();
}

void YJobContext::SnapVolumes() {
  if (!IsTaskPresent()) return;
  if (TQ::ClassTraceOn(VAM))
    Line(VAM, "Context " + TQ::YUtil::NumberToString(GetContextNumber()) +
                  ": Creating job context snapshot.");
  if (!VssMgr().CreateBackupSnapshot()) return;
  for (const auto& object : GetSelectedObjectList()) object->PostSnap(GetObjectContext(object));
}

void YJobContext::BackupEnd() {
  // Comes first because the base step removes the object contexts.
  VssMgr().BackupComplete();
  YJobContextBase::BackupEnd();
}

// Entries are added or overwritten but not cleared, so a repeated call keeps paths that have since
// gone.
void YJobContext::BuildMountPointMap() {
  std::vector<TQ::YVolume> volumes;
  TQ::YVolUtil::BuildVolumeList(volumes, kAllDriveTypes);
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  for (const TQ::YVolume& volume : volumes)
    for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i) {
      const std::pair<TQ::YString, TQ::YString> mount = volume.GetMountPath(i);
      m_mountPointMap[mount.first] = mount.second;
    }
}

void YJobContext::AddMountPoint(const TQ::YString& volume, const TQ::YString& mountPath) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  // The key is the path, not the volume: one volume mounted at two paths has two entries.
  m_mountPointMap[mountPath] = volume;
  if (!TQ::ClassTraceOn(VAM)) return;
  Line(VAM, "Updated m_mountPointMap with volume " + volume + " mounted at " + mountPath);
  Line(VAM, "Map now contains:");
  for (const auto& entry : m_mountPointMap)
    Line(VAM, "        " + entry.first + " -> " + entry.second);
}

std::map<TQ::YString, TQ::YString> YJobContext::GetMountPointMap() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  return m_mountPointMap;
}

// One lock covers all three fields, so GetUsnStats cannot pair one volume with another's numbers.
// Only the last volume set is kept.
void YJobContext::SetUsnStats(const TQ::YString& volume, const std::pair<int64_t, int64_t>& values,
                              int64_t value) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  m_usnVolume = volume;
  m_usnValues = values;
  m_usnValue = value;
}

void YJobContext::GetUsnStats(TQ::YString& volume, std::pair<int64_t, int64_t>& values,
                              int64_t& value) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  volume = m_usnVolume;
  values = m_usnValues;
  value = m_usnValue;
}

void YJobContext::LogDump(int level) {
  if (level < 0 || level >= 500 || !TQ::ClassTraceOn(level)) return;
  YJobContextBase::LogDump(level);
  Line(level, "Dumping Job Context VSS manager:");
  VssMgr().LogDump(level);
  Line(level, "Mount Point Map:");
  // The loop walks a copy, so this method does not hold the lock while it writes the lines.
  for (const auto& entry : GetMountPointMap())
    Line(level, " " + entry.first + " -> " + entry.second);
}
