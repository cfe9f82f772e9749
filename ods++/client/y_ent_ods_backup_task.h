// A backup task: initialise when the job allocates it, begin when the job
// starts its host tasks, end when it stops them. Initialize and begin
// throw TQ::YError (level 400) with the service's status; end ignores it.
#pragma once

#include "ods++/client/y_ent_ods_task.h"

namespace ODS {

class YEntOdsBackupTask : public YEntOdsTask {
 public:
  YEntOdsBackupTask() {}
  YEntOdsBackupTask(const TQ::YConnection& connection, const DTB::YObjId& hostId)
      : YEntOdsTask(connection, hostId) {}
  YEntOdsBackupTask(YEntOdsBackupTask& other) : YEntOdsTask(other) {}
  YEntOdsBackupTask& operator=(const YEntOdsBackupTask& other) {
    YEntOdsTask::operator=(other);
    return *this;
  }
  ~YEntOdsBackupTask() override;

  void Initialize() override { BackupInitialize(); }
  void Begin() override { BackupBegin(); }
  void End() override { BackupEnd(); }

  void BackupInitialize();
  void BackupBegin();
  void BackupEnd();
};

}  // namespace ODS
