#include "ods++/server/vam/vss/vss_manager_least.h"

#include <algorithm>

#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"

namespace {
const char kPrefix[] = "YVssManager ";
}

void YVssManager::InitializeForBackup(SNAP_MODE mode) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (m_initialized) return;
  m_initialized = true;
  m_mode = mode;
}

void YVssManager::AddVolumesToSnapSet(
    const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  for (const auto& descriptor : descriptors) {
    const TQ::YString& volume = descriptor->GetVolumeGuid();
    if (volume.empty()) continue;
    if (std::find(m_volumes.begin(), m_volumes.end(), volume) == m_volumes.end())
      m_volumes.push_back(volume);
  }
}

bool YVssManager::CreateBackupSnapshot() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (m_volumes.empty()) return false;
  for (const TQ::YString& volume : m_volumes)
    TQ::ClassTrace(VAM, kPrefix, "Volume in snapshot set: " + volume);
  return true;
}

void YVssManager::BackupComplete() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  ++m_completeCalls;
  if (m_completed == 0) ++m_completed;
}

std::vector<TQ::YString> YVssManager::GetSnapVolumes() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_volumes;
}

void YVssManager::LogDump(int level) {
  if (level < 0 || level >= 500 || !TQ::ClassTraceOn(level)) return;
  TQ::YMutex::YLock lock = m_lock.Lock();
  TQ::ClassTrace(level, kPrefix, "Snap mode: " + TQ::YUtil::NumberToString(uint32_t(m_mode)));
  for (const TQ::YString& volume : m_volumes) TQ::ClassTrace(level, kPrefix, "Volume: " + volume);
}
