// TQ::YPendingRename: moves and deletions for Windows to carry out at the
// next boot, collected here and appended to the Session Manager's
// PendingFileRenameOperations values on commit. The values as they were
// are kept, so that a failed commit is rolled back. Commits and rollbacks
// of the process are serialised by the process-global object's
// pending-rename mutex.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

namespace TQ {

class YPendingRename : public YBase {
 public:
  YPendingRename();
  ~YPendingRename() override;
  YPendingRename(const YPendingRename&) = delete;
  YPendingRename& operator=(const YPendingRename&) = delete;

  // (source, target); an empty target deletes the source.
  YPendingRename& operator+=(const std::pair<YString, YString>& sourceAndTarget);
  YPendingRename& operator+=(const YString& path);
  YPendingRename& operator+=(const std::vector<YString>& paths);
  YPendingRename& operator+=(const YPendingRename& other);

  uint32_t GetPendingRenameCount();
  uint32_t GetLastCommittedCount() { return m_committedCount; }
  // Clears the attributes of every source to be deleted (failures ignored).
  void PreProcessPendingRenameEntries();
  // Appends the pairs under the Session Manager's key (or key), sets
  // "AllowProtectedRenames"; a failure rolls back and is thrown.
  void Commit();
  void Commit(const YString& key);
  // Writes back every value as it was before the last commit.
  void Rollback();
  // Takes every pair whose source or target lies within path out of every
  // value. Throws only what opening the key throws.
  static void RemovePath(const YString& path);
  // The pairs of one value whose source is not empty and neither of whose
  // paths lies within path, in order; a last entry without a partner is
  // dropped.
  static YRegistryMultiString WithoutPath(const YRegistryMultiString& value, const YString& path);

 private:
  typedef std::vector<std::pair<YString, YString>> Pairs;

  void CommitInternal(const YString& key);

  uint32_t m_committedCount;
  YMutex m_mutex;
  Pairs m_pending;
  std::vector<YRegistryMultiString> m_savedValues;
};

}  // namespace TQ
