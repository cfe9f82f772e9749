// A restore job: job class 833, paths resolved without the find flag, a
// restore task per host found through each path's host component. A
// selected path is added to the catalog where it is missing (the open
// job view is an overlay, so the additions stay in the view). No job
// object until Create or CreateTemporary.
#pragma once

#include "dtb++/client/y_ent_job.h"

namespace DTB {

class YEntRestoreJob : public YEntJob {
 public:
  enum : uint32_t {
    JOB_CLASS = 833,
    AUTHORITATIVE_RESTORE = 0x40000,
    NO_DATABASE_FINALIZATION = 0x1000000,
  };

  explicit YEntRestoreJob(const YEntContext& context);
  ~YEntRestoreJob() override;

  void EnableAuthoritativeRestore();
  void DisableDatabaseFinalization();
  using YEntJob::SelectObject;
  // Adds the path's missing objects, then appends it (no duplicate check).
  void SelectObject(const YEntPath& path);

 protected:
  void AllocateOdsTasks() override;
  ODS::YEntOdsTask* AllocateOdsTask(const TQ::YConnection& connection,
                                    const YObjId& hostId) const override;
};

}  // namespace DTB
