/*
 * Converts UTF-8 text to UTF-16 blocks owned by shared pointers, and ages out entries of a
 * mutex-guarded cache. Cast makes a new block for each call and touches neither cache nor mutex,
 * so its result depends only on the text passed in. TrimCache does its work under the mutex.
 */
#include "sup++/text/y_string_cast_manager.h"

#include <cstring>
#include <ctime>
#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {
constexpr char kFunction[] = "TQ::YStringCastManager::Cast";
constexpr char kSource[] = "sup++\\YStringCastManager";
constexpr int64_t kExpirySeconds = 30;
}  // namespace

YStringCastManager::YStringCastManager()
    : m_cacheHits(0), m_cacheMisses(0), m_expiredEntries(0), m_cache(nullptr), m_lock(nullptr) {
  m_cache = new Cache(8);
  m_cache->max_load_factor(1.0f);
  try {
    m_lock = new YMutex();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the cache must be
    // freed here.
    delete m_cache;
    throw;
  }
}

YStringCastManager::~YStringCastManager() {
  delete m_lock;
  delete m_cache;
}

std::shared_ptr<char16_t> YStringCastManager::Cast(const YString& text) const {
  // Sized in 64 bits so that doubling cannot wrap; a size beyond 32 bits is reported as out of
  // memory without asking the allocator. Five bytes of text give 12 bytes, or 6 units.
  const uint64_t bytes = uint64_t(text.size()) * 2 + 2;
  void* block = nullptr;
  uint32_t status =
      bytes > UINT32_MAX
          ? uint32_t(SVC_OUT_OF_MEMORY)
          : Rel_SvcAllocateMemory(uint32_t(bytes), 0, "Utf16 string m_utf16StringCache", &block);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, kFunction);
  // Owned at once, so that a failure below releases the block.
  std::shared_ptr<char16_t> copy(static_cast<char16_t*>(block),
                                 [](char16_t* p) { Rel_SvcReleaseMemory(p); });
  // Every byte counts: an embedded NUL becomes a 0 unit and the text after
  // it is converted too. A UTF-8 byte never gives more than one unit, so
  // size + 1 units always hold the copy and its terminator.
  char16_t* at = copy.get();
  uint32_t room = uint32_t(text.size()) + 1;
  const char* from = text.data();
  const char* end = from + text.size();
  // Each round converts up to the next NUL. For "ab", NUL, "c" room starts at 5; the first round
  // writes 2 units and a 0, the second starts 3 units on with room 2. An empty text still takes
  // one round, which writes the terminator.
  for (;;) {
    if (!Utf8ToUtf16(at, from, room)) {
      YRaiseInfo(CRITICAL, SVC_BAD_UTF8, 0, __LINE__, kSource, kFunction,
                 "Unable to convert UTF-8 to UTF-16");
    }
    size_t units = std::char_traits<char16_t>::length(at);
    from += std::strlen(from);
    if (from >= end) break;
    at += units + 1;
    room -= uint32_t(units + 1);
    ++from;
  }
  return copy;
}

void YStringCastManager::TrimCache() {
  YMutex::YLock guard = m_lock->Lock();
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (SvcGetGlobalDataEx()->traceEnabled[MEMORY_INFO]) {
    if (YGlobal* global = SvcGetGlobal()) global->DumpMemoryUsage();
  }
  for (Cache::iterator it = m_cache->begin(); it != m_cache->end();) {
    const Entry& entry = it->second;
    // A use count of 1 means the cache is the only owner. An age of exactly 30 seconds stays; 31
    // goes.
    if (now - entry.timeStamp > kExpirySeconds && entry.copy.use_count() == 1) {
      // erase returns the following entry, so the loop must not advance again; the entry reference
      // is invalid from here on.
      it = m_cache->erase(it);
      ++m_expiredEntries;
    } else {
      ++it;
    }
  }
}

}  // namespace TQ
