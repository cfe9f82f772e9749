/*
 * Collects the paths that file-system backups must leave out and applies them in two places. One
 * filter is rebuilt from the descriptors of a task-less job, and further filters are kept per
 * owner as events add and remove them. Directory scans test these live filters through
 * IsPathVisible, whereas a job with a task gets them merged into its context, which the per-file
 * checks read from then on. The timer makes the first build so that scans have rules before a job
 * runs. The configured scripts run around the base class's backup steps.
 */
#include "ods++/server/vam/object/win/y_fs_container_base.h"

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_fs_container_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/filter_trace.h"
#include "sup++/util/number_string.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/variant_qword.h"
#include "sup/trace/trace.h"
#include "sup/winext/process_helpers.h"

namespace {

constexpr uint32_t kWaitWithoutLimit = 0xFFFFFFFF;
constexpr uint32_t kDefaultWindow = 1;

// Null when the context is of another type; both callers then fall back to the base class's
// answer.
YFsContainerContext* FsContext(const YObjectBase::Context& context) {
  return dynamic_cast<YFsContainerContext*>(context.get());
}

TQ::YString ExcludeText(const TQ::YFileDescriptor& exclude) {
  return exclude.GetPath() + " " + exclude.GetFileSpec() + " " +
         (exclude.IsRecursive() ? "true" : "false");
}

}  // namespace

YFsContainerBase::YFsContainerBase(const std::shared_ptr<YObject>& parent,
                                   const std::shared_ptr<YObjectInfo>& info)
    : YObject(parent, info),
      m_filterTimer([this] { OnFilterTimer(); }, FILTER_TIMER_INTERVAL, "FsContainer filter timer",
                    true),
      m_excludeSubscriber([this](const _tagVariant* values) { OnAddFileSystemExclude(values); },
                          ADD_EXCLUDE_EVENT),
      m_ownerReleaseSubscriber(
          [this](const _tagVariant* values) { OnRemoveAllFiltersByOwner(values); },
          REMOVE_OWNER_EVENT) {
  Trace(VAM_OBJECT, "Starting filter build process");
  // Started only here, when all members exist: the timer is declared before the filters its
  // callback works on, so a start during member initialisation could reach them unbuilt.
  m_filterTimer.Start();
}

YFsContainerBase::~YFsContainerBase() {
  // The subscribers go first (as members, below); the timer's body must
  // not run on a container that is being taken apart.
  m_excludeSubscriber.Release();
  m_ownerReleaseSubscriber.Release();
  m_filterTimer.Stop();
}

// The timer's callback refreshes the object tree, so it is stopped before the base class starts to
// take the object down.
void YFsContainerBase::Deinitialize() {
  Trace(VAM_OBJECT, "Stopping filter build process");
  m_filterTimer.Stop();
  YObject::Deinitialize();
}

bool YFsContainerBase::IsVisible() { return true; }

void YFsContainerBase::OnFilterTimer() {
  // BuildFsFilters locks the same mutex again, so this relies on a mutex that its holder may lock
  // twice.
  TQ::YMutex::YLock lock = m_filterLock.Lock();
  Trace(VAM_OBJECT, "YFsContainerBase rebuilding object tree");
  if (VamManager) VamManager->RefreshObjects(false);
  BuildFsFilters();
}

void YFsContainerBase::BuildFsFilters() {
  TQ::YMutex::YLock lock = m_filterLock.Lock();
  try {
    Trace(VAM_OBJECT, "Building fs filters");
    // Emptied first, so that rules of paths no longer in use do not pile up from build to build.
    m_fileSystemFilter.Reset();
    auto job = std::make_shared<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    // The job is registered with the manager only for the length of the build; both the normal
    // path and the error path take it out again.
    VamManager->StoreJobContext(job, nullptr);
    job->Initialize();
    Descriptors includes;
    Descriptors excludes;
    job->GetFileDescriptors(includes, excludes);
    for (const Descriptors* list : {&includes, &excludes})
      for (const Descriptor& descriptor : *list)
        Trace(VAM_OBJECT,
              "Excluding " + TQ::DescriptorTraceText(*descriptor) + " from file systems");
    // Both lists go in with the same flag: a path that another object backs up and one that it
    // excludes are equally kept out of file-system backups.
    m_fileSystemFilter.Add(includes, false);
    m_fileSystemFilter.Add(excludes, false);
    VamManager->RemoveJobContext(uint64_t{0}, nullptr);
    Trace(VAM_OBJECT, "Done building fs filters");
  } catch (const TQ::YError& error) {
    try {
      // The removal can raise as well; the inner handler keeps that from replacing the first
      // error, which is traced below.
      if (VamManager) VamManager->RemoveJobContext(uint64_t{0}, nullptr);
    } catch (const TQ::YError&) {
      // Traced where it was raised.
    }
    Trace(CRITICAL, "Failed to add file system filters " + error.GetSummary());
  }
  // Reached after a failed build too, so the timer does not try again; the next build comes with
  // the next context for a job with a task.
  m_filterTimer.SetWaitInterval(0);
}

YObjectBase::Context YFsContainerBase::CreateObjectContext(YJobContextBase* job) {
  auto context = std::make_shared<YFsContainerContext>(GetObjectPtr(job), job);
  // A context made for the build's own job, which has no task, skips this block and so cannot set
  // off another build.
  if (job && job->IsTaskPresent()) {
    BuildFsFilters();
    // Held over the whole merge, so that no other build resets the filter and no event changes the
    // owner map halfway.
    TQ::YMutex::YLock lock = m_filterLock.Lock();
    context->fileSystemExclusionFilter.MergeFrom(m_fileSystemFilter);
    for (const auto& owner : m_ownerFilters)
      context->fileSystemExclusionFilter.MergeFrom(*owner.second);
  }
  return context;
}

// The filter holds what to leave out, so "selected" by it means excluded here.
bool YFsContainerBase::IsFileExcludedFromAllSchedules(const Context& context,
                                                      const TQ::YString& path) {
  YFsContainerContext* fs = FsContext(context);
  return fs ? fs->fileSystemExclusionFilter.IsPathSelected(path)
            : YObject::IsFileExcludedFromAllSchedules(context, path);
}

// The exclusion filter is asked first and can only reject; a path it does not select still has to
// pass the base class. The filter sees the path from GetOriginalPath, while the base class gets
// the path as it was passed in.
bool YFsContainerBase::ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                                             const TQ::YString& path) {
  const TQ::YString original = GetOriginalPath(context, descriptor, path);
  YFsContainerContext* fs = FsContext(context);
  if (fs) {
    // The enumeration stays on the descriptor's volume (it does not enter
    // mount points), so its known volume spares a look-up per entry.
    const TQ::YVolume& volume = descriptor->GetVolume();
    const TQ::YPathFilter& filter = fs->fileSystemExclusionFilter;
    if (volume.IsInitialized() ? filter.IsPathSelected(volume, original)
                               : filter.IsPathSelected(original))
      return false;
  }
  return YObject::ShouldFileBeProcessed(context, descriptor, path);
}

// Works without a job and therefore tests the live filters, not those of a context. One match in
// any of them hides the path.
bool YFsContainerBase::IsPathVisible(const TQ::YString& path) {
  if (m_fileSystemFilter.IsPathSelected(path)) return false;
  // Needed for the map, which the two event handlers change under this lock.
  TQ::YMutex::YLock lock = m_filterLock.Lock();
  for (const auto& owner : m_ownerFilters)
    if (owner.second->IsPathSelected(path)) return false;
  return true;
}

void YFsContainerBase::LoadObjectXml(const Context& context) {
  YObject::LoadObjectXml(context);
  // An exclude whose path exists goes into both the path filter and the exclude list; a missing
  // one goes into neither.
  for (const Descriptor& exclude : context->GetObjectExcludes()) {
    if (!TQ::YFileUtil::DoesFileExist(exclude->GetPath())) {
      Trace(VAM_EXCLUDE, "Skipping exclude " + ExcludeText(*exclude));
      continue;
    }
    Trace(VAM_EXCLUDE, "Processing exclude " + ExcludeText(*exclude));
    context->m_pathFilter.Add(exclude, true, TQ::YNullable<bool>());
    context->m_filesToExclude.push_back(exclude);
  }
  context->LoadUnionOfAllSchedulesSelections();
}

// Waits for the command without a time limit, so a script that hangs holds up the backup. The exit
// code is only traced: a non-zero code does not stop the job.
void YFsContainerBase::RunScript(const Context& context, const char* key, const char* name) {
  if (!context->m_jobContext || !context->m_jobContext->IsTaskPresent()) return;
  const TQ::YString command = TQ::YProfile().GetString("configuration", key, "");
  if (command.empty()) return;
  Trace(CRITICAL, TQ::YString("About to run ") + name + " script: " + command);
  uint32_t exitCode = 0;
  // The start's own failure is traced by the support library.
  SvcExecuteShellCommandExEx(0, command.c_str(), kWaitWithoutLimit, kDefaultWindow, &exitCode,
                             nullptr, nullptr, 0, nullptr);
  Trace(CRITICAL, TQ::YString(name) + " script completed with return code " +
                      TQ::YUtil::NumberToString(exitCode));
}

// YFsContainer calls this at the end of its own step, so the file lists are already set when the
// script starts.
void YFsContainerBase::BackupInitialize(const Context& context) {
  RunScript(context, "preExecuteScript", "pre-execute");
  YObject::BackupInitialize(context);
}

void YFsContainerBase::BackupEnd(const Context& context) {
  RunScript(context, "postExecuteScript", "post-execute");
  YObject::BackupEnd(context);
}

// Expects the path text in the first value and the owner in the second. Paths of one owner gather
// in one filter: two requests from owner 7 give one map entry with two rules, and a single release
// drops both.
void YFsContainerBase::OnAddFileSystemExclude(const _tagVariant* values) {
  const char* text = static_cast<const char*>(values[0].value.ptr);
  const uint64_t owner = VariantQword(values[1]);
  TQ::YMutex::YLock lock = m_filterLock.Lock();
  // Indexing inserts an empty pointer for a new owner, which the next line replaces with a filter.
  std::shared_ptr<TQ::YPathFilter>& filter = m_ownerFilters[owner];
  if (!filter) filter = std::make_shared<TQ::YPathFilter>();
  filter->Add(TQ::YString(text ? text : ""), false);
}

void YFsContainerBase::OnRemoveAllFiltersByOwner(const _tagVariant* values) {
  const uint64_t owner = VariantQword(values[0]);
  TQ::YMutex::YLock lock = m_filterLock.Lock();
  // An unknown owner is ignored. Contexts made earlier keep the rules that were merged into them.
  m_ownerFilters.erase(owner);
}
