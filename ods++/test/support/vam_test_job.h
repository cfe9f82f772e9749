// A job for the transfer objects' and object streams' tests: every path
// maps to one connection (the one the test talks to the service on), to
// itself, to one host, and to one host task allocated on that connection against the
// scripted object data stream service. The job's view lives on a client
// context of its own, which never connects to a catalog.
#pragma once

#include <memory>

#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_job.h"
#include "ods++/client/y_ent_ods_backup_task.h"
#include "sup++/core/y_error.h"

// Made before the job so that the job's view has a context.
struct VamTestJobContext {
  VamTestJobContext() { context.Allocate(0); }
  DTB::YEntContext context;
};

class VamTestJob : private VamTestJobContext, public DTB::YEntJob {
 public:
  static constexpr uint32_t kJobClass = 832;  // a backup job

  // Allocates the host task on connection for the job object with the
  // ticket; throws what the allocation throws.
  explicit VamTestJob(const TQ::YConnection& connection,
                      const DTB::YObjId& jobId = DTB::YObjId{4098, 1, 1, 0x20},
                      const _tagDTBTKT& ticket = _tagDTBTKT{})
      : YEntJob(context, kJobClass, true), connection_(connection) {
    task_.reset(AllocateOdsTask(connection_, host_));
    task_->Allocate(jobId, 0, 0, 0, ticket, 0);
  }
  ~VamTestJob() override { task_->Release(); }

  // GetNormalizedPath throws (SUP_EXC, 64) while set.
  void FailNormalizing(bool fail) { failNormalizing_ = fail; }

  DTB::YEntPath GetNormalizedPath(const DTB::YEntPath& path) const override {
    if (failNormalizing_)
      TQ::YRaise(SUP_EXC, 64, 0, __LINE__, "test", "VamTestJob::GetNormalizedPath");
    return path;
  }
  TQ::YConnection GetConnection(const DTB::YEntPath&) override { return connection_; }
  const ODS::YEntOdsTask* GetOdsTask(const DTB::YEntPath&) const override { return task_.get(); }
  DTB::YObjId GetHostObjectId(const DTB::YEntPath&) override { return host_; }

 protected:
  ODS::YEntOdsTask* AllocateOdsTask(const TQ::YConnection& connection,
                                    const DTB::YObjId& hostId) const override {
    return new ODS::YEntOdsBackupTask(connection, hostId);
  }

 private:
  TQ::YConnection connection_;
  const DTB::YObjId host_{4098, 1, 1, 0x10};
  std::unique_ptr<ODS::YEntOdsTask> task_;
  bool failNormalizing_ = false;
};
