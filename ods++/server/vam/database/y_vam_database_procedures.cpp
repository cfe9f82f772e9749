/*
 * Maintenance passes over an object's file index: flushing it to disk, emptying it, reporting
 * files that a backup no longer saw, walking paths, applying exclusions and compacting. The
 * queries read file_info alone, so the passes first call SyncDatabase to bring over the rows that
 * are ready in the memory table. A walk does not delete the rows it finds; it queues their paths,
 * and the index removes them when the queue is processed. Each walk holds a YWalk declared before
 * its query, so the query is finalized before a database move may reopen the connection.
 * Compaction runs on a thread of its own.
 */
#include "ods++/server/vam/database/y_vam_database_procedures.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/filter/filter_trace.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/thread/y_work_thread.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace YVamDatabaseProcedures {
namespace {

const char kSource[] = "ods++/server/vam/database/y_vam_database_procedures.cpp";

// Share of free pages, so 0.4 means that 40% of the file is unused.
constexpr double kDefaultThreshold = 0.4;
constexpr double kCriticalReportSeconds = 300.0;

// The text goes through "%s" because paths may contain percent signs, which must not be read as
// format directives.
void Trace(uint32_t level, const TQ::YString& text) {
  if (TQ::ClassTraceOn(level)) Msg(level, "%s", text.c_str());
}

TQ::YString Seconds(double seconds) { return TQ::YUtil::ConvertToDisplayCount(seconds, 6); }

void RunTime(const char* text, TQ::YCycleTimer& timer) {
  timer.Mark();
  if (TQ::ClassTraceOn(VAM_FSTORE_PERFORMANCE))
    Trace(VAM_FSTORE_PERFORMANCE,
          TQ::YString(text) + Seconds(timer.CumulativeSeconds()) + " seconds");
}

// Raises status 36 for a null context or one without an index, so callers use the result
// unchecked. The reference is good only while the context keeps its m_fileIndex.
YVamDatabase& FileIndex(const YObjectContext* context) {
  if (!context || !context->m_fileIndex)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YVamDatabaseProcedures::FileIndex", "The object context has no file index",
                   VamDriver());
  return *context->m_fileIndex;
}

// Calls callback for every row of the prepared query; true queues the
// row's path for removal.
void VisitRows(YVamDatabase& index, TQ::YSqliteDb::YQuery& query, const PathCallback& callback) {
  // Step returns true at the end of the rows, not when it has found one.
  while (!query.Step()) {
    const YVamDatabase::YFileRecord record(query);
    if (callback(record.GetPath())) index.QueueRemove(record.GetPath(), false);
  }
}

// A LIKE pattern that matches text literally, for "ESCAPE '^'".
TQ::YString EscapeLike(const TQ::YString& text) {
  // The caret is the escape character and so is escaped too: "a_b^c%" becomes "a^_b^^c^%".
  std::string escaped;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '^') escaped.push_back('^');
    escaped.push_back(c);
  }
  return TQ::YString(std::move(escaped));
}

// The setting counts only if the whole text is a number: "0.25" gives 0.25, while "0.25x" falls
// back to 0.4. It is a fraction, not a percentage; since fragmentation is at most 1, a value of 40
// would turn compaction off.
double CompactThreshold() {
  const TQ::YString text =
      TQ::YProfile().GetString("debug", "databaseCompactFragmentationThreshold", "");
  if (text.empty()) return kDefaultThreshold;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return (end == text.c_str() || *end != '\0') ? kDefaultThreshold : value;
}

TQ::YString Percent(double fraction) {
  return TQ::YUtil::ConvertToDisplayCount(fraction * 100.0, 2);
}

}  // namespace

void SyncDatabase(const YObjectContext* context) {
  TQ::YCycleTimer timer;
  YVamDatabase& index = FileIndex(context);
  // Removals go first because they touch file_info only. After Sync, a path queued for removal and
  // then recorded anew would lose its new row as well.
  index.ProcessRemoves();
  index.Sync();
  RunTime("YVamDatabaseProcedures::SyncDatabase run time ", timer);
}

// An empty pointer is passed on as null and raises in FileIndex.
void SyncDatabase(std::shared_ptr<YObjectContext> context) { SyncDatabase(context.get()); }

void RemoveAllRecords(const YObjectContext* context) {
  TQ::YCycleTimer timer;
  YVamDatabase& index = FileIndex(context);
  Trace(VAM_FSTORE, "RemoveAllRecords Start");
  // The whole file is replaced, so the commit state and the object XML go along with the file
  // records. False means that no corruption is reported to the callback.
  index.Rebuild(false);
  // Rebuild leaves an empty database; later statements need the tables.
  index.CreateSchema();
  Trace(VAM_FSTORE, "RemoveAllRecords Done");
  RunTime("YVamDatabaseProcedures::RemoveAllRecords run time ", timer);
}

// Removes the records above sequenceId and keeps the one equal to it: with 100, record 100 stays
// and 101 goes. Rows that Sync leaves in the memory table, those without a positive databaseId,
// are not touched.
void RemoveFileWhereSequenceId(const YObjectContext* context, uint64_t sequenceId) {
  TQ::YCycleTimer timer;
  YVamDatabase& index = FileIndex(context);
  SyncDatabase(context);
  uint64_t count = 0;
  try {
    TQ::YSqliteDb::YQuery query(index, "SELECT COUNT(*) FROM file_info WHERE sequenceId > ?;");
    query.BindDword64(sequenceId);
    query.Step();
    count = query.GetFieldValueDword64(0);
  } catch (const TQ::YError&) {
    count = 0;  // only a figure for the trace: the delete still runs
  }
  Trace(VAM_FSTORE_PERFORMANCE,
        "Count of file_info records to be removed: " + TQ::YUtil::ConvertToDisplayCount(count));
  TQ::YSqliteDb::YQuery remove(index, "DELETE FROM file_info WHERE sequenceId > ?;");
  remove.BindDword64(sequenceId);
  // A DELETE returns no rows, so one Step carries it out completely.
  remove.Step();
  RunTime("YVamDatabaseProcedures::RemoveFileWhereSequenceId run time ", timer);
}

// Reports each row whose session time differs from sessionTime: with 500, rows of 400 are reported
// and rows of 500 skipped. ReportRemovedFile decides whether the record is queued for removal. The
// hold is set after the first sync, so that removals queued earlier can still go through, and it
// is not released here.
void ProcessRemovedFiles(const YObjectContext* context, uint64_t sessionTime) {
  YVamDatabase& index = FileIndex(context);
  const std::shared_ptr<YObject> object = context->m_object;
  // The report takes the job's own pointer to this context.
  const std::shared_ptr<YObjectContext> self =
      const_cast<YObjectContext*>(context)->GetContextPtr();
  TQ::YCycleTimer overall, firstStep, remainingSteps, recordTimer, reportTimer, removeTimer;
  uint64_t scanned = 0, removed = 0;
  Trace(VAM_FSTORE_PERFORMANCE, "YVamDatabaseProcedures::ProcessRemovedFiles starting.");
  SyncDatabase(context);
  // The server learns of these removals from this backup's pieces: the
  // records go only with its commit.
  index.HoldRemoves(true);
  {
    const YVamDatabase::YWalk walk(index);
    TQ::YSqliteDb::YQuery query(index, "SELECT * FROM file_info WHERE backupSessionTime != ?;");
    query.BindDword64(sessionTime);
    for (;;) {
      const uint64_t stepStart = TQ::YCycleTimer::Now();
      const bool end = query.Step();
      (scanned == 0 ? firstStep : remainingSteps).MarkWithStats(stepStart);
      if (end) break;
      ++scanned;
      uint64_t start = TQ::YCycleTimer::Now();
      const YVamDatabase::YFileRecord record(query);
      recordTimer.MarkWithStats(start);
      start = TQ::YCycleTimer::Now();
      const bool report = object->ReportRemovedFile(self, record, IVamDatabase::FileNotSeen);
      reportTimer.MarkWithStats(start);
      if (report) {
        ++removed;
        start = TQ::YCycleTimer::Now();
        index.QueueRemove(record.GetPath(), false);
        removeTimer.MarkWithStats(start);
      }
    }
  }
  // The hold keeps the queued removals in place here; this call only moves memory rows to
  // file_info.
  SyncDatabase(context);
  overall.Mark();
  // A run of more than 300 seconds has its figures traced as CRITICAL.
  const uint32_t level =
      overall.CumulativeSeconds() > kCriticalReportSeconds ? CRITICAL : VAM_FSTORE_PERFORMANCE;
  Trace(level, "Scanned " + TQ::YUtil::ConvertToDisplayCount(scanned) +
                   " file_info records and removed " + TQ::YUtil::ConvertToDisplayCount(removed) +
                   " of them.");
  Trace(level, "First Step() stats: " + firstStep.GetText());
  if (scanned > 0) {
    Trace(level, "Remaining Step() stats: " + remainingSteps.GetText());
    Trace(level, "Record stats: " + recordTimer.GetText());
    Trace(level, "Report Removed stats: " + reportTimer.GetText());
    Trace(level, "Remove stats: " + removeTimer.GetText());
  }
  Trace(level, "YVamDatabaseProcedures::ProcessRemovedFiles overall run time: " +
                   Seconds(overall.CumulativeSeconds()) + " seconds");
}

// Visits the rows below the folder at any depth. "C:\my_dir" gives the pattern "C:\my^_dir\%": the
// added separator keeps "C:\my_dir2" out, and the final "%" is appended after escaping so that it
// stays a wildcard.
void IteratePath(const YObjectContext* context, const TQ::YString& folder,
                 const PathCallback& callback) {
  TQ::YCycleTimer timer;
  YVamDatabase& index = FileIndex(context);
  SyncDatabase(context);
  // Paths are outside input: the folder matches only itself, its "%" and
  // "_" included.
  const YVamDatabase::YWalk walk(index);
  TQ::YSqliteDb::YQuery query(index, "SELECT * FROM file_info WHERE path LIKE ? ESCAPE '^';");
  query.BindString(EscapeLike(TQ::YUtil::AppendPathSep(folder, "\\")) + "%");
  VisitRows(index, query, callback);
  RunTime("YVamDatabaseProcedures::IteratePath run time ", timer);
}

// Visits the rows of volume roots only, drive letters first and then volume GUID paths.
void IterateVolumes(const YObjectContext* context, const PathCallback& callback) {
  TQ::YCycleTimer timer;
  YVamDatabase& index = FileIndex(context);
  SyncDatabase(context);
  {
    const YVamDatabase::YWalk walk(index);
    TQ::YSqliteDb::YQuery drives(
        index,
        "SELECT * FROM file_info WHERE path IN ('A:\\', 'B:\\', 'C:\\', 'D:\\', 'E:\\', 'F:\\', "
        "'G:\\', 'H:\\', 'I:\\', 'J:\\', 'K:\\', 'L:\\', 'M:\\', 'N:\\', 'O:\\', 'P:\\', 'Q:\\', "
        "'R:\\', 'S:\\', 'T:\\', 'U:\\', 'V:\\', 'W:\\', 'X:\\', 'Y:\\', 'Z:\\') ORDER BY path;");
    VisitRows(index, drives, callback);
  }
  {
    const YVamDatabase::YWalk walk(index);
    // Without an ESCAPE clause LIKE takes backslashes literally, and a question mark inside the
    // quoted text is not a parameter.
    TQ::YSqliteDb::YQuery guids(
        index, "SELECT * FROM file_info WHERE path LIKE '\\\\?\\Volume{%%}\\' ORDER BY path;");
    VisitRows(index, guids, callback);
  }
  RunTime("YVamDatabaseProcedures::IterateVolumes run time ", timer);
}

// Does not sync; callers do so first, once for any number of descriptors.
void ApplyExclusionDescriptor(YObjectContext* context, const TQ::YFileDescriptor& descriptor) {
  YVamDatabase& index = FileIndex(context);
  Trace(VAM_EXCLUDE, context->m_object->GetDisplayName() +
                         ": Applying exclusion descriptor: " + TQ::DescriptorTraceText(descriptor));
  // The folder is outside input and matches literally; the file pattern
  // stays a pattern.
  const TQ::YString folder =
      TQ::YSqliteDb::EscapeGlobWildcards(TQ::YUtil::AppendPathSep(descriptor.GetPath(), "\\"));
  const TQ::YString& spec = descriptor.GetFileSpec();
  const YVamDatabase::YWalk walk(index);
  TQ::YSqliteDb::YQuery query(index);
  // In GLOB "*" also matches across backslashes. For folder "C:\a\" and spec "*.tmp", the
  // recursive form therefore finds "C:\a\b\x.tmp", while the other form needs its second pattern,
  // "C:\a\*\*", to leave that file out.
  if (descriptor.IsRecursive()) {
    query.Prepare("SELECT * FROM file_info WHERE path glob ? and path glob ?");
    query.BindString(folder + "*").BindString("*\\" + spec);
  } else {
    query.Prepare("SELECT * FROM file_info WHERE path glob ? and not path glob ?");
    query.BindString(folder + spec).BindString(folder + "*\\*");
  }
  while (!query.Step()) {
    // Read by position: path has to remain the first column of file_info.
    const TQ::YString path = query.GetFieldValue(0);
    Trace(VAM_EXCLUDE, "File with path " + path + " being marked as removed");
    context->m_headerManager.SignalFileExcluded(path);
    index.QueueRemove(path, false);
  }
}

void ApplyExclusion(YObjectContext* context, const TQ::YFileSelection& selection) {
  TQ::YCycleTimer timer;
  SyncDatabase(context);
  ApplyExclusionDescriptor(context, *selection.GetDescriptor());
  RunTime("YVamDatabaseProcedures::ApplyExclusion run time ", timer);
}

// Rows stay until the removal queue is processed, so a file matched by two descriptors can be
// signalled twice.
void ForceApplyExclusions(YObjectContext* context) {
  TQ::YCycleTimer timer;
  SyncDatabase(context);
  for (const auto& descriptor : context->GetObjectExcludes())
    ApplyExclusionDescriptor(context, *descriptor);
  RunTime("YVamDatabaseProcedures::ForceApplyExclusions run time ", timer);
}

// Compacts when fragmentation reaches the threshold: at 0.4, a value of 0.39 returns and 0.4 goes
// on. The thread's lambda holds its own shared pointer, which keeps the database alive after the
// caller lets go.
void CompactDatabase(std::shared_ptr<YVamDatabase> database) {
  if (!database) return;
  if (TQ::YProfile().GetYesNo("debug", "disableDatabaseCompact", false)) return;
  if (CompactThreshold() > database->GetFragmentation()) return;
  // Destroying the started thread waits for its end.
  TQ::YWorkThread worker([database] { CompactWorker(database); }, "Database Compact Worker");
  worker.Start();
  worker.Detach();
}

// Nobody waits for the result, so a YError ends here as a trace line instead of leaving the thread
// function.
void CompactWorker(const std::shared_ptr<YVamDatabase>& database) {
  const TQ::YString path = database->GetPath();
  try {
    Trace(CRITICAL, "Database '" + path + "' fragmented, compacting: " +
                        Percent(database->GetFragmentation()) + "% fragmented");
    database->Compact();
    Trace(CRITICAL, "Database '" + path + "' compact complete: " +
                        Percent(database->GetFragmentation()) + "% fragmented");
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to compact database '" + path + "': " + error.GetSummary());
  }
}

}  // namespace YVamDatabaseProcedures
