/*
 * Connects a backup object to a VSS writer: it binds the object to a writer instance and its
 * components, feeds their files and excludes to the backup, and registers the components with the
 * serving snapshot manager. VssMgr chooses that manager, the job's own during backup and the
 * outermost VSS container's during restore. The bound instance ID and component list are the state
 * shared by most steps, and an empty list stands for all the writer's components. A backup stores
 * the manager's components document in the object's XML; the restore of an object with its own
 * snapshot starts from that document, before files are written.
 */
#include "ods++/server/vam/vss/vss_object.h"

#include <tinyxml.h>

#include <regex>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_object.cpp";
// Raised by RestorePieces when the object's XML holds no saved components document.
constexpr uint32_t kNoDocument = 12014;
// A single bit that RestoreClose_Successful adds to the status, leaving the other bits alone.
constexpr uint32_t kRebootRequired = 0x2;

// Whether the item, a case-insensitive ECMAScript expression, matches the
// whole name; an item that is no expression matches nothing.
bool Matches(const std::string& item, const TQ::YString& name) {
  try {
    // Items are expressions, not plain text: "a.b" also matches "axb", and "db" does not match
    // "db1" while "db.*" does.
    return std::regex_match(name.c_str(),
                            std::regex(item, std::regex::ECMAScript | std::regex::icase));
  } catch (const std::regex_error&) {
    return false;
  }
}

// Prints the element with all its children as text; SavedDocument uses it to turn the stored
// subtree back into a document string.
TQ::YString PrintElement(const TiXmlElement& element) {
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  element.Accept(&printer);
  return printer.CStr();
}

}  // namespace

// The instance name may be empty, and that matters: GetWriter then finds the writer by the bound
// instance ID instead of by writer ID and name.
YVssObject::YVssObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YObject(parent, info),
      m_writerId(info->m_writerId),
      m_writerInstanceName(info->m_writerInstanceName) {}

YVssObject::~YVssObject() { m_boundComponents.clear(); }

void YVssObject::InstantiateObjects() { InstantiateChildren(OBJINFO_NEVER_INSTANTIATE); }

// Only the value 1 switches this on; any other value leaves the object on a snapshot it does not
// create or free itself.
bool YVssObject::HasPerObjectSnapshot() const { return m_objectInfo->m_perObjectSnapshot == 1; }

// Serving manager.

YVssManager& YVssObject::OwnVssMgr(const Context& context) {
  // The cast gives null both for a missing context and for one of another kind, so both raise
  // error 36. Contexts made by CreateObjectContext pass.
  auto* own = dynamic_cast<YVssObjectContext*>(context.get());
  if (!own)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YVssObject::OwnVssMgr",
               VamDriver());
  return own->m_vssManager;
}

YVssManager& YVssObject::PerObjectVssMgr(const Context& context) {
  auto* job = context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
  // The job's manager serves only while the job has no task. Otherwise, and also without a job,
  // the object's own context must supply one.
  if (job && !job->IsTaskPresent()) return job->VssMgr();
  return OwnVssMgr(context);
}

// All objects of a backup share the job's manager. In a restore the call climbs through the
// parents, so that everything below one outermost VSS container shares that container's manager.
YVssManager& YVssObject::VssMgr(const Context& context) {
  auto* job = context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
  if (!job)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YVssObject::VssMgr",
               VamDriver());
  if (job->IsModeBackup()) return job->VssMgr();
  // If C lies in B and B in A, all of them VSS objects, C asks B and B asks A. A's parent is no
  // VSS object, so A's own context answers. Each step up switches to the parent's context.
  const std::shared_ptr<YObject> parent = GetParentObject();
  // Outside every VSS container the object's own context serves it.
  if (auto* container = dynamic_cast<YVssObject*>(parent.get()))
    return container->VssMgr(job->GetObjectContext(parent));
  return OwnVssMgr(context);
}

std::shared_ptr<YVssObject> YVssObject::GetVssObjectPtr(YJobContextBase* job) {
  // Yields null when the job's object is not a VSS object, so callers must test the result.
  return std::dynamic_pointer_cast<YVssObject>(GetObjectPtr(job));
}

YObjectBase::Context YVssObject::CreateObjectContext(YJobContextBase* job) {
  // OwnVssMgr casts to this type, so an override has to return it or a type derived from it.
  return std::make_shared<YVssObjectContext>(GetObjectPtr(job), job);
}

TQ::YString YVssObject::GetSnapPath(const Context& context, const Descriptor& descriptor) {
  return VssMgr(context).GetSnapPath(descriptor);
}

TQ::YString YVssObject::GetSnapPath(const Context& context, const TQ::YString& path) {
  return VssMgr(context).GetSnapPath(path);
}

TQ::YString YVssObject::GetOriginalPath(const Context& context, const Descriptor& descriptor,
                                        const TQ::YString& path) {
  return VssMgr(context).GetOriginalPath(descriptor, path);
}

// Writer look-ups.

std::shared_ptr<YWriter> YVssObject::GetBoundWriter(const Context& context) {
  return VssMgr(context).FindWriterByInstanceId(m_boundInstanceId);
}

std::shared_ptr<YWriter> YVssObject::GetWriter(const Context& context) {
  // Without an instance name the writer ID alone is not used; the instance chosen by Bind decides.
  if (m_writerInstanceName.empty()) return GetBoundWriter(context);
  return VssMgr(context).FindWriterById(m_writerId, m_writerInstanceName);
}

// Makes the same choice as GetWriter through the non-throwing look-ups. Its callers here test for
// null and carry on without a writer.
std::shared_ptr<YWriter> YVssObject::GetWriterNoException(const Context& context) {
  if (m_writerInstanceName.empty())
    return VssMgr(context).FindWriterByInstanceIdNoException(m_boundInstanceId);
  return VssMgr(context).FindWriterByIdNoException(m_writerId, m_writerInstanceName);
}

// Binding.

void YVssObject::Bind(const TQ::YWinUtil::YWinGuid& instanceId,
                      const std::shared_ptr<YComponent>& component) {
  m_boundInstanceId = instanceId;
  Trace(VAM, "Bound " + GetLogDisplayName() + " to...");
  Trace(VAM, "   Instance id: " + instanceId.GetString());
  // A new binding replaces the old component list instead of adding to it.
  m_boundComponents.clear();
  // With no component the list stays empty, which IsBoundComponent takes as the whole writer being
  // bound.
  if (!component) return;
  m_boundComponents.push_back(component);
  Trace(VAM, "   Component: " + component->m_name);
}

void YVssObject::BindComponents(const TQ::YWinUtil::YWinGuid& instanceId,
                                const Components& components) {
  // Binding with a null component sets the ID and clears the old list, ready for the new one.
  Bind(instanceId, nullptr);
  m_boundComponents = components;
  for (const auto& component : m_boundComponents) Trace(VAM, "   Component: " + component->m_name);
}

void YVssObject::Unbind() {
  // Traced before the reset, because the message needs the old instance ID.
  Trace(VAM,
        "Unbound " + GetLogDisplayName() + " from instance id " + m_boundInstanceId.GetString());
  m_boundInstanceId = TQ::YWinUtil::YWinGuid();
}

bool YVssObject::IsBoundComponent(const std::shared_ptr<YComponent>& component) {
  // An empty list means no restriction, so every component of the writer counts as bound.
  if (m_boundComponents.empty()) return true;
  for (const auto& bound : m_boundComponents)
    if (*bound == *component) return true;
  return false;
}

// Returns false and changes nothing for a component already listed. Adding to an empty list
// narrows the binding from all components to just this one.
bool YVssObject::AppendBoundComponent(const std::shared_ptr<YComponent>& component) {
  for (const auto& bound : m_boundComponents)
    if (*bound == *component) return false;
  m_boundComponents.push_back(component);
  return true;
}

// The instance ID alone decides; an object bound to a whole writer has an empty component list and
// is still bound.
bool YVssObject::IsBound() { return !m_boundInstanceId.IsNull(); }

bool YVssObject::ShouldSelectWriterForRestore() { return true; }

TQ::YString YVssObject::GetWriterObjectName(const std::shared_ptr<YWriter>& writer) {
  return writer->m_instanceName;
}

TQ::YString YVssObject::GetVssDisplayName() { return GetDisplayName(); }

// Hiding by configuration.

bool YVssObject::IsHiddenByConfiguration() {
  const std::shared_ptr<YObject> parent = GetParentObject();
  const TQ::YString parentName = parent ? parent->GetDisplayName() : TQ::YString();
  const TQ::YString name = GetDisplayName();
  // The profile section of the object itself: "A.B" for object B under parent A, or just "B"
  // without a named parent.
  const TQ::YString key = parentName.empty() ? name : parentName + "." + name;
  TQ::YProfile profile;
  bool ignored = false;
  if (!parentName.empty()) {
    const TQ::YString list = profile.GetString(parentName, "ignorelist");
    size_t start = 0;
    // The limit includes the list's size so that a final item without a comma is read. For "a,b"
    // the items start at 0 and 2, then start becomes 4 and the loop ends. An empty list gives one
    // empty item, which is skipped.
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      start = end + 1;
      if (item.empty()) continue;
      // The last item that matches decides.
      if (item[0] == '-') {
        // A dash takes back an earlier match: "db.*,-db1" hides db2 but shows db1, while
        // "-db1,db.*" hides both.
        if (Matches(item.substr(1), name)) ignored = false;
      } else if (Matches(item, name)) {
        ignored = true;
      }
    }
  }
  // The object's own entry has the last word over the parent's list, in both directions. Testing
  // for an empty value first keeps a missing entry from overriding the list.
  if (!profile.GetString(key, "ignore").empty()) ignored = profile.GetYesNo(key, "ignore", false);
  if (ignored)
    Trace(VAM_OBJECT, "Object " + key + " is being ignored due to config file settings.");
  return ignored;
}

void YVssObject::PopulateObject(_tagDTBOBJECT& record) {
  if (IsHiddenByConfiguration()) {
    try {
      // A hidden object refuses to be populated. The error is raised inside the try so that its
      // summary is traced before it goes on to the caller.
      TQ::YRaise(VAM_EXC, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YVssObject::PopulateObject", VamDriver());
    } catch (const TQ::YError& error) {
      Trace(VAM_EXC, error.GetSummary());
      throw;
    }
  }
  YObject::PopulateObject(record);
}

// Backup.

void YVssObject::BackupInitialize(const Context& context) {
  // A missing writer is tolerated at this point: no includes or excludes are added and the base
  // class still runs.
  if (std::shared_ptr<YWriter> writer = GetWriterNoException(context)) {
    for (const auto& component : writer->m_components)
      if (IsBoundComponent(component)) AddComponentIncludes(context, component);
    // Excludes belong to the writer as a whole, so they are added once and not for each component.
    AddComponentExcludes(context, writer);
  }
  YObject::BackupInitialize(context);
  // Runs after the base class; the file lists above had to be filled before it.
  AddComponents(context);
}

void YVssObject::AddComponentIncludes(const Context& context,
                                      const std::shared_ptr<YComponent>& component) {
  // Appended, so files already collected in the context stay.
  context->m_filesToBackup.insert(context->m_filesToBackup.end(),
                                  component->m_fileDescriptors.begin(),
                                  component->m_fileDescriptors.end());
}

void YVssObject::AddComponentExcludes(const Context& context,
                                      const std::shared_ptr<YWriter>& writer) {
  context->m_filesToExclude.insert(context->m_filesToExclude.end(), writer->m_excludes.begin(),
                                   writer->m_excludes.end());
}

void YVssObject::AddComponents(const Context& context) {
  // Without a task or a binding there is nothing to register, and the writer look-up below, whose
  // result is used untested, is not reached.
  if (!context->m_jobContext->IsTaskPresent() || !IsBound()) return;
  const std::shared_ptr<YWriter> writer = GetWriter(context);
  for (const auto& component : writer->m_components)
    if (IsBoundComponent(component)) AddComponent(context, component);
}

void YVssObject::AddComponent(const Context& context,
                              const std::shared_ptr<YComponent>& component) {
  // The same walk over the components serves both directions; the job's mode decides which
  // registration the manager gets.
  if (context->m_jobContext->IsModeBackup()) {
    Trace(VAM_VSS, GetLogDisplayName() + ": AddComponent() for backup: " + component->m_name);
    VssMgr(context).AddComponentForBackup(GetWriter(context), component);
  } else {
    Trace(VAM_VSS, GetLogDisplayName() + ": AddComponent() for restore: " + component->m_name);
    VssMgr(context).AddComponentForRestore(GetWriter(context), component);
  }
}

TQ::YGuid YVssObject::BackupOpen(const Context& context, const TQ::YGuid& id,
                                 const TQ::YString& first, const TQ::YString& second) {
  if (HasPerObjectSnapshot()) {
    Trace(VAM_VSS, "Creating per-object snapshot for object '" + GetLogDisplayName() + "'");
    // Comes before the base class opens the object, so the snapshot is already there. The result
    // is not used: with no volumes queued CreateBackupSnapshot returns false and the backup goes
    // on without one.
    VssMgr(context).CreateBackupSnapshot();
  }
  return YObject::BackupOpen(context, id, first, second);
}

void YVssObject::BackupClose(const Context& context) {
  if (HasPerObjectSnapshot()) {
    Trace(VAM_VSS, "Removing per-object snapshot for object '" + GetLogDisplayName() + "'");
    // This clears the manager's set ID, so when CloseComponents frees the set as well, the later
    // of the two calls finds nothing to delete.
    VssMgr(context).FreeSnapshotSet();
  }
  YObject::BackupClose(context);
}

void YVssObject::BackupClose_Successful(const Context& context, const TQ::YGuid& id,
                                        uint64_t value) {
  YObject::BackupClose_Successful(context, id, value);
  // An unbound object passes a null writer: no component is marked, but a per-object snapshot is
  // still completed and freed.
  CloseComponents(context, IsBound() ? GetBoundWriter(context) : nullptr, true);
}

void YVssObject::BackupClose_Fail(const Context& context) {
  YObject::BackupClose_Fail(context);
  CloseComponents(context, GetWriter(context), false);
}

void YVssObject::CloseComponents(const Context& context, const std::shared_ptr<YWriter>& writer,
                                 bool succeeded) {
  // Each bound component's outcome is recorded first, because BackupComplete ends the backup for
  // the writers.
  if (writer)
    for (const auto& component : writer->m_components)
      if (IsBoundComponent(component))
        VssMgr(context).SetBackupSucceededOrFailed(writer, component, succeeded);
  // Other objects may still need a snapshot this object did not create, so it is neither completed
  // nor freed here.
  if (!HasPerObjectSnapshot()) return;
  // Completion goes before the release; BackupComplete itself returns early if no volume joined
  // the set.
  VssMgr(context).BackupComplete();
  VssMgr(context).FreeSnapshotSet();
}

void YVssObject::PostSnap(const Context&) {}

void YVssObject::PopulateObjectXml(const Context& context) {
  TiXmlDocument document;
  document.Parse(VssMgr(context).SaveBackupComponentsDocument().c_str());
  TiXmlElement* root = context->m_objectXml.RootElement();
  if (root) {
    // SavedDocument and RestorePieces look for this element name, so a change here makes existing
    // backups unreadable to them.
    TiXmlElement holder("BackupComponentsDocument");
    // Inserting clones the element, so the local document may go out of scope. If the text did not
    // parse to a root, the holder is stored empty.
    if (const TiXmlElement* saved = document.RootElement()) holder.InsertEndChild(*saved);
    root->InsertEndChild(holder);
  }
  YObject::PopulateObjectXml(context);
}

// Restore.

TQ::YString YVssObject::SavedDocument(const Context& context) {
  // Each level may be missing, and any gap leads to an empty string instead of an error.
  const TiXmlElement* root = context->m_objectXml.RootElement();
  const TiXmlElement* holder = root ? root->FirstChildElement("BackupComponentsDocument") : nullptr;
  const TiXmlElement* document = holder ? holder->FirstChildElement() : nullptr;
  return document ? PrintElement(*document) : TQ::YString();
}

void YVssObject::RestorePieces(const Context& context) {
  if (HasPerObjectSnapshot()) {
    const TiXmlElement* root = context->m_objectXml.RootElement();
    // Tests just the holder element; an empty holder passes and leads to an empty document string
    // below.
    if (!root || !root->FirstChildElement("BackupComponentsDocument"))
      TQ::YRaiseInfo(CRITICAL, kNoDocument, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YVssObject::RestorePieces", "No backup component document restore",
                     VamDriver());
    const TQ::YString document = SavedDocument(context);
    Trace(VAM_VSS, "Initialze for Restore with object document: '" + document + "'");
    // The manager must be set up from the saved document before components can be registered with
    // it, and PreRestore needs both done.
    VssMgr(context).InitializeForRestore(context->m_object, document);
    AddComponents(context);
    VssMgr(context).PreRestore();
  }
  // Applies also to objects without a snapshot of their own, and must come before the base class
  // restores the pieces.
  ConfineRestore(context);
  YObject::RestorePieces(context);
}

void YVssObject::ConfineRestore(const Context& context) {
  // Store paths are outside input: a bound writer object writes only where
  // its components' files live on this machine or to their new targets.
  const std::shared_ptr<YWriter> writer = IsBound() ? GetWriterNoException(context) : nullptr;
  if (!writer) return;
  YVssManager& manager = VssMgr(context);
  std::vector<TQ::YString> roots;
  for (const auto& component : writer->m_components) {
    if (!IsBoundComponent(component)) continue;
    // The folders the components use on this machine and any redirected targets both become roots;
    // components outside the binding add none.
    for (const TQ::YString& folder : manager.ComponentFolders(*writer, *component))
      roots.push_back(folder);
    for (const TQ::YString& target : manager.NewTargets(*component)) roots.push_back(target);
  }
  // Called before the trace and ConfineTo, so that roots added by an override count in both.
  AddRestoreRoots(context, roots);
  for (const TQ::YString& root : roots) Trace(VAM_VSS, "Restore root " + root);
  context->m_fileManager.Cast<YFileRestoreManager>()->ConfineTo(roots);
}

// Adds nothing by default; an override appends to the list and should keep the roots already in
// it.
void YVssObject::AddRestoreRoots(const Context&, std::vector<TQ::YString>&) {}

void YVssObject::RestoreEnd(const Context& context) {
  // Counterpart of the PreRestore call in RestorePieces, under the same condition.
  if (HasPerObjectSnapshot()) VssMgr(context).PostRestore();
  YObject::RestoreEnd(context);
}

void YVssObject::RestoreClose_Successful(const Context& context, uint32_t& status) {
  // Looked up before Unbind, since an object without an instance name finds its writer through the
  // bound instance ID.
  const std::shared_ptr<YWriter> writer = GetWriterNoException(context);
  // Added to the status the caller passed in: 0x1 becomes 0x3, and a bit already set stays set.
  if (writer && writer->m_rebootRequired) status |= kRebootRequired;
  Unbind();
  YObject::RestoreClose_Successful(context, status);
}

void YVssObject::RestoreClose_Fail(const Context& context, uint32_t& status) {
  // A failed restore drops the binding too, but leaves the reboot bit untouched.
  Unbind();
  YObject::RestoreClose_Fail(context, status);
}

void YVssObject::LogDump(uint32_t level, const Context& context) {
  YObject::LogDump(level, context);
  // The base class part above runs even without a context; the rest needs one and is skipped when
  // the level is not traced.
  if (!context || !TQ::ClassTraceOn(level)) return;
  Trace(level, "VSS Writer ID: " + m_writerId.GetString());
  Trace(level, "VSS Instance Name: " + m_writerInstanceName);
  Trace(level, "VSS Instance ID: " + m_boundInstanceId.GetString());
  for (const auto& component : m_boundComponents) {
    Trace(level, "Component name: " + component->m_name);
    Trace(level, "  m_logicalPath: " + component->m_logicalPath);
    Trace(level, TQ::YString("  m_isSelectableForBackup: ") +
                     (component->m_selectableForBackup ? "true" : "false"));
    Trace(level, TQ::YString("  m_isSelectableForRestore: ") +
                     (component->m_selectableForRestore ? "true" : "false"));
#if KT_VAM_WINVER > 0x501
    // The dependency list is dumped only in builds for a Windows version above 0x501.
    Trace(level, "  m_dependencies count: " + std::to_string(component->m_dependencies.size()));
    for (const auto& dependency : component->m_dependencies) {
      Trace(level, "    Dependenct component name: " + dependency->m_componentName);
      Trace(level, "    Dependenct component logical path: " + dependency->m_logicalPath);
      Trace(level, "    Dependenct component writer ID: " + dependency->m_writerId.GetString());
    }
#endif
  }
  if (m_boundComponents.empty()) Trace(level, "No components are currently bound.");
  // In a backup all objects share the job's manager, so dumping it here would repeat the same text
  // for each object.
  if (context->m_jobContext && context->m_jobContext->IsModeBackup()) {
    Trace(level, "INIT_BACKUP: Job context VSS manager already dumped.");
    return;
  }
  Trace(level, "INIT_RESTORE: container VSS manager:");
  // VssMgr climbs to the outermost container, so nested objects dump the manager they really use.
  VssMgr(context).LogDump(int(level));
}
