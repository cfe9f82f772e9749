/*
 * Passes an instance's components to the snapshot manager for backup jobs only. The job mode is
 * tested before GetWriter, so a restore does not look up the writer and cannot fail here for want
 * of it.
 */
#include "ods++/server/vam/sysstate/y_acd_lw_object.h"

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"

YAcdLwObject::YAcdLwObject(const std::shared_ptr<YObject>& parent,
                           const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YAcdLwObject::~YAcdLwObject() {}

void YAcdLwObject::AddComponent(const Context& context,
                                const std::shared_ptr<YComponent>& component) {
  if (!context->m_jobContext->IsModeBackup()) return;
  VssMgr(context).AddComponentForBackup(GetWriter(context), component);
}
