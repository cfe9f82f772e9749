// One walk of a descriptor's folder for both enumerators of a plex
// processor. The first enumerator to ask walks the disk with its own
// callbacks and records what the walk reported; the other replays that
// record through its callbacks as it grows, instead of listing every
// folder a second time.
//
// The replay reports the entries and listing failures in the walk's order.
// Where the replaying callback keeps out of a folder the walk entered, the
// folder's entries are passed over; where it enters one the walk kept out
// of, it walks that folder itself. A YError of the replaying callback ends
// the replay of the current folder, as it ends a walk's listing. When the
// walking callback throws, the record of that folder ends there too (its
// rest is not listed): in practice that is the job's cancellation, which
// ends the other enumerator as well.
//
// Threads: an enumerator thread makes its board current with
// YSharedWalks::Scope; both threads of a board call Enumerate, each once
// per folder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "sup++/file/enumerate_file_path.h"
#include "sup++/text/y_string.h"

class YSharedWalks {
 public:
  class Scope {
   public:
    explicit Scope(YSharedWalks* walks);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    YSharedWalks* m_previous;
  };

  YSharedWalks() = default;
  YSharedWalks(const YSharedWalks&) = delete;
  YSharedWalks& operator=(const YSharedWalks&) = delete;

  // The board of this thread; null outside a Scope.
  static YSharedWalks* Current();

  // TQ::EnumerateFilePath, walked by the first caller of a key (the owner
  // of the descriptor and the folder) and replayed for the second.
  void Enumerate(const void* owner, const TQ::YString& folder, const TQ::YString& fileSpec,
                 bool recursive, const TQ::EnumerateEntryCallback& onEntry,
                 const TQ::EnumerateErrorCallback& onError);

  // The record of one walk (shared_walk.cpp).
  struct Listing;

 private:
  using Key = std::tuple<const void*, std::string, std::string, bool>;

  std::mutex m_mutex;
  std::map<Key, std::shared_ptr<Listing>> m_listings;
};
