/*
 * Lets two callers that enumerate the same folder share one pass over the disk. The first
 * Enumerate call for a key puts a Listing on the board and goes to Walk, which runs the real
 * enumeration with that caller's callbacks and records each report as a Step. The second call
 * takes the Listing off the board and goes to Replay, which turns the steps back into find records
 * for its own callbacks. From then on the two threads share only the Listing, so the replay can
 * run while the walk is still adding. Walk must end the Listing however it exits, since the replay
 * waits for that.
 */
#include "ods++/server/vam/object/shared_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <utility>

#include "platform/types.h"
#include "sup++/core/y_error.h"
#include "sup/file/file_record.h"

namespace {

thread_local YSharedWalks* t_current = nullptr;

bool IsDirectory(uint32_t attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// path lies below folder ("C:\a" holds "C:\a\b", not "C:\ab").
bool Below(const std::string& path, const std::string& folder) {
  // The size test keeps path[folder.size()] in range, and a folder is not below itself. For "C:\"
  // the separator is the folder's own last character, so "C:\a" passes although its character 3 is
  // 'a'.
  return !folder.empty() && path.size() > folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '\\' || folder.back() == '\\');
}

TQ::YString ParentOf(const TQ::YString& path) {
  // "C:\a\b" gives "C:\a", and "C:\a" gives "C:" without the separator, which Below then finds at
  // path[2].
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? TQ::YString() : TQ::YString(path.substr(0, slash));
}

}  // namespace

// What the walk reported, in its order. Of a find record only what the
// callbacks read is kept: a full record is two kilobytes.
struct YSharedWalks::Listing {
  struct Step {
    bool error;
    bool entered;  // an entry the walk went into
    uint32_t status;
    uint32_t attributes;
    uint32_t sizeLow;
    uint32_t sizeHigh;
    uint32_t reparseTag;
    FILETIME created, accessed, written;
    TQ::YString path;  // the entry, or the folder whose listing failed
  };

  std::mutex mutex;
  std::condition_variable grown;
  std::deque<Step> steps;
  bool done = false;
  bool abandoned = false;  // the replay ended early: record no more

  void Add(Step step) {
    std::lock_guard<std::mutex> lock(mutex);
    // Tested under the lock, so nothing is queued after Abandon has emptied the queue. The walk
    // itself goes on with its own callbacks.
    if (abandoned) return;
    steps.push_back(std::move(step));
    grown.notify_one();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    grown.notify_one();
  }
  // The next step; false at the end.
  bool Next(Step* step) {
    std::unique_lock<std::mutex> lock(mutex);
    // Wakes for a step or for the end. The queue is looked at before the end is reported, so steps
    // added before End still come out.
    grown.wait(lock, [this] { return done || !steps.empty(); });
    if (steps.empty()) return false;
    *step = std::move(steps.front());
    steps.pop_front();
    return true;
  }
  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    steps.clear();
  }
};

namespace {

using Step = YSharedWalks::Listing::Step;

Step StepOf(const _tagSYSFIND& find, const TQ::YString& path) {
  Step step{};
  step.attributes = find.attributes;
  step.sizeLow = find.sizeLow;
  step.sizeHigh = find.sizeHigh;
  step.reparseTag = find.findData.dwReserved0;
  step.created = find.findData.ftCreationTime;
  step.accessed = find.findData.ftLastAccessTime;
  step.written = find.findData.ftLastWriteTime;
  step.path = path;
  return step;
}

// Reverses StepOf. Attributes and sizes go to both places in the record that hold them, and the
// name is rebuilt from the path's last component, cut if needed to leave room for the null. Fields
// not set here keep their values, so the caller clears the record first.
void FillFind(const Step& step, _tagSYSFIND* find) {
  find->attributes = step.attributes;
  find->sizeLow = step.sizeLow;
  find->sizeHigh = step.sizeHigh;
  find->findData.dwFileAttributes = step.attributes;
  find->findData.nFileSizeLow = step.sizeLow;
  find->findData.nFileSizeHigh = step.sizeHigh;
  find->findData.dwReserved0 = step.reparseTag;
  find->findData.ftCreationTime = step.created;
  find->findData.ftLastAccessTime = step.accessed;
  find->findData.ftLastWriteTime = step.written;
  const size_t slash = step.path.rfind('\\');
  const std::string& path = step.path;
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t length = std::min(name.size(), sizeof find->name - 1);
  std::memcpy(find->name, name.data(), length);
  find->name[length] = 0;
}

void Walk(YSharedWalks::Listing& listing, const TQ::YString& folder, const TQ::YString& fileSpec,
          bool recursive, const TQ::EnumerateEntryCallback& onEntry,
          const TQ::EnumerateErrorCallback& onError) {
  // Also runs when an exception leaves the enumeration; without End the replay would wait in Next
  // forever.
  struct EndOnExit {
    YSharedWalks::Listing& listing;
    ~EndOnExit() { listing.End(); }
  } end{listing};
  TQ::EnumerateFilePath(
      folder, fileSpec, recursive,
      [&](_tagSYSFIND& find, const TQ::YString& path) {
        Step step = StepOf(find, path);
        // The step is added once onEntry is done, because only then is entered known. If onEntry
        // throws, the step is still added, with entered false.
        struct AddOnExit {
          YSharedWalks::Listing& listing;
          Step& step;
          ~AddOnExit() { listing.Add(std::move(step)); }
        } add{listing, step};
        step.entered = onEntry(find, path) && IsDirectory(find.attributes);
        return step.entered;
      },
      [&](uint32_t status, _tagSYSFIND& find, const TQ::YString& failed) {
        Step step = StepOf(find, failed);
        step.error = true;
        step.status = status;
        // Recorded before the walk's own callback runs, so the replay gets the failure even if
        // onError throws.
        listing.Add(step);
        onError(status, find, failed);
      });
}

void Replay(YSharedWalks::Listing& listing, const TQ::YString& fileSpec, bool recursive,
            const TQ::EnumerateEntryCallback& onEntry, const TQ::EnumerateErrorCallback& onError) {
  struct AbandonOnExit {
    YSharedWalks::Listing& listing;
    ~AbandonOnExit() {
      // After a normal end the queue is drained already. When a callback's exception leaves the
      // loop, nobody will read further steps.
      if (std::uncaught_exceptions() > 0) listing.Abandon();
    }
  } abandon{listing};
  auto find = std::make_unique<_tagSYSFIND>();
  TQ::YString passOver;  // a folder whose steps are not reported
  bool passing = false;
  Step step;
  while (listing.Next(&step)) {
    // Counts on the steps below a folder following one another: the first step outside passOver
    // ends the passing over.
    if (passing && Below(step.path, passOver)) continue;
    passing = false;
    *find = _tagSYSFIND{};
    FillFind(step, find.get());
    if (step.error) {
      onError(step.status, *find, step.path);
      continue;
    }
    bool enter = false;
    try {
      enter = onEntry(*find, step.path) && IsDirectory(step.attributes);
    } catch (const TQ::YError& error) {
      // The listing of the entry's folder ends here, as in a walk.
      const TQ::YString folder = ParentOf(step.path);
      onError(error.GetCcode(), *find, folder);
      // If "C:\a\b" throws, passOver is "C:\a": later steps below it are dropped, and "C:\c" is
      // reported again.
      passOver = folder;
      passing = true;
      continue;
    }
    if (step.entered && !enter) {
      passOver = step.path;
      passing = true;
    } else if (!step.entered && enter && recursive) {
      // The record holds no steps for this folder, so it is listed from the disk here, before the
      // next step is taken.
      TQ::EnumerateFilePath(step.path, fileSpec, true, onEntry, onError);
    }
  }
}

}  // namespace

YSharedWalks::Scope::Scope(YSharedWalks* walks) : m_previous(t_current) { t_current = walks; }

YSharedWalks::Scope::~Scope() { t_current = m_previous; }

YSharedWalks* YSharedWalks::Current() { return t_current; }

void YSharedWalks::Enumerate(const void* owner, const TQ::YString& folder,
                             const TQ::YString& fileSpec, bool recursive,
                             const TQ::EnumerateEntryCallback& onEntry,
                             const TQ::EnumerateErrorCallback& onError) {
  std::shared_ptr<Listing> listing;
  bool walk = false;
  {
    // Lookup and change happen under one lock, so two callers arriving together cannot both become
    // the walker.
    std::lock_guard<std::mutex> lock(m_mutex);
    const Key key(owner, folder, fileSpec, recursive);
    auto found = m_listings.find(key);
    if (found == m_listings.end()) {
      listing = std::make_shared<Listing>();
      m_listings.emplace(key, listing);
      walk = true;
    } else {
      // The second caller: the board needs the listing no longer.
      listing = found->second;
      // The shared pointers keep the listing alive. A further call with the same key would start a
      // new walk.
      m_listings.erase(found);
    }
  }
  // Outside the lock, so a long walk does not hold up callers with other keys.
  if (walk)
    Walk(*listing, folder, fileSpec, recursive, onEntry, onError);
  else
    Replay(*listing, fileSpec, recursive, onEntry, onError);
}
