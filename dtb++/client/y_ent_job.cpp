/*
 * Runs a job made of a catalog object, lists of selected and de-selected paths, and one task per
 * host. Create or CreateTemporary adds the job object and opens it. Selecting only records paths;
 * InitializeHostTasks or StartHostTasks later applies them to the view of the open object and
 * connects a task to the host of each selected path. StartHostTasks then begins each of those
 * hosts once, and StopHostTasks ends the tasks and drops them. Adding and finding objects goes
 * through m_view, while selections and filters use the open object's view.
 */
#include "dtb++/client/y_ent_job.h"

#include <set>
#include <typeinfo>

#include "dtb++/client/y_ent_check.h"
#include "dtb++/client/y_ent_util.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/selection_calls.h"
#include "ods++/client/y_ent_ods_object.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_resource.h"
#include "sup++/util/number_string.h"
#include "sup/core/global_data.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntJob";

bool Tracing() { return SvcGetGlobalDataEx()->traceEnabled[DTB_TRACE]; }

}  // namespace

YEntJob::YEntJob(const YEntContext& context, uint32_t jobClass, bool findFlag)
    : YBase("YEntJob", true),
      m_view(context, VIEW_TYPE),
      m_jobClass(jobClass),
      m_findFlag(findFlag),
      m_hostTasksInitialized(false) {}

// The open object's destructor closes the job object without saving.
YEntJob::~YEntJob() { ReleaseOdsTasks(); }

TQ::YString YEntJob::TracePrefix() const {
  // The dynamic type counts here, so messages of a finished YEntBackupJob carry that class's name.
  return TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this));
}

void YEntJob::Create(const TQ::YString& parentPath, const TQ::YString& name) {
  _tagDTBOBJECT record{};
  record.classId = m_jobClass;
  Utf8ncpy(record.name, name.c_str(), sizeof(record.name));
  const YObjId parent = YEntPath(m_view, parentPath, true).GetObjectId(m_view, true);
  // The call fills in m_jobObjectId, which Open and the option methods depend on, so it has to
  // come first.
  YEntCheck(EntAddObject(m_view, &parent, 0, &record, &m_jobObjectId), SUP_EXC, __LINE__, kSource,
            "DTB::YEntJob::Create");
  Open();
}

void YEntJob::CreateTemporary() {
  _tagDTBOBJECT record{};
  record.classId = m_jobClass;
  record.flags |= TEMPORARY_FLAG;
  Utf8ncpy(record.name, "Temporary", sizeof(record.name));
  const YObjId parent = YEntUtil::GetFixedObjectId(JOBS_FIXED_ID);
  YEntCheck(EntAddObject(m_view, &parent, TEMPORARY_FLAG, &record, &m_jobObjectId), SUP_EXC,
            __LINE__, kSource, "DTB::YEntJob::CreateTemporary");
  _tagDTBPRP_BVR_OPTIONS options = ReadOptions();
  // Clears bits 2 and 3 and keeps the rest: 0xD becomes 0x1. The options are written before the
  // object is opened.
  options.jobMode &= ~uint32_t{0xC};
  WriteOptions(options);
  Open();
}

// Reads from the catalog each time; nothing is cached. The option setters change one field of this
// record and write all of it back, so two of them running at once could undo each other's change.
_tagDTBPRP_BVR_OPTIONS YEntJob::ReadOptions() {
  _tagDTBPRP_BVR_OPTIONS options{};
  YEntUtil::GetProperty(m_view, m_jobObjectId, DTBPRP_BVR_OPTIONS, options);
  return options;
}

void YEntJob::WriteOptions(const _tagDTBPRP_BVR_OPTIONS& options) {
  YEntUtil::PutProperty(m_view, m_jobObjectId, DTBPRP_BVR_OPTIONS, options);
}

void YEntJob::DisableAutoSelection() {
  _tagDTBPRP_BVR_OPTIONS options = ReadOptions();
  options.autoSelectionDisabled = 1;
  WriteOptions(options);
}

void YEntJob::DisableNativeDataStreams() { AddOdsAdvancedOption(DISABLE_NATIVE_DATA_STREAMS); }

void YEntJob::DisableFileSystemSnapshots() { AddOdsAdvancedOption(DISABLE_FILE_SYSTEM_SNAPSHOTS); }

void YEntJob::AddOdsAdvancedOption(uint32_t value) {
  _tagDTBPRP_BVR_OPTIONS options = ReadOptions();
  options.advancedOdsOptions |= value;
  WriteOptions(options);
}

void YEntJob::RemoveOdsAdvancedOption(uint32_t value) {
  _tagDTBPRP_BVR_OPTIONS options = ReadOptions();
  // Only the given bits go: 0x6 without 0x2 leaves 0x4. Bits that are not set are no error.
  options.advancedOdsOptions &= ~value;
  WriteOptions(options);
}

TQ::YString YEntJob::GetExcludeWildcardFilter() {
  return GetOpenJobView().GetExcludeWildcardFilter();
}

TQ::YString YEntJob::GetIncludeWildcardFilter() {
  return GetOpenJobView().GetIncludeWildcardFilter();
}

void YEntJob::SetExcludeWildcardFilter(const TQ::YString& filter) {
  GetOpenJobView().SetExcludeWildcardFilter(filter);
}

void YEntJob::SetIncludeWildcardFilter(const TQ::YString& filter) {
  GetOpenJobView().SetIncludeWildcardFilter(filter);
}

void YEntJob::SelectObject(const TQ::YString& path) {
  // The lock spans the check and the append, so two threads cannot both add the same path.
  TQ::YMutex::YLock held = m_lock.Lock();
  if (!HasPathBeenSelected(path)) m_selections.push_back(YEntPath(path));
}

// The path is appended here and does not pass through the text overload, so a derived class's
// override of that one is not run for ids.
void YEntJob::SelectObject(const YObjId& objectId) {
  TQ::YMutex::YLock held = m_lock.Lock();
  YEntPath path(GetOpenJobView(), objectId, 0);
  if (!HasPathBeenSelected(TQ::YString(path))) m_selections.push_back(path);
}

void YEntJob::SelectObject(const YEntObject& object) { SelectObject(object.GetObjectId()); }

void YEntJob::DeSelectObject(const TQ::YString& path) {
  if (!HasPathBeenDeSelected(path)) m_deSelections.push_back(YEntPath(path));
}

// Takes no lock itself; the SelectObject overloads call it with the lock held. Paths are compared
// in parsed form, unlike the de-selections, which are compared as text.
bool YEntJob::HasPathBeenSelected(const TQ::YString& path) {
  const YEntPath parsed(path);
  for (const YEntPath& selected : m_selections)
    if (selected == parsed) return true;
  return false;
}

bool YEntJob::HasPathBeenDeSelected(const TQ::YString& path) {
  TQ::YMutex::YLock held = m_lock.Lock();
  for (const YEntPath& deSelected : m_deSelections)
    if (Utf8cmp(TQ::YString(deSelected).c_str(), path.c_str()) == 0) return true;
  return false;
}

void YEntJob::InitializeHostTasks() {
  ApplySelections();
  AllocateOdsTasks();
  m_hostTasksInitialized = true;
}

void YEntJob::StartHostTasks() {
  // Without an earlier InitializeHostTasks the preparation happens here, because SnapVolumes needs
  // a task for the host of every selected path.
  if (!m_hostTasksInitialized) {
    ApplySelections();
    AllocateOdsTasks();
  }
  SnapVolumes();
}

void YEntJob::StopHostTasks() {
  // Each task is ended while it still exists; clearing the map afterwards destroys it.
  for (auto& entry : m_hostTasks) entry.second->End();
  ReleaseOdsTasks();
}

void YEntJob::ApplySelections() {
  // Selections come first, so de-selecting an object inside a selected folder meets a view where
  // the folder is already selected.
  SetJobSelections();
  SetJobDeSelections();
}

YObjId YEntJob::GetJobObjectId() { return m_jobObjectId; }

YEntView YEntJob::GetDtbView() { return m_view; }

// Meaningful only once Open has run, which Create and CreateTemporary do as their last step.
YEntView YEntJob::GetOpenJobView() { return m_openObject.GetObjectView(); }

YEntPath YEntJob::GetNormalizedPath(const YEntPath& path) const {
  // Works on a copy, so the caller's path keeps its form.
  YEntPath normalized(path);
  normalized.Normalize(m_view, true);
  return normalized;
}

TQ::YConnection YEntJob::GetConnection(const YEntPath& path) {
  return TQ::YConnection(GetOdsTask(path)->GetConnection());
}

const ODS::YEntOdsTask* YEntJob::GetOdsTask(const YEntPath& path) const {
  // The cast is needed because GetHostObjectId is not declared const.
  const YObjId hostId = const_cast<YEntJob*>(this)->GetHostObjectId(path);
  auto found = m_hostTasks.find(hostId);
  // The map keeps ownership. The pointer is good until the tasks are released.
  if (found != m_hostTasks.end()) return found->second.get();
  Msg(CRITICAL, "%s Failed to find task for host object id %s", TracePrefix().c_str(),
      hostId.GetString().c_str());
  TQ::YRaiseInfo(CRITICAL, 64, 0, __LINE__, kSource, "DTB::YEntJob::GetOdsTask",
                 "Ods task not found");
}

YObjId YEntJob::GetHostObjectId(const YEntPath& path) {
  return YEntPath::GetHostObjectIdFromDisplayPath(GetOpenJobView(), TQ::YString(path));
}

void YEntJob::Open() { m_openObject.Open(m_view, m_jobObjectId); }

void YEntJob::Close() { m_openObject.Close(true); }

// The first path that fails ends the loop. Selections made before it stay in the open view, and
// the error goes on to the caller after a trace line naming the path.
void YEntJob::SetJobSelections() {
  for (const YEntPath& path : m_selections) {
    try {
      if (Tracing())
        Msg(DTB_TRACE, "%s Attempting to set job selection for path %s", TracePrefix().c_str(),
            TQ::YString(path).c_str());
      const YEntView openView = GetOpenJobView();
      // The id is resolved in the same view the selection is made in. The find flag is the one the
      // derived class gave the constructor.
      const YObjId id = path.GetObjectId(openView, m_findFlag);
      YEntCheck(EntSelectObject(openView, &id), CRITICAL, __LINE__, kSource,
                "DTB::YEntJob::SetJobSelections");
    } catch (const TQ::YError& error) {
      Msg(DTB_TRACE, "%s Failed to set selections for path %s %s", TracePrefix().c_str(),
          TQ::YString(path).c_str(), error.what());
      throw;
    }
  }
}

void YEntJob::SetJobDeSelections() {
  for (const YEntPath& path : m_deSelections) {
    const YEntView openView = GetOpenJobView();
    const YObjId id = path.GetObjectId(openView, m_findFlag);
    YEntCheck(EntDeselectObject(openView, &id), CRITICAL, __LINE__, kSource,
              "DTB::YEntJob::SetJobDeSelections");
  }
}

void YEntJob::AllocateOdsTasks() {
  // Several paths on one host lead to one task, since ConnectToHost returns early for a host it
  // already has: two paths on H1 and one on H2 give two tasks.
  for (const YEntPath& path : m_selections)
    ConnectToHost(YEntPath::GetHostObjectIdFromDisplayPath(GetOpenJobView(), TQ::YString(path)));
}

void YEntJob::ReleaseOdsTasks() { m_hostTasks.clear(); }

bool YEntJob::IsHostPresent(const YObjId& hostId) const {
  return m_hostTasks.find(hostId) != m_hostTasks.end();
}

void YEntJob::ConnectToHost(const YObjId& hostId) {
  if (IsHostPresent(hostId)) return;
  // The local pointer holds the task until it is allocated and initialized. If either step throws,
  // the task is destroyed and the map gets no half-prepared entry.
  std::unique_ptr<ODS::YEntOdsTask> task(AllocateOdsTask(m_view.GetConnection(), hostId));
  const _tagDTBTKT ticket = GetOpenJobView().GetTicket();
  // The task gets the server view of the open job object, not that of m_view, because the
  // selections were made there.
  const uint64_t serverView = m_openObject.GetObjectServerView();
  task->Allocate(m_jobObjectId, 0, serverView, 0, ticket, 0);
  task->Initialize();
  m_hostTasks.emplace(hostId, std::move(task));
  if (Tracing())
    Msg(DTB_TRACE, "%s Allocated task for host object id %s", TracePrefix().c_str(),
        hostId.GetString().c_str());
}

void YEntJob::SnapVolumes() {
  std::set<YObjId, ByObjectNumber> begun;
  for (const YEntPath& path : m_selections) {
    const YObjId hostId = GetHostObjectId(path);
    // The insertion succeeds only for the first path of a host, so Begin runs once per host
    // however many paths it has.
    if (begun.insert(hostId).second) GetHostTask(hostId)->Begin();
  }
}

ODS::YEntOdsTask* YEntJob::GetHostTask(const YEntPath& path) const {
  // This overload always resolves with the find flag set, whatever m_findFlag says, and works in
  // m_view and not in the open object's view.
  const YEntPath resolved(m_view, TQ::YString(path), true);
  const YObjId id = resolved.GetObjectId(m_view, true);
  return GetHostTask(YEntUtil::GetHostObjectId(m_view, id));
}

ODS::YEntOdsTask* YEntJob::GetHostTask(const YObjId& hostId) const {
  auto found = m_hostTasks.find(hostId);
  // A host without a task is an error, not a null result, so callers can use the pointer directly.
  if (found == m_hostTasks.end())
    TQ::YRaise(CRITICAL, 64, 0, __LINE__, kSource, "DTB::YEntJob::GetHostTask");
  return found->second.get();
}

ODS::YEntOdsTask* YEntJob::GetHostTask(uint64_t handle) const {
  // The handle leads to an ODS object, and the host id of that object picks the task. A miss
  // raises at SUP_EXC here, while the overload by host id raises at CRITICAL.
  TQ::YResourcePtr<ODS::YEntOdsObject> stream(HANDLE_TYPE(0xF0003), handle);
  const auto found = m_hostTasks.find(stream->GetHostObjectId());
  if (found == m_hostTasks.end())
    TQ::YRaise(SUP_EXC, 64, 0, __LINE__, kSource, "DTB::YEntJob::GetHostTask");
  return found->second.get();
}

}  // namespace DTB
