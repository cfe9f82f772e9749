/*
 * Puts off the setting of 8.3 names until the caller commits a group. AddShortPath files path and
 * name under the caller's key, and Commit applies that group and drops it. Both lock the same
 * mutex, and Commit holds it during its file calls, so adds from other threads wait.
 */
#include "sup++/win/y_short_path_manager.h"

#include "sup++/core/y_error.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/os_version.h"

namespace TQ {
namespace {
const uint32_t kWindows2000 = 0x500;
}  // namespace

YShortPathManager::YShortPathManager() : YBase("YShortPathManager", true) {}

YShortPathManager::~YShortPathManager() {}

void YShortPathManager::AddShortPath(const YString& path, const YString& shortName, uint64_t key) {
  YMutex::YLock lock = m_mutex.Lock();
  if (CheckIfWeNeedToAdd(path, shortName)) m_shortPaths[key].emplace_back(path, shortName);
}

void YShortPathManager::Commit(uint64_t key) {
  YMutex::YLock lock = m_mutex.Lock();
  auto found = m_shortPaths.find(key);
  if (found == m_shortPaths.end()) return;
  for (const auto& pair : found->second) {
    try {
      YFileUtil::CreateShortFilePath(pair.first, pair.second);
    } catch (const YError&) {
      // One name that cannot be set does not keep the others from theirs.
    }
  }
  m_shortPaths.erase(found);
}

YShortPathManager& YShortPathManager::operator+=(const YShortPathManager& other) {
  if (&other == this) return *this;
  YMutex::YLock lock = m_mutex.Lock();
  // insert leaves a key already present alone: if both maps hold key 7, the list here stays and
  // the other one is not appended.
  for (const auto& entry : other.m_shortPaths) m_shortPaths.insert(entry);
  return *this;
}

bool YShortPathManager::CheckIfWeNeedToAdd(const YString& path, const YString& shortName) {
  // 0x500 itself is refused; 0x501 passes.
  if (SvcGetOSVersion() <= kWindows2000) return false;
  if (shortName.empty()) return false;
  return shortName != YFileUtil::GetShortFilePath(path).c_str();
}

}  // namespace TQ
