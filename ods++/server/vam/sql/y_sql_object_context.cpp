/*
 * Sets up a database's job context with its starting destination and turns the context into trace
 * text, which LoadOptionsDocument logs once the restore options are read.
 */
#include "ods++/server/vam/sql/y_sql_object_context.h"

#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/trace/y_log_base.h"

YSqlObjectContext::YSqlObjectContext(const std::shared_ptr<YVssObject>& object,
                                     YJobContextBase* jobContext)
    : YVssObjectContext(object, jobContext), destinationType(IN_PLACE) {}

YSqlObjectContext::~YSqlObjectContext() {}

// Takes a plain number, not the enum, because the value is read from a job option and may lie
// outside it: 1 gives the move text, 7 the unknown one.
const char* SqlDestinationText(uint32_t destination) {
  switch (destination) {
    case YSqlObjectContext::IN_PLACE:
      return "Destination: original";
    case YSqlObjectContext::MOVE:
      return "Destination: move";
    case YSqlObjectContext::RENAME:
      return "Destination: rename";
    case YSqlObjectContext::MOVE_RENAME:
      return "Destination: move rename";
    case YSqlObjectContext::FILE_SYSTEM:
      return "Destination: file system";
    default:
      return "Destination: Unknown!";
  }
}

TQ::YLogBase& operator<<(TQ::YLogBase& log, const YSqlObjectContext& context) {
  using TQ::YLogTypes::ENDL;
  log << "Sql Context: " << ENDL << SqlDestinationText(context.destinationType) << ENDL
      << "Instance name: " << context.instanceName << ENDL
      << "New restore Path: " << context.newRestorePath << ENDL
      << "New Database Name: " << context.newDatabaseName << ENDL;
  for (const auto& file : context.databaseFiles)
    log << "Original Location: " << file.first << "\\" << file.second << ENDL;
  log << "Partial Files: ";
  // Prints just the paths, which are the map's keys; the ranges stay out of the log.
  for (const auto& partial : context.partialFiles) log << partial.first << " ";
  return log;
}
