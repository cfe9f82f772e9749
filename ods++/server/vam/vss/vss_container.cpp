/*
 * Builds and refreshes a container's children from the writers that the root container's manager
 * lists, and drives the restore of the objects selected below it. Child making runs from a child
 * row to its writer, then to a component where the mode asks for one, and ends in BindChild, which
 * reuses a child found by name or makes one. A refresh relies on this: it unbinds everything,
 * binds again what is still reported and drops the rest. On restore, RestorePieces prepares the
 * manager that VssMgr picks and RestoreEnd finishes with it.
 */
#include "ods++/server/vam/vss/vss_container.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_container.cpp";
constexpr uint32_t kNoDocument = 12014;

// Null means either that there is no listing manager yet or that the look-up found no writer;
// callers skip the row or leave the object unbound.
std::shared_ptr<YWriter> FirstWriterOf(const TQ::YWinUtil::YWinGuid& writerId) {
  YVssManager* listing = YVssContainer::ListingManager();
  return listing ? listing->FindWriterByIdNoException(writerId) : nullptr;
}

// The error is caught where it is raised so that its summary is traced before it travels on. The
// caller passes its own line, so the error points at the check that failed.
[[noreturn]] void NoDocument(uint32_t line, const char* info) {
  try {
    TQ::YRaiseInfo(CRITICAL, kNoDocument, TQ::YERROR_KIND_STATUS, line, kSource,
                   "YVssContainer::RestorePieces", info, VamDriver());
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, "YVssContainer ", error.GetSummary());
    throw;
  }
}

}  // namespace

YVssContainer::YVssContainer(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info), m_containerMode(info->m_containerMode) {}

YVssContainer::~YVssContainer() {}

YVssManager* YVssContainer::ListingManager() {
  if (!VamManager) return nullptr;
  const std::shared_ptr<YRootContainer> root = VamManager->GetRootContainer();
  return root ? &root->VssMgr() : nullptr;
}

// A null context, a job context of another class and a job that is not a backup all fall through
// to the container's own manager.
YVssManager& YVssContainer::VssMgr(const Context& context) {
  auto* job = context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
  if (job && job->IsModeBackup()) return job->VssMgr();
  return OwnVssMgr(context);
}

// Children.

void YVssContainer::InstantiateObjects() {
  // RefreshObjects calls this with the tree lock already held, so the lock has to let the same
  // thread take it again.
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  for (const auto& record : m_objectInfo->m_children) {
    if (record->m_objectFlags & OBJINFO_NEVER_INSTANTIATE) continue;
    if (record->m_writerId.IsNull()) {
      InstantiateObject(record);
      continue;
    }
    // A writer that is not listed now gives no children. In a refresh, the children it had before
    // therefore stay unbound and are removed.
    if (std::shared_ptr<YWriter> writer = FirstWriterOf(record->m_writerId))
      InstantiateObjectsForWriter(record, writer);
  }
}

void YVssContainer::InstantiateObjectsForWriter(const std::shared_ptr<YObjectInfo>& record,
                                                const std::shared_ptr<YWriter>& writer) {
  // For a writer with four handled components of different names, mode 2 makes one child and modes
  // 1 and 3 make four. Other modes make none.
  switch (m_containerMode) {
    case 2:
      InstantiateWriterObject(record, writer);
      break;
    case 1:
    case 3:
      InstantiateComponentObjects(record, writer);
      break;
    default:
      break;
  }
}

void YVssContainer::InstantiateWriterObject(const std::shared_ptr<YObjectInfo>& record,
                                            const std::shared_ptr<YWriter>& writer) {
  BindChild(record, GetWriterObjectName(writer), writer, nullptr);
}

void YVssContainer::InstantiateComponentObjects(const std::shared_ptr<YObjectInfo>& record,
                                                const std::shared_ptr<YWriter>& writer) {
  // Component children take the class of the container's first child row.
  const std::shared_ptr<YObjectInfo> childRecord =
      m_objectInfo->m_children.empty() ? record : m_objectInfo->m_children.front();
  // Components that yield the same child name share one child: the second finds the child made for
  // the first and is bound to that.
  for (const auto& component : writer->m_components)
    if (HandlesComponent(component))
      BindChild(childRecord, GetChildObjectName(component), writer, component);
}

void YVssContainer::BindChild(const std::shared_ptr<YObjectInfo>& record, const TQ::YString& name,
                              const std::shared_ptr<YWriter>& writer,
                              const std::shared_ptr<YComponent>& component) {
  // FindObject reports a miss by throwing, so the catch block is the normal way to a new child and
  // not an error path.
  std::shared_ptr<YObject> child;
  try {
    child = FindObject(name, nullptr);
  } catch (const TQ::YError&) {
    child = VamManager->GetClassFactory()->InstantiateObject(GetObjectPtr(nullptr), record,
                                                             name.c_str());
    // Binding comes before AddObject, so a Bind that throws leaves no half-made child in the tree.
    if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
      vss->Bind(writer->m_instanceId, component);
    AddObject(child);
    return;
  }
  // A child that already exists keeps its identity and is only bound again, which is what saves it
  // from removal in a refresh.
  if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
    vss->Bind(writer->m_instanceId, component);
}

// The order matters: unbind, bind again, then remove. With children A and B and writers now
// reporting A and C, A is found and bound, C is made and bound, and B stays unbound and goes.
// Removing before InstantiateObjects would drop A too.
void YVssContainer::RefreshObjects() {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  YVssObject::RefreshObjects();
  for (size_t i = 0; i < m_children.size(); ++i)
    if (auto* vss = dynamic_cast<YVssObject*>(m_children[i].get())) vss->Unbind();
  InstantiateObjects();
  RemoveUnboundChildren();
}

void YVssContainer::RemoveUnboundChildren() {
  std::vector<std::shared_ptr<YObject>> removed;
  {
    TQ::YMutex::YLock lock = m_treeLock->Lock();
    // The scan starts over after each removal; it ends because every removal shortens the list.
    for (size_t i = 0; i < m_children.size();) {
      auto* vss = dynamic_cast<YVssObject*>(m_children[i].get());
      // A child of a row without writer id is never bound: it stays, as the
      // next making of the children would bring it back.
      if (!vss || dynamic_cast<YVssContainer*>(vss) || vss->IsBound() ||
          vss->GetObjectInfo()->m_writerId.IsNull()) {
        ++i;
        continue;
      }
      // This reference keeps the child alive after the erase, until Deinitialize has run on it.
      removed.push_back(m_children[i]);
      m_children.erase(m_children.begin() + std::ptrdiff_t(i));
      i = 0;
    }
  }
  // Their subtrees hold them through their parents: torn down outside the
  // lock.
  for (const auto& child : removed) child->Deinitialize();
}

// An override narrows both the children made for components and the names listed in the object
// XML.
bool YVssContainer::HandlesComponent(const std::shared_ptr<YComponent>&) { return true; }

// The result is also the key by which BindChild finds the child, so it must stay the same between
// refreshes; otherwise the child is dropped and made anew.
TQ::YString YVssContainer::GetChildObjectName(const std::shared_ptr<YComponent>& component) {
  return component->m_caption.empty() ? component->m_logicalPath : component->m_caption;
}

// Backup.

void YVssContainer::BackupInitialize(const Context& context) { YObject::BackupInitialize(context); }

void YVssContainer::BackupClose_Successful(const Context& context, const TQ::YGuid& id,
                                           uint64_t value) {
  YObject::BackupClose_Successful(context, id, value);
}

void YVssContainer::BackupClose_Fail(const Context& context) { YObject::BackupClose_Fail(context); }

void YVssContainer::PopulateObjectXml(const Context& context) {
  YVssObject::PopulateObjectXml(context);
  TiXmlElement* root = context->m_objectXml.RootElement();
  if (!root) return;
  TiXmlElement names("componentNames");
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  for (const auto& child : m_children) {
    auto* vss = dynamic_cast<YVssObject*>(child.get());
    if (!vss) continue;
    const TQ::YString display = child->GetDisplayName();
    for (const auto& component : vss->GetBoundComponents()) {
      // Only names that the display name does not already give are listed: a component "db1" shown
      // as "Sales" gets an entry, one shown as "db1" does not.
      if (!HandlesComponent(component) ||
          std::strcmp(component->m_name.c_str(), display.c_str()) == 0)
        continue;
      TiXmlElement entry("component");
      entry.SetAttribute("name", component->m_name.c_str());
      entry.SetAttribute("displayName", display.c_str());
      names.InsertEndChild(entry);
    }
  }
  // TinyXML inserts a copy, so the list is added only once it is complete. It is added even when
  // it has no entries.
  root->InsertEndChild(names);
}

// Restore.

TQ::YString YVssContainer::RestoreDocument(const Context& context) {
  // Two layouts are accepted: a BackupComponentsDocument element below the root whose first child
  // element is the document, or a root that is itself BACKUP_COMPONENTS. Only the document's own
  // subtree is printed, so the rest of the object XML does not reach the manager.
  const TiXmlElement* root = context->m_objectXml.RootElement();
  if (!root) NoDocument(__LINE__, "No root element found");
  const TiXmlElement* document = nullptr;
  if (const TiXmlElement* holder = root->FirstChildElement("BackupComponentsDocument")) {
    document = holder->FirstChildElement();
    if (!document) NoDocument(__LINE__, "No root element found");
  } else if (std::strcmp(root->Value(), "BACKUP_COMPONENTS") == 0) {
    document = root;
  } else {
    NoDocument(__LINE__, "No backup component document restore");
  }
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document->Accept(&printer);
  return printer.CStr();
}

void YVssContainer::RestorePieces(const Context& context) {
  // Read first, so that a missing document ends the restore before any object is bound or the
  // manager is set up.
  const TQ::YString document = RestoreDocument(context);
  YJobContextBase* job = context->m_jobContext;
  job->LogDump(VAM_VSS_DETAIL);
  const std::list<std::shared_ptr<YObject>> selected = job->GetSelectedObjectList();
  for (const auto& object : selected) {
    auto* vss = dynamic_cast<YVssObject*>(object.get());
    // Objects that are already bound keep their binding; the others are bound to the writer
    // instance as a whole, without a component.
    if (!vss || vss->IsBound()) continue;
    if (std::shared_ptr<YWriter> writer = FirstWriterOf(vss->GetWriterId()))
      vss->Bind(writer->m_instanceId, nullptr);
  }
  VssMgr(context).InitializeForRestore(selected, document);
  for (const auto& object : selected) {
    auto* vss = dynamic_cast<YVssObject*>(object.get());
    if (!vss || dynamic_cast<YVssContainer*>(vss) ||
        object->GetObjectInfo()->m_perObjectSnapshot == 1)
      continue;
    // The selection covers the whole job, so each object is matched to the container that restores
    // it. For an object in a mode-3 container C below container P, the owner moves from C to P,
    // and only P's run adds its components.
    std::shared_ptr<YObject> owner = object->GetParentObject();
    // Below a mode-3 container the container above it restores.
    if (auto* parent = dynamic_cast<YVssContainer*>(owner.get()))
      if (parent->GetContainerMode() == 3) owner = owner->GetParentObject();
    if (owner.get() != this) continue;
    Trace(CRITICAL,
          "Adding components to restore for object '" + object->GetLogDisplayName() + "'");
    vss->AddComponents(job->GetObjectContext(object));
  }
  // Follows the loop because the components of all objects must be added before the writers are
  // told of the restore, and the base restores the data only after that.
  VssMgr(context).PreRestore();
  YVssObject::RestorePieces(context);
}

void YVssContainer::RestoreEnd(const Context& context) {
  // The counterpart of PreRestore in RestorePieces, reached through the same choice of manager.
  VssMgr(context).PostRestore();
  YVssObject::RestoreEnd(context);
}

void YVssContainer::LogDump(uint32_t level, const Context& context) {
  YVssObject::LogDump(level, context);
  if (TQ::ClassTraceOn(level)) Trace(level, "container mode: " + std::to_string(m_containerMode));
}
