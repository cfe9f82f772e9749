/*
 * Builds a restore job on top of the general job class. Selecting an object adds its path through
 * the open job view and remembers it; allocating tasks later walks the remembered paths and
 * connects to the host of each one. Selections therefore have to be made before tasks are
 * allocated.
 */
#include "dtb++/client/y_ent_restore_job.h"

#include "ods++/client/y_ent_ods_restore_task.h"
#include "sup/core/global_data.h"
#include "sup/trace/trace.h"

namespace DTB {

YEntRestoreJob::YEntRestoreJob(const YEntContext& context) : YEntJob(context, JOB_CLASS, false) {}

YEntRestoreJob::~YEntRestoreJob() {}

void YEntRestoreJob::EnableAuthoritativeRestore() { AddOdsAdvancedOption(AUTHORITATIVE_RESTORE); }

void YEntRestoreJob::DisableDatabaseFinalization() {
  AddOdsAdvancedOption(NO_DATABASE_FINALIZATION);
}

void YEntRestoreJob::SelectObject(const YEntPath& path) {
  if (SvcGetGlobalDataEx()->traceEnabled[DTB_TRACE])
    Msg(DTB_TRACE, "%s Selecting object at path (will add) %s", TracePrefix().c_str(),
        TQ::YString(path).c_str());
  // Comes before the path is remembered, so a path that fails to be added is not selected.
  path.AddPath(GetOpenJobView());
  m_selections.push_back(path);
}

void YEntRestoreJob::AllocateOdsTasks() {
  // A selected path without a host component throws 64 here and ends the loop.
  for (const YEntPath& path : m_selections) ConnectToHost(path.GetHostObjectId(GetOpenJobView()));
}

ODS::YEntOdsTask* YEntRestoreJob::AllocateOdsTask(const TQ::YConnection& connection,
                                                  const YObjId& hostId) const {
  return new ODS::YEntOdsRestoreTask(connection, hostId);
}

}  // namespace DTB
