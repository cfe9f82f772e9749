/*
 * Limits the object to components bound to it and, in an authoritative restore, marks the writer's
 * components before the generic code adds them.
 */
#include "ods++/server/vam/sysstate/y_dfs_object.h"

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup/trace/trace.h"

YDfsObject::YDfsObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YDfsObject::~YDfsObject() {}

bool YDfsObject::IsBoundComponent(const std::shared_ptr<YComponent>& component) {
  // The base is asked only when something is bound, since an empty list must not be taken to mean
  // all components.
  if (!GetBoundComponents().empty()) return YVssObject::IsBoundComponent(component);
  Trace(CRITICAL, "Dfs object has no bound components, don't treat this as all");
  return false;
}

void YDfsObject::AddComponents(const Context& context) {
  if (context->m_jobContext->ShouldAuthoritativeRestore() && IsBound()) {
    const std::shared_ptr<YWriter> writer = GetWriter(context);
    Trace(VAM_DFS, "Performing authoritative restore of dfs shares");
    // The option goes on each of the writer's components, not just the bound ones, and before the
    // base adds them.
    for (const auto& component : writer->m_components)
      VssMgr(context).SetRestoreOptions(component, "\"Authoritative\"=\"All\"");
  }
  YVssObject::AddComponents(context);
}
