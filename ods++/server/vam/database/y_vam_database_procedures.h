// Maintenance of an object context's file index: syncing, wiping, dropping
// uncommitted and removed records, walking records under a path or the
// volume roots, applying exclusions, and compacting. Each procedure traces
// its run time. Removals found while a query is open are only queued; the
// next SyncDatabase deletes them in one batch.
//
// Raises what the file index raises (TQ::YError, 12021); CompactDatabase
// raises nothing of the compaction itself. A context without a file index
// raises TQ::YError (CRITICAL, 36).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ods++/server/vam/database/y_vam_database.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/filter/y_file_selection.h"
#include "sup++/text/y_string.h"

class YObjectContext;

namespace YVamDatabaseProcedures {

using PathCallback = std::function<bool(const TQ::YString&)>;

void SyncDatabase(const YObjectContext* context);
void SyncDatabase(std::shared_ptr<YObjectContext> context);
void RemoveAllRecords(const YObjectContext* context);
// Deletes the file_info rows whose sequenceId is above sequenceId.
void RemoveFileWhereSequenceId(const YObjectContext* context, uint64_t sequenceId);
// Asks the object about every record of another session time; those it
// reports are held (YVamDatabase::HoldRemoves) until the commit that
// follows the end of the data.
void ProcessRemovedFiles(const YObjectContext* context, uint64_t sessionTime);
// callback(path) for every record below folder; true queues its removal.
void IteratePath(const YObjectContext* context, const TQ::YString& folder,
                 const PathCallback& callback);
// The same over the drive roots, then the volume GUID roots.
void IterateVolumes(const YObjectContext* context, const PathCallback& callback);
void ApplyExclusion(YObjectContext* context, const TQ::YFileSelection& selection);
void ForceApplyExclusions(YObjectContext* context);
void ApplyExclusionDescriptor(YObjectContext* context, const TQ::YFileDescriptor& descriptor);
// Compacts on the "Database Compact Worker" when at least the threshold
// fraction of pages is free; returns once the compaction ended.
void CompactDatabase(std::shared_ptr<YVamDatabase> database);
void CompactWorker(const std::shared_ptr<YVamDatabase>& database);

}  // namespace YVamDatabaseProcedures
