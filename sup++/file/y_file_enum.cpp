#include "sup++/file/y_file_enum.h"

#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup/core/global_data.h"
#include "sup/file/file_api.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YFileEnum";
const char kNoEntry[] = "No find entry currently set";
// Filled entries go to the caller in groups, so that a caller faster than
// the walk is woken once a group rather than once an entry.
constexpr size_t kHandOff = 32;

}  // namespace

// What the walk's callbacks need of one run.
struct YFileEnum::Walk {
  YFileEnum* self;
  YString pattern;
  bool matchAll;  // "*": every name matches
  bool recursive;
  bool includeFolders;
  std::vector<Entry> spare;   // taken from the free list, not filled yet
  std::vector<Entry> filled;  // not handed to the caller yet
};

void YFileEnum::EntryQueue::TakeFree(std::vector<Entry>& out, size_t count) {
  YMutex::YLock lock = Mutex()->Lock();
  while (FreeList().empty() && !IsAborted()) WaitForFree(lock);
  if (IsAborted()) RaiseAborted("GetFreeEntry");
  while (out.size() < count && !FreeList().empty()) out.push_back(RemoveFree(FreeList().begin()));
}

void YFileEnum::EntryQueue::PutUsed(std::vector<Entry>& group) {
  if (group.empty()) return;
  YMutex::YLock lock = Mutex()->Lock();
  for (size_t i = 0; i + 1 < group.size(); ++i) InsertUsed(UsedList().end(), group[i]);
  PutUsedEntry(group.back(), false);  // wakes the caller once
  group.clear();
}

YFileEnum::Entry YFileEnum::EntryQueue::Exchange(const Entry& done) {
  YMutex::YLock lock = Mutex()->Lock();
  if (done) PutFreeEntry(done, true);
  return GetUsedEntry(true);
}

YFileEnum::YFileEnum() : YBase("YFileEnum", true), m_thread("Master enum thread") {
  // Nothing feeds an idle queue: Enum must not wait on it.
  m_queue.SetComplete(true, false);
}

YFileEnum::YFileEnum(const YString& directory, const YString& pattern, bool recursive,
                     bool includeFolders)
    : YFileEnum() {
  m_dirPath = directory;
  Start(directory, pattern, recursive, includeFolders);
}

YFileEnum::YFileEnum(const YString& path, bool recursive, bool includeFolders) : YFileEnum() {
  Start(YUtil::RemoveFileFromPath(path, "\\"), YUtil::GetFileFromPath(path, "\\"), recursive,
        includeFolders);
}

YFileEnum::~YFileEnum() {
  try {
    Stop();
  } catch (const YError&) {
  }
  m_current.reset();
  Deinitialize();
}

void YFileEnum::Start(const YString& directory, const YString& pattern, bool recursive,
                      bool includeFolders) {
  Stop();
  m_current.reset();
  Initialize();  // an empty queue, neither complete nor aborted
  // 100 entries in circulation before the walk waits for the caller.
  AddFreeEntries();
  try {
    m_thread.Start([this, directory, pattern, recursive, includeFolders] {
      EnumThread(directory, pattern, recursive, includeFolders);
    });
  } catch (const YError&) {
    // No walk will end the data: Enum must not wait for one.
    m_queue.SetComplete(true, false);
    throw;
  }
}

void YFileEnum::Stop() {
  m_queue.SetAborted(true);
  m_thread.Stop();
}

bool YFileEnum::Enum() {
  const Entry done = std::move(m_current);
  m_current.reset();
  try {
    m_current = m_queue.Exchange(done);
    return true;
  } catch (const YError& error) {
    if (error.GetCcode() != YQUEUE_END_OF_DATA) throw;
  }
  // Kept complete, so that a further Enum answers false at once.
  m_queue.Reset();
  m_queue.SetComplete(true, false);
  return false;
}

const YFileEnum::YFileEntry& YFileEnum::Current(const char* function) const {
  if (!m_current)
    YRaiseInfo(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, kSource, function, kNoEntry);
  return *m_current;
}

YString YFileEnum::GetPath() const { return Current("TQ::YFileEnum::GetPath").m_path; }

bool YFileEnum::IsFolder() const {
  const uint32_t bits = Current("TQ::YFileEnum::IsFolder").m_attributes;
  return (bits & FILE_ATTRIBUTE_DIRECTORY) && !(bits & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool YFileEnum::IsMountPoint() const {
  const uint32_t bits = Current("TQ::YFileEnum::IsMountPoint").m_attributes;
  return (bits & FILE_ATTRIBUTE_DIRECTORY) && (bits & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool YFileEnum::IsSymbolicLink() const {
  const uint32_t bits = Current("TQ::YFileEnum::IsSymbolicLink").m_attributes;
  return !(bits & FILE_ATTRIBUTE_DIRECTORY) && (bits & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool YFileEnum::IsFile() const { return !IsFolder(); }

void YFileEnum::Initialize() {
  m_queue.Reset();
  AddFreeEntries();
}

void YFileEnum::Deinitialize() { m_queue.Reset(); }

void YFileEnum::AddFreeEntries() {
  for (uint32_t i = 0; i < ENTRIES_PER_BATCH; ++i)
    m_queue.PutFreeEntry(Entry(new YFileEntry), false);
}

void YFileEnum::EnumThread(const YString& directory, const YString& pattern, bool recursive,
                           bool includeFolders) {
  Walk walk = {this, pattern, pattern.empty() || pattern == "*", recursive, includeFolders, {}, {}};
  walk.spare.reserve(kHandOff);
  walk.filled.reserve(kHandOff);
  try {
    // The pattern is matched here rather than by the walk, so that every
    // entry passes the callback and an aborted walk ends at the next one.
    SvcEnumDirectoryEx(0, directory.c_str(), nullptr, recursive ? uint32_t(SVC_ENUM_RECURSIVE) : 0u,
                       OnEntry, &walk, OnError, &walk);
  } catch (...) {
    // The caller sees the entries listed so far.
  }
  try {
    m_queue.PutUsed(walk.filled);
    for (const Entry& entry : walk.spare) m_queue.PutFreeEntry(entry, true);
    m_queue.SetComplete(true, false);
  } catch (const YError&) {
  }
}

uint32_t YFileEnum::OnEntry(uint32_t, const char*, const char* path, _tagSYSFIND* find,
                            void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  try {
    if (walk.self->m_queue.IsAborted()) return YQUEUE_ABORTED;
    const bool directory = (find->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool matches =
        walk.matchAll || SvcCheckMatch(MATCH_NO_CASE, walk.pattern.c_str(), find->name) == 0;
    if (matches && (!directory || walk.includeFolders)) {
      if (walk.spare.empty()) {
        // The caller may be waiting for the entries held here.
        walk.self->m_queue.PutUsed(walk.filled);
        walk.self->m_queue.TakeFree(walk.spare, kHandOff);
      }
      Entry entry = std::move(walk.spare.back());
      walk.spare.pop_back();
      entry->m_attributes = find->attributes;
      entry->m_path = path;
      walk.filled.push_back(std::move(entry));
      if (walk.filled.size() == kHandOff) walk.self->m_queue.PutUsed(walk.filled);
    }
    if (directory && !walk.recursive) find->attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    return 0;
  } catch (const YError& error) {
    return error.GetCcode();
  }
}

void YFileEnum::OnError(uint32_t status, _tagSYSFIND*, const char* directory, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  try {
    if (SvcGetGlobalDataEx()->traceEnabled[CRITICAL]) {
      const YString prefix = YUtil::GetClassNameFromTypeInfo(typeid(*walk.self));
      Msg(CRITICAL, "%s Error enumerating path %s with error %lu", prefix.c_str(),
          directory ? directory : "", status);
    }
  } catch (const YError& error) {
    Msg(CRITICAL, "Error handling file enumeration error %s", error.what());
  }
}

}  // namespace TQ
