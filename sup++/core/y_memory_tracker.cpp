#include "sup++/core/y_memory_tracker.h"

#include <string>
#include <utility>

#include "sup++/core/y_base.h"
#include "sup/core/machine_info.h"
#include "sup/core/resource_lock.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace_sink.h"

namespace TQ {

namespace {

const char kLockName[] = "Sup++: Memory tracker lock";
const char kUnreleased[] = "Sup++: Unreleased object: ";
// The class-layer line prefix: the tracker's class name and a colon.
const char kLogPrefix[] = "YMemoryTracker:";

// Holds the tracker's resource lock for a scope.
class LockScope {
 public:
  explicit LockScope(uint64_t lock) : m_lock(lock) { SvcLockResource(m_lock); }
  ~LockScope() { SvcUnlockResource(m_lock); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  uint64_t m_lock;
};

}  // namespace

YMemoryTracker::YMemoryTracker() : YMemoryTracker(SvcIsDebugBuild() != 0) {}

YMemoryTracker::YMemoryTracker(bool active) : m_active(active), m_lock(0), m_entries(8) {
  m_entries.max_load_factor(1.0f);
  // Without its lock the table could not be shared between threads: the
  // tracker then stays inactive.
  if (m_active && SvcAllocateResourceLock(kLockName, &m_lock) != 0) {
    m_lock = 0;
    m_active = false;
  }
}

YMemoryTracker::~YMemoryTracker() {
  if (m_lock != 0) SvcReleaseResourceLock(m_lock);
  m_lock = 0;
  // Teardown: no other thread creates objects any more.
  for (const auto& entry : m_entries)
    TraceWriteText(kLogPrefix, (std::string(kUnreleased) + entry.second.c_str()).c_str());
}

void YMemoryTracker::Add(const YBase* object) {
  if (!m_active) return;
  std::string text = object->GetClassTag();
  text += ' ';
  text += std::to_string(SvcGetCurrentThreadIdEx());
  LockScope scope(m_lock);
  m_entries[object] = YString(std::move(text));
}

void YMemoryTracker::Remove(const YBase* object) {
  if (!m_active) return;
  LockScope scope(m_lock);
  m_entries.erase(object);
}

void YMemoryTracker::Report() {
  for (const YString& entry : GetEntries())
    TraceWriteText(kLogPrefix, (std::string(kUnreleased) + entry.c_str()).c_str());
}

std::vector<YString> YMemoryTracker::GetEntries() {
  std::vector<YString> entries;
  if (!m_active) return entries;
  LockScope scope(m_lock);
  entries.reserve(m_entries.size());
  for (const auto& entry : m_entries) entries.push_back(entry.second);
  return entries;
}

}  // namespace TQ
