// The object's local file index as far as an object context needs it: a
// handle to compact when the context ends, which compacts nothing yet.
#pragma once

#include <memory>

class YVamDatabase {
 public:
  virtual ~YVamDatabase() {}
};

namespace YVamDatabaseProcedures {
// Compacts a fragmented database file; nothing to compact yet.
inline void CompactDatabase(const std::shared_ptr<YVamDatabase>& fileIndex) {}
}  // namespace YVamDatabaseProcedures
