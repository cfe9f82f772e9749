/*
 * Passes a backup task's steps to the service with the task's connection and handle; YEntCheck
 * turns a failed initialize or begin into an exception.
 */
#include "ods++/client/y_ent_ods_backup_task.h"

#include "dtb++/client/y_ent_check.h"
#include "ods/client/task_calls.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsBackupTask";

}  // namespace

YEntOdsBackupTask::~YEntOdsBackupTask() {}

void YEntOdsBackupTask::BackupInitialize() {
  DTB::YEntCheck(EntOdsBackupInitialize(GetConnection(), TaskHandle()), CRITICAL, __LINE__, kSource,
                 "ODS::YEntOdsBackupTask::BackupInitialize");
}

void YEntOdsBackupTask::BackupBegin() {
  DTB::YEntCheck(EntOdsBackupBegin(GetConnection(), TaskHandle()), CRITICAL, __LINE__, kSource,
                 "ODS::YEntOdsBackupTask::BackupBegin");
}

// The status is dropped, so a failure reported by the service does not interrupt the caller's
// shutdown.
void YEntOdsBackupTask::BackupEnd() { EntOdsBackupEnd(GetConnection(), TaskHandle()); }

}  // namespace ODS
