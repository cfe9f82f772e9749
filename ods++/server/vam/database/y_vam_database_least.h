// The object's local file index as far as the object roads need it: its
// name and the callback for a corrupt database, a database path in the
// default folder, no file opened yet; it holds no file, so nothing is
// found or queued for removal; compacting it does nothing.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "ods++/server/vam/database/y_vam_records_least.h"
#include "sup++/text/y_string.h"
#include "sup++/util/path_util.h"
#include "sup/config/path_map.h"

class YVamDatabase {
 public:
  // Called with the database's error text when a corrupt database is rebuilt.
  using CorruptionCallback = std::function<void(const TQ::YString&)>;

  YVamDatabase(const TQ::YString& name, CorruptionCallback callback)
      : m_name(name), m_corruptionCallback(std::move(callback)) {}
  virtual ~YVamDatabase() {}

  // The database file: name + ".db" in the database folder.
  TQ::YString GetDatabasePath() const {
    return TQ::YUtil::AppendPaths(TQ::YUtil::GetPathMap(PATHDATABASE), m_name + ".db", "\\");
  }
  // Whether a configured folder replaces the default one; none is read yet.
  bool IsDatabasePathMoved() const { return false; }

  // The record of a path; false when the index does not hold it.
  bool Find(const TQ::YString& key, YVamFileRecord& record) { return false; }
  // Queues the path (a folder: everything below it) for removal.
  void QueueRemove(const TQ::YString& path, bool isFolder) {}

  const TQ::YString& GetName() const { return m_name; }
  const CorruptionCallback& GetCorruptionCallback() const { return m_corruptionCallback; }

 private:
  TQ::YString m_name;
  CorruptionCallback m_corruptionCallback;
};

namespace YVamDatabaseProcedures {
// Compacts a fragmented database file; nothing to compact yet.
inline void CompactDatabase(const std::shared_ptr<YVamDatabase>& fileIndex) {}
}  // namespace YVamDatabaseProcedures
