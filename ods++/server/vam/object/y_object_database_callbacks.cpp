// The file index's callbacks on every object: records written after the
// last commit are dropped when the index is opened again.
#include "ods++/server/vam/object/win/y_object.h"
#include "sup/trace/trace.h"

bool YObjectBase::RemoveUncommittedFileKey(const Context& context, const YVamDatabase::YFileRecord& record,
                                           uint64_t sequenceId) {
  if (record.sequenceId <= sequenceId) return false;
  Trace(VAM_FSTORE, "Removing uncommitted file key:  record: " + record.ToString());
  return true;
}

bool YObjectBase::RemoveUncommittedXmlKey(const Context& context, const YVamDatabase::YXmlRecord& record,
                                          uint64_t sequenceId) {
  if (record.sequenceId <= sequenceId) return false;
  Trace(VAM_FSTORE, "Removing uncommitted XML key:  record: " + record.ToString());
  return true;
}
