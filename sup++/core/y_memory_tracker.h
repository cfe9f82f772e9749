// The debug-build table of live class-layer objects, so that objects still
// alive at shutdown are reported. Release builds keep it inactive and empty.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sup++/text/y_string.h"

namespace TQ {

class YBase;

class YMemoryTracker {
 public:
  // Active when the library is a debug build; the lock "Sup++: Memory
  // tracker lock" is made only then.
  YMemoryTracker();
  // Active or not whatever the build (tests of the debug behaviour).
  explicit YMemoryTracker(bool active);
  // Releases the lock, traces the report of the objects still registered,
  // then frees the table.
  ~YMemoryTracker();

  YMemoryTracker(const YMemoryTracker&) = delete;
  YMemoryTracker& operator=(const YMemoryTracker&) = delete;

  bool IsActive() const { return m_active; }

  // Registers an object under its address with the text "<class tag>
  // <creating thread id>", replacing an entry of the same address. Any
  // thread; nothing when inactive.
  void Add(const YBase* object);
  // Forgets an object; an unregistered one is simply not found.
  void Remove(const YBase* object);
  // One line "Sup++: Unreleased object: <entry>" per registered object,
  // with the log prefix "YMemoryTracker".
  void Report();

  // The entries' texts, copied out under the lock.
  std::vector<YString> GetEntries();

 private:
  bool m_active;
  uint64_t m_lock;  // resource lock handle, 0 when none
  std::unordered_map<const void*, YString> m_entries;
};

}  // namespace TQ
