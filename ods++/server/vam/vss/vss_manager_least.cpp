// The snapshot manager's backup steps until snapshots are taken: the job's
// backup level and the volumes collected for the snapshot set are kept,
// and every path maps to itself.
#include <algorithm>

#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/win/class_trace.h"

namespace {
const char kPrefix[] = "YVssManager ";
}  // namespace

void YVssManager::InitializeForListing() {}

void YVssManager::AddToWriterList(const std::shared_ptr<YObject>&) {}

void YVssManager::FreeSnapshotSet() {}

TQ::YString YVssManager::GetSnapPath(const TQ::YString& path) { return path; }

TQ::YString YVssManager::GetSnapPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor) {
  return descriptor->GetPath();
}

TQ::YString YVssManager::GetOriginalPath(const TQ::YString& path) { return path; }

TQ::YString YVssManager::GetOriginalPath(const std::shared_ptr<TQ::YFileDescriptor>&,
                                         const TQ::YString& path) {
  return path;
}

void YVssManager::CheckSnapshotPresent(const TQ::YVolume&) {}

TQ::YVolume YVssManager::MapSnapPathToVolumeObject(const TQ::YString& path) {
  return TQ::YVolume(path);
}

void YVssManager::InitializeForBackup(SNAP_MODE mode) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_bInitializedForBackup) return;
  m_bInitializedForBackup = true;
  m_snapMode = mode;
}

void YVssManager::AddVolumesToSnapSet(
    const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  for (const auto& descriptor : descriptors) {
    const TQ::YString& guid = descriptor->GetVolumeGuid();
    TQ::YVolume volume = descriptor->GetVolume();
    if (guid.empty() || !volume.IsInitialized()) continue;
    const bool kept = std::any_of(m_volumes.begin(), m_volumes.end(),
                                  [&](const TQ::YVolume& v) { return TQ::YString(v) == guid; });
    if (!kept) m_volumes.push_back(volume);
  }
}

bool YVssManager::CreateBackupSnapshot() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_volumes.empty()) return false;
  for (const TQ::YVolume& volume : m_volumes)
    TQ::ClassTrace(VAM, kPrefix, "Volume in snapshot set: " + TQ::YString(volume));
  return true;
}

void YVssManager::BackupComplete() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  ++m_backupCompleteCalls;
  if (m_backupCompleted == 0) ++m_backupCompleted;
}

std::vector<TQ::YString> YVssManager::GetSnapVolumes() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  std::vector<TQ::YString> guids;
  for (const TQ::YVolume& volume : m_volumes) guids.push_back(TQ::YString(volume));
  return guids;
}
