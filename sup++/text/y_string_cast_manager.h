// The process's converter of class-layer text to UTF-16 for Windows calls.
// One instance per process, made at start-up with the process-global
// object and handed out by SvcGetStringCastManager (sup/core/global_objects.h);
// TQ::YString's UTF-16 view asks it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sup++/text/y_string.h"
#include "sup/core/global_objects.h"  // SvcGetStringCastManager

namespace TQ {

class YMutex;

class YStringCastManager {
 public:
  // One cached copy: when it was made (seconds, time()) and the copy.
  struct Entry {
    int64_t timeStamp;
    std::shared_ptr<char16_t> copy;
  };
  struct Hash {
    size_t operator()(const YString& text) const { return std::hash<std::string>()(text); }
  };
  using Cache = std::unordered_map<YString, Entry, Hash>;

  // Counters 0, an empty cache and a new mutex. Throws TQ::YError when the
  // mutex cannot be made (the lock layer must be running).
  YStringCastManager();
  YStringCastManager(const YStringCastManager&) = delete;
  YStringCastManager& operator=(const YStringCastManager&) = delete;
  ~YStringCastManager();

  // The whole text (every byte, embedded NULs too) as a terminated UTF-16
  // copy in a tracked block "Utf16 string m_utf16StringCache" of
  // 2 * byte length + 2 bytes, released with its last owner. Throws
  // TQ::YError (400): the allocator's status, or 12019 with the information
  // "Unable to convert UTF-8 to UTF-16". Takes no lock and enters nothing
  // into the cache.
  std::shared_ptr<char16_t> Cast(const YString& text) const;

  // The timer's chore, under the manager's mutex: with MEMORY_INFO enabled
  // the process-global object writes its memory report; then every entry
  // older than 30 seconds that nobody else holds is dropped and counted.
  void TrimCache();

  YMutex* GetMutex() const { return m_lock; }

  // Counters of the memory report.
  uint64_t GetCacheHits() const { return m_cacheHits; }
  uint64_t GetCacheMisses() const { return m_cacheMisses; }
  uint64_t GetExpiredEntries() const { return m_expiredEntries; }

 protected:
  uint64_t m_cacheHits;
  uint64_t m_cacheMisses;
  uint64_t m_expiredEntries;
  Cache* m_cache;
  YMutex* m_lock;
};

}  // namespace TQ
