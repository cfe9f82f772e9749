// The removal report to the server comes with the pieces backup manager;
// until then every record the file index asks about is kept, with a trace
// line naming the reason it was asked with.
#include "ods++/server/vam/object/win/y_object.h"
#include "sup++/util/number_string.h"
#include "sup/trace/trace.h"

bool YObjectBase::ReportRemovedFile(const Context& context, const YVamFileRecord& record,
                                    RemoveReason reason) {
  Trace(VAM_FSTORE, "Removed file kept, reason " + TQ::YUtil::NumberToString(uint32_t{reason}) +
                        " record: " + record.ToString());
  return false;
}
