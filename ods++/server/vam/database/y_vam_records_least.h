// The file index's records as its callbacks receive them, and the index
// procedures the Windows file object calls, until the file index exists:
// the index holds no volume, and forcing its exclusions or syncing its
// memory table does nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "sup++/text/y_string.h"
#include "sup++/util/number_string.h"

class YObjectContext;

// One file of the index.
struct YVamFileRecord {
  TQ::YString path;
  uint64_t backupSessionTime = 0;
  uint64_t sequenceId = 0;
  uint64_t metadataSize = 0;
  uint64_t databaseId = 0;
  TQ::YString metadataHash;

  // All six fields, for trace lines.
  TQ::YString ToString() const {
    return "path: " + path +
           ", backupSessionTime: " + TQ::YUtil::NumberToString(backupSessionTime) +
           ", sequenceId: " + TQ::YUtil::NumberToString(sequenceId) +
           ", metadataSize: " + TQ::YUtil::NumberToString(metadataSize) +
           ", databaseId: " + TQ::YUtil::NumberToString(databaseId) +
           ", metadataHash: " + metadataHash;
  }
};

// The object XML stored with a backup.
struct YVamXmlRecord {
  TQ::YString xml;
  uint64_t sequenceId = 0;

  TQ::YString ToString() const {
    return "sequenceId: " + TQ::YUtil::NumberToString(sequenceId) + ", xml: " + xml;
  }
};

namespace YVamDatabaseProcedures {
// Calls visit with every volume root the index holds; none yet.
inline void IterateVolumes(YObjectContext& context,
                           const std::function<bool(const TQ::YString&)>& visit) {}
inline void ForceApplyExclusions(YObjectContext& context) {}
inline void SyncDatabase(YObjectContext& context) {}
}  // namespace YVamDatabaseProcedures
