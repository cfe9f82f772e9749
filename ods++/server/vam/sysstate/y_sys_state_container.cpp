/*
 * Names a writer's child object by looking up the writer's id in the class factory and returning
 * the found record's display name; the rest is left to YVssContainer.
 */
#include "ods++/server/vam/sysstate/y_sys_state_container.h"

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"

YSysStateContainer::YSysStateContainer(const std::shared_ptr<YObject>& parent,
                                       const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YSysStateContainer::~YSysStateContainer() {}

TQ::YString YSysStateContainer::GetWriterObjectName(const std::shared_ptr<YWriter>& writer) {
  return VamManager->GetClassFactory()->FindObject(writer->m_writerId)->m_displayName;
}
