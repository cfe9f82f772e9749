/*
 * Serves the root of the object tree, whose pointer comes from the manager instead of a parent's
 * lookup, and is null while there is no manager.
 */
#include "ods++/server/vam/object/y_root_container_base.h"

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"

YRootContainerBase::YRootContainerBase(const std::shared_ptr<YObject>& parent,
                                       const std::shared_ptr<YObjectInfo>& info)
    : YObject(parent, info) {}

YRootContainerBase::~YRootContainerBase() {}

std::shared_ptr<YObject> YRootContainerBase::GetObjectPtr(YJobContextBase* job) {
  return VamManager ? VamManager->GetRootContainer() : nullptr;
}
