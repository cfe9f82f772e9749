// Where the file index lives: the configured path under "fileStores", else
// the database folder.
#include "ods++/server/vam/database/y_vam_database.h"
#include "sup++/config/y_profile.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/config/path_map.h"

// The name is taken as it is, not macro-expanded: it carries the server's
// object name, and an expanded macro could lead out of the database folder.
TQ::YString YVamDatabase::GetDefaultDatabasePath() const {
  return TQ::YUtil::AppendPaths(TQ::YUtil::GetPathMap(PATHDATABASE), m_name + ".db", "\\");
}

TQ::YString YVamDatabase::GetDatabasePath() const {
  return TQ::YProfile().GetString("fileStores", m_name, GetDefaultDatabasePath());
}

bool YVamDatabase::IsDatabasePathMoved() const {
  return GetDatabasePath() != GetDefaultDatabasePath().c_str();
}

uint64_t YVamDatabase::GetDatabaseSize() const {
  const TQ::YString path = GetDatabasePath();
  return TQ::YFileUtil::DoesFileExist(path) ? TQ::YFileUtil::GetFileSize(path) : 0;
}
