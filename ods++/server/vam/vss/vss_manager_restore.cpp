// The snapshot manager's restore sequence: the saved backup components
// document handed back to the service, the components selected with their
// options and new targets, and the writers' steps before and after the
// data is written.
#include <tinyxml.h>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_api.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_com_text.h"
#include "sup++/win/y_registry.h"

namespace {

// Runs in a fixed order: InitializeForRestore loads the document, gathers the writers and ties the
// document's entries to them; components are then selected and given options or targets;
// PreRestore and PostRestore enclose the writing of the data. Selections collect in
// m_selectedWriterIds and m_selectedComponents, and m_newTargets remembers accepted redirections.
// The flag m_bPreRestored carries the outcome of PreRestore to PostRestore. In WinPE mode,
// initialization stops after parsing the document, and PreRestore does nothing.
const char kSource[] = "ods++/server/vam/vss/vss_manager_restore.cpp";
const char kPrefix[] = "YVssManager ";
// The limit for each of the two waits, PreRestore and PostRestore: 10200 seconds are 2 hours and
// 50 minutes.
constexpr uint32_t kRestoreStepSeconds = 10200;
constexpr uint32_t kUnknownBackupMode = 5128;
constexpr uint32_t kFailedAtIdentify = 0x40;
constexpr uint32_t kFailedAtPreRestore = 0x2000;
constexpr uint32_t kFailedAtPostRestore = 0x4000;
constexpr uint32_t kRestoreWithMove = 0x200;
constexpr uint32_t kNeverRestore = 1;
constexpr uint32_t kWriterNotFound = 64;
const char kRestoreKey[] = "System\\CurrentControlSet\\Control\\BackupRestore\\SystemStateRestore";

void Check(platform::HRESULT result, uint32_t line, const char* function) {
  VssCheck(result, line, kSource, function);
}

TQ::YString ComponentText(const YComponent& component) {
  TQ::YString text;
  DumpComponent(component, [&text](const TQ::YString& e) { text += e + "\n"; });
  return text;
}

}  // namespace

void YVssManager::InitializeForRestore(const std::shared_ptr<YObject>& object,
                                       const TQ::YString& document) {
  InitializeForRestore(std::list<std::shared_ptr<YObject>>{object}, document);
}

// The document is kept first because both the parsing and the service call read it from the
// member. Selected writer ids are appended to those already there, so a second call adds to the
// list.
void YVssManager::InitializeForRestore(const std::list<std::shared_ptr<YObject>>& objects,
                                       const TQ::YString& document) {
  static const char kFunction[] = "YVssManager::InitializeForRestore";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_backupComponentDocument = document;
  TQ::ClassTrace(VAM_VSS, kPrefix, "Initializing vss context for restore");
  for (const auto& object : objects) {
    auto* vss = dynamic_cast<YVssObject*>(object.get());
    // Objects of other kinds can be in the list and are passed over without a trace.
    if (!vss) continue;
    // Both conditions are needed: a bound object that does not ask for its writer ends up in the
    // trace below as well.
    if (vss->IsBound() && vss->ShouldSelectWriterForRestore()) {
      TQ::ClassTrace(VAM_VSS, kPrefix,
                     "Adding object " + object->GetLogDisplayName() + " to selected writer list");
      m_selectedWriterIds.push_back(vss->GetWriterId());
      continue;
    }
    TQ::ClassTrace(
        VAM_VSS_DETAIL, kPrefix,
        "Not adding unbound object " + object->GetLogDisplayName() + " to selected writer list");
    if (std::shared_ptr<YObject> parent = object->GetParentObject())
      TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "    parent is " + parent->GetLogDisplayName());
  }
  // A requester that already exists is used again; unlike InitializeForListing, nothing is
  // released here.
  if (!m_pVssObject) Check(YVssApi().CreateVssBackupComponents(&m_pVssObject), __LINE__, kFunction);
  ParseBackupComponentDocument();
  // The backup mode is known by now, but no writers are gathered in this mode, so the writer list
  // is not filled here.
  if (VssIsWinpeMode()) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->InitializeForRestore()");
  TQ::YComText text(m_backupComponentDocument);
  Check(m_pVssObject->InitializeForRestore(text.Get()), __LINE__, kFunction);
  // Gathering comes before the status check, so a writer that failed to identify itself is
  // reported before its metadata is used. The document's entries come last, because they are
  // matched against the writers in m_writers.
  GatherWriterMetadata();
  CheckWriterStatus(kFunction, kFailedAtIdentify);
  InitializeWriterMetadata(false);
  InitializeWriterMetadataForRestore();
}

// Takes the backup mode from the root element's backupType attribute. Text without a root element,
// such as an empty document, leaves m_snapMode as it was, while a root with a missing or different
// value raises.
void YVssManager::ParseBackupComponentDocument() {
  TiXmlDocument document;
  document.Parse(m_backupComponentDocument.c_str());
  const TiXmlElement* root = document.RootElement();
  if (!root) return;
  const char* type = root->Attribute("backupType");
  const TQ::YString text = type ? type : "";
  if (text == "copy")
    m_snapMode = SNAP_MODE_COPY;
  else if (text == "full")
    m_snapMode = SNAP_MODE_FULL;
  else if (text == "incremental")
    m_snapMode = SNAP_MODE_INCREMENTAL;
  else if (text == "differential")
    m_snapMode = SNAP_MODE_DIFFERENTIAL;
  else
    TQ::YRaiseInfo(CRITICAL, kUnknownBackupMode, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YVssManager::ParseBackupComponentDocument", "Failed to determine backup mode",
                   VamDriver());
}

// Hands each writer entry of the saved document to the gathered writer with the same writer id.
// The instance id is read but not compared, since a writer's instance can differ between backup
// and restore.
void YVssManager::InitializeWriterMetadataForRestore() {
  static const char kFunction[] = "YVssManager::InitializeWriterMetadataForRestore";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GetWriterComponentsCount()");
  uint32_t count = 0;
  Check(m_pVssObject->GetWriterComponentsCount(&count), __LINE__, kFunction);
  for (uint32_t i = 0; i < count; ++i) {
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GetWriterComponents()");
    YComPtr<platform::IVssWriterComponentsExt> entry;
    Check(m_pVssObject->GetWriterComponents(i, &entry), __LINE__, kFunction);
    GUID instanceId{}, writerId{};
    Check(entry->GetWriterInfo(&instanceId, &writerId), __LINE__, kFunction);
    std::shared_ptr<YWriter> writer;
    try {
      writer = FindWriterById(TQ::YWinUtil::YWinGuid(writerId));
    } catch (const TQ::YError& error) {
      // An entry of a writer that was not gathered is passed over.
      if (error.GetCcode() == kWriterNotFound) continue;
      // Only the not-found code is forgiven; other errors go on to the caller.
      throw;
    }
    writer->InitializeComponentsForRestore(entry);
  }
}

// Selects a component with the service and records it. A writer whose restore condition is never
// is skipped without an error.
void YVssManager::AddComponentForRestore(const std::shared_ptr<YWriter>& writer,
                                         const std::shared_ptr<YComponent>& component) {
  static const char kFunction[] = "YVssManager::AddComponentForRestore";
  if (writer->m_writerRestoreCondition == kNeverRestore) return;
  try {
    // Selecting a parent covers what lies below it: once A\B is selected, A\B\C is left out. Only
    // earlier selections count, so if A\B\C comes first, both are passed to the service.
    for (const auto& selected : m_selectedComponents)
      if (TQ::YUtil::IsPathWithinPath(component->m_fullPath, selected->m_fullPath)) {
        TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                       "Not adding component " + component->m_fullPath +
                           " to restore due to parent component '" + selected->m_fullPath +
                           "' being selected previously");
        return;
      }
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                   "Adding component for restore to writer '" + writer->m_writerName + "':\n" +
                       ComponentText(*component));
    // Declared outside the conditional block because the call below names it in older builds too,
    // where withInstance is false and it stays unused.
    YComPtr<platform::IVssBackupComponentsEx> extended;
#if KT_VAM_WINVER >= 0x502
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->QueryInterface()");
    const platform::HRESULT queried = m_pVssObject->QueryInterface(
        platform::IID_IVssBackupComponentsEx, reinterpret_cast<void**>(&extended));
    // A failed query is no error here; it just leads to the plain call. The instance id is passed
    // only if the writer's schema also has the kRestoreWithMove bit, so that one of several
    // instances can be addressed.
    const bool withInstance =
        queried >= 0 && extended && (writer->m_backupSchema & kRestoreWithMove) != 0;
#else
    // The oldest systems have no extended requester.
    const bool withInstance = false;
#endif
    if (withInstance)
      Check(extended->SetSelectedForRestoreEx(writer->m_writerId, component->m_componentType,
                                              component->m_logicalPath, component->m_name, true,
                                              writer->m_instanceId),
            __LINE__, kFunction);
    else
      Check(m_pVssObject->SetSelectedForRestore(writer->m_writerId, component->m_componentType,
                                                component->m_logicalPath, component->m_name, true),
            __LINE__, kFunction);
    // Recorded after the service has accepted it, so a failed component does not later suppress
    // its children as a selected parent.
    m_selectedComponents.push_back(component);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to add component for restore");
    TQ::YString writerText;
    DumpWriter(*writer, [&writerText](const TQ::YString& e) { writerText += e + "\n"; });
    TQ::ClassTrace(CRITICAL, kPrefix, ComponentText(*component) + " " + writerText);
    TQ::ClassTrace(CRITICAL, kPrefix, "", error);
    // Rethrows the same error after tracing the component and its writer, so the caller still sees
    // the original code.
    throw;
  }
}

// Names a part below an already selected component: the component's own path and name say where it
// belongs, and logicalPath and name say which part is wanted.
void YVssManager::AddRestoreSubcomponent(const std::shared_ptr<YComponent>& component,
                                         const TQ::YString& logicalPath, const TQ::YString& name) {
  TQ::ClassTrace(VAM_VSS, kPrefix,
                 "Adding subcomponent " + logicalPath + " Name " + name + " For component:\n" +
                     ComponentText(*component));
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->AddRestoreSubcomponent()");
  Check(m_pVssObject->AddRestoreSubcomponent(component->m_writerId, component->m_componentType,
                                             component->m_logicalPath, component->m_name,
                                             logicalPath, name, false),
        __LINE__, "YVssManager::AddRestoreSubcomponent");
}

// The true tells the writer that further restores of this component follow, as when incremental
// backups are applied after a full one.
void YVssManager::SetAdditionalRestores(const std::shared_ptr<YWriter>& writer,
                                        const std::shared_ptr<YComponent>& component) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SetAdditionalRestores()");
  Check(m_pVssObject->SetAdditionalRestores(writer->m_writerId, component->m_componentType,
                                            component->m_logicalPath, component->m_name, true),
        __LINE__, "YVssManager::SetAdditionalRestores");
}

// Identifies the component by its single values, for callers without a YComponent; the other form
// takes the same values from the object. Both trace the option at CRITICAL.
void YVssManager::SetRestoreOptions(const TQ::YWinUtil::YWinGuid& writerId, uint32_t type,
                                    const TQ::YString& logicalPath,
                                    const TQ::YString& componentName, const TQ::YString& options) {
  TQ::ClassTrace(CRITICAL, kPrefix,
                 "Setting restore option " + options + " for component " + componentName);
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SetRestoreOptions()");
  Check(m_pVssObject->SetRestoreOptions(writerId, type, logicalPath, componentName, options),
        __LINE__, "YVssManager::SetRestoreOptions");
}

void YVssManager::SetRestoreOptions(const std::shared_ptr<YComponent>& component,
                                    const TQ::YString& options) {
  TQ::ClassTrace(
      CRITICAL, kPrefix,
      "Setting restore option " + options + " for component " + ComponentText(*component));
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SetRestoreOptions()");
  Check(m_pVssObject->SetRestoreOptions(component->m_writerId, component->m_componentType,
                                        component->m_logicalPath, component->m_name, options),
        __LINE__, "YVssManager::SetRestoreOptions");
}

// Asks the service to restore matching files to alternatePath and remembers that path for
// NewTargets. Builds below 0x502 raise instead.
void YVssManager::AddNewTarget(const std::shared_ptr<YComponent>& component,
                               const TQ::YString& path, const TQ::YString& fileName, bool recursive,
                               const TQ::YString& alternatePath) {
  static const char kFunction[] = "YVssManager::AddNewTarget";
#if KT_VAM_WINVER < 0x502
  (void)component, (void)path, (void)fileName, (void)recursive, (void)alternatePath;
  TQ::YRaise(CRITICAL, 105, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction, VamDriver());
#else
  TQ::ClassTrace(VAM_VSS, kPrefix,
                 "Add new target for restoring to an alternate location " + alternatePath +
                     " for component:\n" + ComponentText(*component));
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->AddNewTarget()");
  Check(m_pVssObject->AddNewTarget(component->m_writerId, component->m_componentType,
                                   component->m_logicalPath, component->m_name, path, fileName,
                                   recursive, alternatePath),
        __LINE__, kFunction);
  // Locked only for the list. The target is stored after the service has accepted it, so
  // NewTargets does not report a refused one.
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_newTargets.emplace_back(component, alternatePath);
#endif
}

std::list<TQ::YString> YVssManager::NewTargets(const YComponent& component) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  std::list<TQ::YString> targets;
  for (const auto& target : m_newTargets)
    if (*target.first == component) targets.push_back(target.second);
  return targets;
}

// Finds the folders a component has on this system now, as its writer currently reports them,
// rather than those in the saved document. If the writer instance has no metadata or the component
// is not reported, the list is empty.
std::list<TQ::YString> YVssManager::ComponentFolders(const YWriter& writer,
                                                     const YComponent& component) {
  static const char kFunction[] = "YVssManager::ComponentFolders";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  std::list<TQ::YString> folders;
  const YComPtr<platform::IVssExamineWriterMetadata> metadata =
      CurrentWriterMetadata(writer.m_instanceId, kFunction);
  if (!metadata.Get()) return folders;
  // A temporary writer takes in the metadata, so the components held in m_writers stay unchanged.
  YWriter current(writer.m_writerId, writer.m_instanceId, writer.m_writerName);
  current.InitializeComponentsForBackup(metadata.Get());
  for (const auto& reported : current.m_components)
    if (reported->m_name == component.m_name && reported->m_logicalPath == component.m_logicalPath)
      for (const auto& descriptor : reported->m_fileDescriptors)
        folders.push_back(descriptor->GetPath());
  return folders;
}

void YVssManager::PreRestore() {
  static const char kFunction[] = "YVssManager::PreRestore";
  if (VssIsWinpeMode()) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->PreRestore()");
  YComPtr<platform::IVssAsync> async;
  Check(m_pVssObject->PreRestore(&async), __LINE__, kFunction);
  // The service works asynchronously; the writers' status is checked after the wait, when their
  // results are in.
  WaitAndCheckForAsyncOperation(async.Get(), "PreRestore", kRestoreStepSeconds);
  CheckWriterStatus(kFunction, kFailedAtPreRestore);
  // Set last, so a step that failed or never ran leaves the flag false.
  m_bPreRestored = true;
}

void YVssManager::PostRestore() {
  static const char kFunction[] = "YVssManager::PostRestore";
  {
    // Written ahead of the early return, so the id is stored even when no writer takes part. The
    // block ends the key's life before the service calls start.
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, kRestoreKey, 0, platform::KEY_ALL_ACCESS);
    key.SetValueString("LastRestoreId", TQ::YWinUtil::GetGuidString());
    key.Close();
  }
  // Either condition is enough to go on: with selected writers the step runs even if
  // m_bPreRestored is false, and after a completed PreRestore it runs even without them.
  if (!m_bPreRestored && m_selectedWriterIds.empty()) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->PostRestore()");
  YComPtr<platform::IVssAsync> async;
  Check(m_pVssObject->PostRestore(&async), __LINE__, kFunction);
  WaitAndCheckForAsyncOperation(async.Get(), "PostRestore", kRestoreStepSeconds);
  CheckWriterStatus(kFunction, kFailedAtPostRestore);
}
