// TQ::YShortPathManager: the 8.3 names restored files must get, collected
// by a caller's group key and set together. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

namespace TQ {

class YShortPathManager : public YBase {
 public:
  YShortPathManager();
  ~YShortPathManager() override;
  YShortPathManager(const YShortPathManager&) = delete;
  YShortPathManager& operator=(const YShortPathManager&) = delete;

  // Records (path, shortName) under key when the entry needs that name.
  void AddShortPath(const YString& path, const YString& shortName, uint64_t key);
  // Sets the key's names in order (a failing one is skipped), then forgets
  // the key.
  void Commit(uint64_t key);
  // Takes over the keys of other that this one does not hold yet.
  YShortPathManager& operator+=(const YShortPathManager& other);

 private:
  typedef std::vector<std::pair<YString, YString>> ShortPaths;

  // Not before Windows XP, not for an empty name, not for the name the
  // entry has now.
  bool CheckIfWeNeedToAdd(const YString& path, const YString& shortName);

  std::map<uint64_t, ShortPaths> m_shortPaths;
  YMutex m_mutex;
};

}  // namespace TQ
