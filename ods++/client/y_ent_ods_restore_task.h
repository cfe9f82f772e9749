// A restore task: nothing at initialise, the restore selection and then
// the restore begin at begin, the restore end at end. The selection and
// the begin throw TQ::YError (level 400) with the service's status, a
// failed selection before the begin is sent; end ignores the status.
#pragma once

#include "ods++/client/y_ent_ods_task.h"

namespace ODS {

class YEntOdsRestoreTask : public YEntOdsTask {
 public:
  YEntOdsRestoreTask() {}
  YEntOdsRestoreTask(const TQ::YConnection& connection, const DTB::YObjId& hostId)
      : YEntOdsTask(connection, hostId) {}
  YEntOdsRestoreTask(YEntOdsRestoreTask& other) : YEntOdsTask(other) {}
  YEntOdsRestoreTask& operator=(const YEntOdsRestoreTask& other) {
    YEntOdsTask::operator=(other);
    return *this;
  }
  ~YEntOdsRestoreTask() override;

  void Initialize() override {}
  void Begin() override {
    RestoreSelection();
    RestoreBegin();
  }
  void End() override { RestoreEnd(); }

  void RestoreSelection();
  void RestoreBegin();
  void RestoreEnd();
};

}  // namespace ODS
