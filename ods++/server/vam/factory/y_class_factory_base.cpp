/*
 * Turns catalogue records into live objects. Both public ways of making an object end in the same
 * three steps: the virtual InstantiateObject_Internal picks the class by name, Initialize runs,
 * and a given name is set. A record from the catalog takes one step more, a search of the tree
 * below m_root for its pair of ids. BuildCatalogue must have run before, since the search and the
 * root object both start from m_root.
 */
#include "ods++/server/vam/factory/y_class_factory_base.h"

#include <cstring>
#include <string>

#include "dtb/client/commands.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/factory/win/factory_classes.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_fs_container.h"
#include "ods++/server/vam/sysstate/y_os_filter_object.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"

namespace {
const char kSource[] = "ods++/server/vam/factory/y_class_factory_base.cpp";
}

YClassFactoryBase::YClassFactoryBase()
    : TQ::YBase("YClassFactory", true), m_root(std::make_shared<YObjectInfo>()) {}

YClassFactoryBase::~YClassFactoryBase() {}

void YClassFactoryBase::BuildCatalogue() {
  m_root = std::make_shared<YObjectInfo>();
  m_root->m_className = "YRootContainer";
}

std::shared_ptr<YRootContainer> YClassFactoryBase::CreateRootContainer() {
  return std::dynamic_pointer_cast<YRootContainer>(InstantiateObject(nullptr, m_root, nullptr));
}

std::shared_ptr<YObject> YClassFactoryBase::InstantiateObject_Internal(
    const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& record) {
  const char* const function = "YClassFactoryBase::InstantiateObject_Internal";
  // The flag is tested before the name, so a record with a class known here still fails with 36
  // when it carries the flag.
  if (record->m_objectFlags & OBJINFO_NEVER_INSTANTIATE)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
  const TQ::YString& name = record->m_className;
  if (name == "YFsContainer") return std::make_shared<YFsContainer>(parent, record);
  if (name == "YOsFilterObject") return std::make_shared<YOsFilterObject>(parent, record);
  // The root object gets m_root, not the record passed in, so it works on the factory's own tree
  // whichever record named the class.
  if (name == "YRootContainer") return std::make_shared<YRootContainer>(parent, m_root);
  if (TQ::ClassTraceOn(CRITICAL))
    Msg(CRITICAL, "%s: Unknown legacy table entry %s", GetClassTag(), name.c_str());
  TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
}

std::shared_ptr<YObject> YClassFactoryBase::InstantiateObject(
    const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& record,
    const char* name) {
  std::shared_ptr<YObject> object = InstantiateObject_Internal(parent, record);
  object->Initialize();
  // The name is set after Initialize, so a name given here replaces one that Initialize may have
  // set.
  if (name) object->SetDisplayName(name);
  return object;
}

std::shared_ptr<YObject> YClassFactoryBase::InstantiateObject(
    const std::shared_ptr<YObject>& parent, const _tagDTBOBJECT& record) {
  const char* const function = "YClassFactoryBase::InstantiateObject";
  // The record comes from a restore's selection: its name must end within
  // the record.
  const size_t room = sizeof(_tagDTBOBJECT) - offsetof(_tagDTBOBJECT, name);
  const char* name = reinterpret_cast<const char*>(&record) + offsetof(_tagDTBOBJECT, name);
  // The search is bounded by the bytes from name to the end of the struct. It has to come first,
  // because the trace and SetDisplayName below read name as a C string.
  if (std::memchr(name, '\0', room) == nullptr)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
  // Both ids must match, and the root itself is not tested. If two rows share the pair, the first
  // in pre-order wins.
  std::shared_ptr<YObjectInfo> found = FindRecord(*m_root, [&](const YObjectInfo& row) {
    return row.m_classId == record.classId && uint32_t{row.m_subclassId} == record.subClassId;
  });
  if (!found) {
    if (TQ::ClassTraceOn(CRITICAL))
      Msg(CRITICAL, "%s: Failed in instantiate %s[classid: %lu subclassId: %lu]", GetClassTag(),
          name, record.classId, record.subClassId);
    TQ::YRaise(CRITICAL, 12015, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
  }
  return InstantiateObject(parent, found, name);
}
