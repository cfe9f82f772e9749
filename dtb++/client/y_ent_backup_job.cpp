/*
 * Backs a backup job with a temporary job object that is created in the constructor. Selecting by
 * text first loads the ancestors of the path and then hands over to the base class, which records
 * the path. The base asks AllocateOdsTask for one task per host, and SetObjectXml later uses the
 * connection and handle of such a task, so the host tasks must exist by then.
 */
#include "dtb++/client/y_ent_backup_job.h"

#include <cstddef>

#include "ods++/client/vam_exchange.h"
#include "ods++/client/vam_fields.h"
#include "ods++/client/y_ent_ods_backup_task.h"

namespace DTB {

YEntBackupJob::YEntBackupJob(const YEntContext& context) : YEntJob(context, JOB_CLASS, true) {
  CreateTemporary();
}

YEntBackupJob::~YEntBackupJob() {}

void YEntBackupJob::SelectObject(const TQ::YString& text) {
  const YEntPath path(text);
  const uint32_t count = path.GetComponentCount();
  if (count < 2)
    path.Load(m_view);
  else
    for (uint32_t i = 0; i + 1 < count; ++i) path.GetComponentPath(i).Load(m_view);
  YEntJob::SelectObject(text);
}

void YEntBackupJob::SetJobMode(uint32_t mode) {
  _tagDTBPRP_BVR_OPTIONS options = ReadOptions();
  // The old mode bits are cleared and the others kept: 0x1401 with mode 0x0800 gives 0x0801. The
  // mode is not masked, so it must lie within 0x1C00.
  options.jobMode = mode | (options.jobMode & ~uint32_t{JOB_MODE_BITS});
  WriteOptions(options);
}

void YEntBackupJob::SetObjectXml(const YEntPath& path, const TQ::YString& xml) {
  const ODS::YEntOdsTask* task = GetOdsTask(path);
  const uint64_t handle = task->GetHandle();
  const TQ::YConnection connection(task->GetConnection());
  using Request = _tagSVC_VAM_BACKUP_SET_OBJECT_XML;
  VamExchange<Request>(
      connection, VAMCMD_BACKUP_SET_OBJECT_XML, [&](TQ::YCommandBuffer<Request>& buffer) {
        Request* packet = VamResizeWithXml(buffer, offsetof(Request, request.xml), xml.c_str());
        packet->request.taskHandle = handle;
        VamWritePath(packet->request.path, path, path.GetByteSize());
      });
}

ODS::YEntOdsTask* YEntBackupJob::AllocateOdsTask(const TQ::YConnection& connection,
                                                 const YObjId& hostId) const {
  return new ODS::YEntOdsBackupTask(connection, hostId);
}

}  // namespace DTB
