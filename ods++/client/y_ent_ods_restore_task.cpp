/*
 * Sends the three restore phase requests over the connection and with the handle that the base
 * task keeps. The handle comes from TaskHandle, which does not check it, so before an allocation a
 * request carries handle 0.
 */
#include "ods++/client/y_ent_ods_restore_task.h"

#include "dtb++/client/y_ent_check.h"
#include "ods/client/task_calls.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsRestoreTask";

}  // namespace

YEntOdsRestoreTask::~YEntOdsRestoreTask() {}

void YEntOdsRestoreTask::RestoreSelection() {
  DTB::YEntCheck(EntOdsRestoreSelection(GetConnection(), TaskHandle()), CRITICAL, __LINE__, kSource,
                 "ODS::YEntOdsRestoreTask::RestoreSelection");
}

void YEntOdsRestoreTask::RestoreBegin() {
  DTB::YEntCheck(EntOdsRestoreBegin(GetConnection(), TaskHandle()), CRITICAL, __LINE__, kSource,
                 "ODS::YEntOdsRestoreTask::RestoreBegin");
}

void YEntOdsRestoreTask::RestoreEnd() { EntOdsRestoreEnd(GetConnection(), TaskHandle()); }

}  // namespace ODS
