// A backup job: job class 832, paths resolved with the find flag, a
// backup task per host, and an open temporary job object from
// construction on. A selected path's ancestors must be in the catalog.
// Failures throw TQ::YError as the job does; SetObjectXml with the volume
// agent's status.
#pragma once

#include "dtb++/client/y_ent_job.h"

namespace DTB {

class YEntBackupJob : public YEntJob {
 public:
  enum : uint32_t { JOB_CLASS = 832, JOB_MODE_BITS = 0x1C00 };

  explicit YEntBackupJob(const YEntContext& context);
  ~YEntBackupJob() override;

  using YEntJob::SelectObject;
  // Loads every proper prefix of the path (the path itself when it has
  // fewer than two components) before the base's selection.
  void SelectObject(const TQ::YString& path) override;
  // The mode replaces bits 10 to 12 of the job mode word.
  void SetJobMode(uint32_t mode);
  // Command 20 of the volume agent of the path's host, over its task.
  void SetObjectXml(const YEntPath& path, const TQ::YString& xml);

 protected:
  ODS::YEntOdsTask* AllocateOdsTask(const TQ::YConnection& connection,
                                    const YObjId& hostId) const override;
};

}  // namespace DTB
