// The object's place in the tree and in the catalog: its children from the
// catalogue, lookups by name, its catalog path and records, its selection
// test and its per-job context.
#include <cstring>
#include <typeinfo>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_view.h"
#include "dtb/client/commands.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_class_factory_base.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/entry_name.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/object/y_object_base.h"
#include "sup++/core/y_error.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_node.h"
#include "sup/core/global_objects.h"
#include "sup/text/string_families.h"

namespace {

const char kSource[] = "ods++/server/vam/object/y_object_tree.cpp";
// Shared by PopulateComponent and PopulateObject, so that a path component and the catalog record
// of the same object carry the same name type.
constexpr uint32_t kNameSpace = 5;

}  // namespace

void YObjectBase::InstantiateObjects() { InstantiateChildren(0); }

// Builds a child from each stored record that has both names and shares no flag bit with
// skipFlags; skipFlags of 0, as InstantiateObjects passes, drops nothing by flag.
void YObjectBase::InstantiateChildren(uint32_t skipFlags) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  std::shared_ptr<YObject> self = GetObjectPtr(nullptr);
  for (const auto& record : m_objectInfo->m_children) {
    if (record->m_displayName.GetLength() == 0 || record->m_className.GetLength() == 0) continue;
    // One common bit is enough to skip: flags 0x4 against skipFlags 0x6 leave 0x4, so that record
    // is passed over.
    if (record->m_objectFlags & skipFlags) continue;
    AddObject(VamManager->GetClassFactory()->InstantiateObject(self, record, nullptr));
  }
}

// Adds one child unless its name is already found. The lookup reports a missing name by raising
// YError, and a lookup that returns ends the call, so a repeated request does not add the child
// twice.
void YObjectBase::InstantiateObject(const std::shared_ptr<YObjectInfo>& record) {
  try {
    FindObject(record->m_displayName, nullptr);
    return;
  } catch (const TQ::YError&) {
    // Not among the children yet.
  }
  AddObject(
      VamManager->GetClassFactory()->InstantiateObject(GetObjectPtr(nullptr), record, nullptr));
}

// A job in restore mode resolves the name itself; without a job, or in another mode, the
// container's own children are searched.
std::shared_ptr<YObject> YObjectBase::FindObject(const TQ::YString& name, YJobContextBase* job) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  if (job && job->IsModeRestore()) return job->FindSelectedObject(GetObjectPtr(job), name);
  return IContainer::FindObject(name);
}

// The pointer is whatever the parent finds under this display name, so the object must already be
// reachable there by that name. An object without a parent yields null.
std::shared_ptr<YObject> YObjectBase::GetObjectPtr(YJobContextBase* job) {
  std::shared_ptr<YObject> parent = GetParentObject();
  if (!parent) return nullptr;
  return parent->FindObject(GetDisplayName(), job);
}

// The job takes part in the lookup too: in a restore the context is built on the object the job
// resolves, which need not be this one.
YObjectBase::Context YObjectBase::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YObjectContext>(GetObjectPtr(job), job);
}

bool YObjectBase::IsObjectSelected(YJobContextBase* job) {
  const DTB::YEntView view = job->GetJobView();
  return VamManager->IsPathSelected(static_cast<uint64_t>(view), GetPath(view)) != 0;
}

void YObjectBase::PopulateComponent(_tagDTBCOMP& component) {
  CopyEntryName(component.name, sizeof component.name, GetDisplayName());
  component.nameType = kNameSpace;
  component.classId = GetClassId();
  component.subClassId = GetSubClassId();
}

void YObjectBase::PopulateObject(_tagDTBOBJECT& record) {
  // Refused before any field is written, so a failed call leaves the caller's record as it was.
  if (!IsVisible())
    TQ::YRaise(VAM_EXC, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YObjectBase::PopulateObject", VamDriver());
  record.classId = GetClassId();
  record.subClassId = GetSubClassId();
  record.flags = 0;
  record.storedWord = 32;
  record.nameType = kNameSpace;
  CopyEntryName(record.name, 256, GetDisplayName());
}

// Walks from this object up to, but not including, the root container. Without a manager there is
// no root to stop at, and the walk ends at the object that has no parent.
DTB::YEntPath YObjectBase::GetPath() {
  std::vector<_tagDTBCOMP> components(1);
  PopulateComponent(components.back());
  const YObject* root = VamManager ? VamManager->GetRootContainer().get() : nullptr;
  for (std::shared_ptr<YObject> p = GetParentObject(); p && p.get() != root;
       p = p->GetParentObject()) {
    components.emplace_back();
    p->PopulateComponent(components.back());
  }
  DTB::YEntPath path;
  // The components were gathered innermost first, so they are appended backwards: for C below B
  // below A the vector holds C, B, A and the path reads A, B, C.
  for (auto it = components.rbegin(); it != components.rend(); ++it) path += *it;
  return path;
}

// Puts the view and the current host in front of the object's own path, the form IsObjectSelected
// hands to the manager.
DTB::YEntPath YObjectBase::GetPath(const DTB::YEntView& view) {
  const _tagGuid host = TQ::YUtil::GetCurrentHostObjectId(false);
  DTB::YEntPath path(view, host, 0);
  path += GetPath();
  return path;
}

TQ::YString YObjectBase::GetSnapPath(const Context& context, const Descriptor& descriptor) {
  return descriptor->GetPath();
}

TQ::YString YObjectBase::GetSnapPath(const Context& context, const TQ::YString& path) {
  return path;
}

TQ::YString YObjectBase::GetOriginalPath(const Context& context, const Descriptor& descriptor,
                                         const TQ::YString& path) {
  return path;
}

void YObjectBase::LogDump(uint32_t level, const Context& context) {
  TQ::YLogBase* log = SvcGetGlobalLogger();
  if (!log) return;
  *log << TQ::YLogPrefix(TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)))
       << ("Dump object '" + GetLogDisplayName() + "'").c_str() << TQ::YLogTypes::ENDL;
}
