// The base of the file-system container: the exclusion filter of paths
// that file-system backups leave alone (those of the agent's other objects,
// built from a task-less job, and those other agents declare their own
// through support events 0x70007 and 0x70008), the visibility test of the
// directory scans, the object's own excludes, and the pre- and
// post-execute scripts of the configuration around the backup.
//
// The filter is built once by the timer 10 s after construction and again
// for every object context of a job with a task.
//
// Locking: the filter lock guards the owner filters and serialises filter
// builds; it is taken before the manager's lock (a build stores a job
// context, the timer refreshes the tree). TQ::YPathFilter guards its own
// rules, so the file-system filter is read without the filter lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "ods++/server/vam/object/win/y_object.h"
#include "sup++/filter/y_path_filter.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_timer.h"

class YFsContainerBase : public YObject {
 public:
  enum : uint32_t {
    FILTER_TIMER_INTERVAL = 10000,  // ms
    ADD_EXCLUDE_EVENT = 0x70007,
    REMOVE_OWNER_EVENT = 0x70008,
  };

  // Starts the filter timer.
  YFsContainerBase(const std::shared_ptr<YObject>& parent,
                   const std::shared_ptr<YObjectInfo>& info);
  ~YFsContainerBase() override;

  // Stops the filter timer, then the base step.
  void Deinitialize() override;
  // Shown although it has no children.
  bool IsVisible() override;
  bool IsFileExcludedFromAllSchedules(const Context& context, const TQ::YString& path) override;
  bool ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                             const TQ::YString& path) override;
  // A YFsContainerContext; with a task, the filters are rebuilt and taken
  // into it.
  Context CreateObjectContext(YJobContextBase* job) override;
  // The base step, the object's excludes that exist, the union of every
  // schedule's selections.
  void LoadObjectXml(const Context& context) override;
  // The post-execute script, then the base step.
  void BackupEnd(const Context& context) override;
  // The pre-execute script, then the base step.
  void BackupInitialize(const Context& context) override;

  // False for a path no file-system backup may take.
  bool IsPathVisible(const TQ::YString& path);
  // Rebuilds the file-system filter from a task-less job; a TQ::YError is
  // traced and leaves the rules added so far. Disables the timer.
  void BuildFsFilters();
  void OnFilterTimer();
  void OnAddFileSystemExclude(const _tagVariant* values);
  void OnRemoveAllFiltersByOwner(const _tagVariant* values);
  // The file-system points of the job's view on this host: (selections,
  // de-selections); both empty without a task.
  std::pair<Descriptors, Descriptors> GetFileSystemSelections(const Context& context);

  // For tests: the timer's interval (0 once a build ran) and the filters.
  uint32_t GetFilterTimerInterval() { return m_filterTimer.GetWaitInterval(); }
  const TQ::YPathFilter& GetFileSystemFilter() const { return m_fileSystemFilter; }

 private:
  // The configured command line of key, run and waited for; only in a job
  // with a task.
  void RunScript(const Context& context, const char* key, const char* name);

  TQ::YMutex m_filterLock;
  TQ::YTimer m_filterTimer;
  TQ::YPathFilter m_fileSystemFilter;
  std::map<uint64_t, std::shared_ptr<TQ::YPathFilter>> m_ownerFilters;
  TQ::YEvent m_excludeSubscriber;
  TQ::YEvent m_ownerReleaseSubscriber;
};
