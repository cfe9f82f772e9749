// The object context of a SQL Server database for one job: a snapshot
// writer context with the restore's destination and target names, the
// database's files at the backed-up place and the partial files of a
// differential backup or restore. Filled on the job's control thread
// before the database's files arrive. The partial files' keys change
// where the files are restored, so they change and are read under
// partialFilesLock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ods++/server/vam/vss/vss_object_context.h"

class YVssObject;
namespace TQ {
class YLogBase;
}

class YSqlObjectContext : public YVssObjectContext {
 public:
  enum DESTINATION : uint32_t {
    IN_PLACE = 0,
    MOVE = 1,
    RENAME = 2,
    MOVE_RENAME = 3,
    FILE_SYSTEM = 4,  // plain files, no writer component
  };
  using Range = std::pair<uint64_t, uint64_t>;  // offset, length
  using Ranges = std::list<Range>;

  YSqlObjectContext(const std::shared_ptr<YVssObject>& object, YJobContextBase* jobContext);
  ~YSqlObjectContext() override;

  uint32_t destinationType;  // a DESTINATION; IN_PLACE until the options are read
  TQ::YString instanceName;  // empty: the database's own instance
  TQ::YString newRestorePath;
  TQ::YString newDatabaseName;
  std::list<std::pair<TQ::YString, TQ::YString>> databaseFiles;  // folder, file name
  std::map<TQ::YString, Ranges> partialFiles;                    // by lower-cased full path
  Ranges::iterator currentRange;
  std::mutex partialFilesLock;  // partialFiles and currentRange
};

// The destination's trace text; "Destination: Unknown!" for another value.
const char* SqlDestinationText(uint32_t destination);

// The options and files, one line each; the last line is left open.
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YSqlObjectContext& context);
