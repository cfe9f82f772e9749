// The memory-usage report of the process-global object.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "sup++/core/y_clist_enum.h"
#include "sup++/core/y_global.h"
#include "sup++/core/y_memory_tracker.h"
#include "sup++/text/y_string_cast_manager.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_text.h"
#include "sup/core/handle_table.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"
#include "sup/osd/osd_lock.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

// Compared as a prefix, so a description that continues after this text is treated as a class-heap
// block too.
const char kClassHeap[] = "Sup++: Class heap";

struct Usage {
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// Characters, not bytes: continuation bytes do not count.
size_t CharacterCount(const std::string& text) {
  // A UTF-8 continuation byte has the form 10xxxxxx. The two bytes C3 A9 give 1: C3 is counted,
  // while A9 & C0 is 80 and is skipped.
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The key of a tracked block: its description, or for a class-heap block
// the class tag of the object in it. The description follows the header's
// fixed fields; the block list lock is held, so the block stays.
std::string BlockKey(const _tagSYSMEM_HDR* header) {
  const char* description = reinterpret_cast<const char*>(header + 1);
  // A block smaller than a YBase cannot hold an object to ask for its tag, so it stays under its
  // description.
  if (std::strncmp(description, kClassHeap, sizeof(kClassHeap) - 1) != 0 ||
      header->requestedSize < sizeof(YBase))
    return description;
  // At most 32 bytes of the tag are read, with or without a NUL among them; tags that agree in
  // their first 32 bytes share one entry.
  const char* tag = static_cast<const YBase*>(header->user)->GetClassTag();
  return std::string(tag, strnlen(tag, 32));
}

// Handle types in number order: group by group, index by index.
template <typename F>
void ForEachHandleType(F visit) {
  for (uint32_t group = 1; group <= 15; ++group) {
    for (uint32_t index = 1; index <= 0xFF; ++index) {
      // The group goes in the upper 16 bits: group 2, index 3 gives 0x20003. Group 0 and index 0
      // are not visited.
      const uint32_t type = group << 16 | index;
      const char* name = SvcGetResourceTypeName(type);
      if (std::strcmp(name, "UNKNOWN") != 0) visit(type, name);
    }
  }
}

}  // namespace

// Writes the report section by section: handles, totals, blocks by key, tracked objects by class,
// string casts, threads. The figures are collected even while the trace level is off; only the
// output depends on it. The block list lock and the thread list lock are taken one after the
// other, never together.
void YGlobalBase::DumpMemoryUsage() {
  YLogBase* log = SvcGetGlobalLogger();
  // The lambda below copies this pointer, not the flag behind it, so each call reads the current
  // level.
  const uint8_t* flags = m_global->traceEnabled;
  // Tested before each line: the level may change while the report runs.
  auto on = [log, flags] { return log != nullptr && flags[MEMORY_INFO] != 0; };
  const YLogPrefix prefix(YUtil::GetClassNameFromTypeInfo(typeid(*this)));
  using YLogTypes::COUNT;
  using YLogTypes::ENDL;
  using YLogTypes::LEFT;
  using YLogTypes::SIZE;

  if (on()) *log << prefix << "Resource usage counts:" << ENDL;
  ForEachHandleType([&](uint32_t type, const char* name) {
    uint32_t count = 0;
    uint64_t bytes = 0;
    // A type whose query fails is left out, just like one with a count of zero.
    if (SvcGetResourceCountOfTypeEx(type, &count, &bytes) != 0 || count == 0) return;
    if (on())
      *log << prefix << "   " << std::setw(20) << name << " - " << COUNT << count << " - " << SIZE
           << std::setw(24) << bytes << ENDL;
  });

  // Copied out under the block list lock, written afterwards.
  std::map<std::string, Usage> blocks;
  // Measured in characters, because it sets the column width of the entry lines.
  size_t longestKey = 0;
  {
    _tagSYSSEM* lock = &m_global->memoryLock;
    const bool locked = OsdLockSemaphore(lock, INFINITE) == 0;
    // Building the strings and map nodes can throw, and the lock must not stay held when the
    // exception leaves.
    try {
      YCListEnum<_tagSYSMEM_HDR> walk(&m_global->memoryList, false);
      while (const _tagSYSMEM_HDR* header = walk.Next()) {
        const std::string key = BlockKey(header);
        // The first block of a key creates a zeroed Usage. Two blocks of 100 and 50 bytes with the
        // same key end as count 2, bytes 150.
        Usage& usage = blocks[key];
        ++usage.count;
        usage.bytes += header->requestedSize;
        longestKey = std::max(longestKey, CharacterCount(key));
      }
    } catch (...) {
      if (locked) OsdUnlockSemaphore(lock);
      throw;
    }
    if (locked) OsdUnlockSemaphore(lock);
  }

  if (on()) *log << prefix << "Memory usage counts:" << ENDL;
  if (on())
    *log << prefix << LEFT << std::setw(12) << "   Class count: " << COUNT
         << uint64_t(m_liveObjects.load()) << ENDL;
  if (on())
    *log << prefix << LEFT << std::setw(12) << "   Heap size:   " << SIZE
         << uint64_t(m_global->memoryLiveBytes) << ENDL;
  // SQLite's own count of the bytes it has outstanding; it stays 0 when SQLite's memory statistics
  // are switched off.
  if (on())
    *log << prefix << LEFT << std::setw(12) << "   Sqlite memory usage:   " << SIZE
         << uint64_t(sqlite3_memory_used()) << ENDL;
  uint64_t workingSet = 0;
  // The status is kept so that a failed query prints "Unknown" rather than a misleading 0.
  const bool haveWorkingSet = SvcGetProcessMemoryUsage(&workingSet) == 0;
  if (on()) {
    *log << prefix << LEFT << std::setw(12) << "   Process total working set size:   ";
    // The level is not tested again here: a line once begun is also ended.
    if (haveWorkingSet)
      *log << SIZE << workingSet << ENDL;
    else
      *log << "Unknown" << ENDL;
  }

  // Largest first; equal sums in key order.
  std::vector<std::pair<std::string, Usage>> entries(blocks.begin(), blocks.end());
  // The entries arrive in the map's key order, and the stable sort keeps that order among equal
  // sums: A 50, B 200, C 50 becomes B, A, C.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  if (on()) *log << prefix << "Memory entries:" << ENDL;
  for (const auto& entry : entries) {
    // Skips the line without leaving the loop, so output resumes if the level is switched back on.
    if (!on()) continue;
    *log << prefix << "   " << LEFT << std::setw(int(longestKey + 2))
         << YUtil::Quotify(YString(entry.first.c_str())) << " count:   " << COUNT << std::setw(7)
         << entry.second.count << " total:   " << SIZE << std::setw(20) << entry.second.bytes
         << ENDL;
  }

  YMemoryTracker* tracker = PrvGetObjectTracker();
  if (tracker != nullptr && tracker->IsActive()) {
    // An entry is "<class tag> <creating thread id>".
    std::map<std::string, uint64_t> classes;
    size_t longestTag = 0;
    for (const YString& text : tracker->GetEntries()) {
      std::string tag = text;
      // Cuts at the last blank, so a tag that contains blanks stays whole: "A B 12" becomes "A B".
      // Text without a blank is used as it is.
      const size_t blank = tag.rfind(' ');
      if (blank != std::string::npos) tag.erase(blank);
      // With the thread id gone, objects of one class created by different threads add up: "X 12"
      // and "X 34" give X a count of 2.
      ++classes[tag];
      longestTag = std::max(longestTag, CharacterCount(tag));
    }
    if (on()) *log << prefix << "Class counts:" << ENDL;
    // Unlike the memory entries, these lines come in tag order, not by size of the count.
    for (const auto& entry : classes) {
      if (!on()) continue;
      *log << prefix << "   " << LEFT << std::setw(int(longestTag + 2))
           << YUtil::Quotify(YString(entry.first.c_str())) << " count:   " << COUNT << std::setw(7)
           << entry.second << ENDL;
    }
  }

  if (YStringCastManager* manager = SvcGetStringCastManager()) {
    if (on()) *log << prefix << "String cast stats:" << ENDL;
    if (on()) *log << prefix << "  Cache hits: " << COUNT << manager->GetCacheHits() << ENDL;
    if (on()) *log << prefix << "  Cache misses: " << COUNT << manager->GetCacheMisses() << ENDL;
    if (on())
      *log << prefix << "  Expired entries: " << COUNT << manager->GetExpiredEntries() << ENDL;
  }

  // The thread lines are written under the thread list lock.
  if (on()) *log << prefix << "Active threads:" << ENDL;
  _tagSYSSEM* threadLock = &m_global->threadLock;
  // Without the lock the list is not walked, and the report ends after the heading.
  if (OsdLockSemaphore(threadLock, INFINITE) != 0) return;
  try {
    YCListEnum<_tagSYSTHR> walk(&m_global->threadList, false);
    while (const _tagSYSTHR* thread = walk.Next()) {
      if (!on()) continue;
      *log << prefix << "   " << LEFT << std::setw(40) << thread->name << " " << thread->threadId
           << ENDL;
    }
  } catch (...) {
    // Writing to the log can throw while the lock is held, so this path releases it as well.
    OsdUnlockSemaphore(threadLock);
    throw;
  }
  OsdUnlockSemaphore(threadLock);
}

}  // namespace TQ
