// A backup or restore job as the catalog knows it: a job object with its
// options property, the selected and de-selected catalog paths, and one
// object data stream task per host that the selections touch. The
// selections stay in the lists until InitializeHostTasks or StartHostTasks
// writes them into the open job view and allocates the host tasks.
//
// The tasks are kept by host, ordered by the host id's object number. The
// job's view (type 7) carries the job object, its properties, the path
// lookups and the tasks' connection; the open job view carries the
// selections and the wildcard filters.
//
// Failures throw TQ::YError: creation and the options at level 24,
// selection writing and missing tasks at level 400 (64 for a host without
// a task, with "Ods task not found" from GetOdsTask). A failure in the
// middle of the selections leaves the earlier ones written. The job is
// driven by one thread; the lock guards the selection lists where the
// selections are added.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "dtb++/client/y_ent_object.h"
#include "dtb++/client/y_ent_open_object.h"
#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_util_records.h"
#include "dtb++/client/y_ent_view.h"
#include "ods++/client/y_ent_ods_task.h"
#include "sup++/net/y_connection.h"
#include "sup++/thread/y_mutex.h"

namespace DTB {

class YEntJob : public TQ::YBase {
 public:
  enum : uint32_t {
    VIEW_TYPE = 7,
    TEMPORARY_FLAG = 0x100,
    JOBS_FIXED_ID = 0xFFFF0006,
    DISABLE_FILE_SYSTEM_SNAPSHOTS = 0x400,
    DISABLE_NATIVE_DATA_STREAMS = 0x1000,
  };

  YEntJob(const YEntContext& context, uint32_t jobClass, bool findFlag);
  YEntJob(const YEntJob&) = delete;
  YEntJob& operator=(const YEntJob&) = delete;
  ~YEntJob() override;

  virtual void Create(const TQ::YString& parentPath, const TQ::YString& name);
  virtual void CreateTemporary();
  virtual void DisableAutoSelection();
  virtual void DisableNativeDataStreams();
  virtual void DisableFileSystemSnapshots();
  virtual TQ::YString GetExcludeWildcardFilter();
  virtual TQ::YString GetIncludeWildcardFilter();
  virtual void SetExcludeWildcardFilter(const TQ::YString& filter);
  virtual void SetIncludeWildcardFilter(const TQ::YString& filter);
  virtual void SelectObject(const TQ::YString& path);
  virtual void SelectObject(const YObjId& objectId);
  virtual void SelectObject(const YEntObject& object);
  virtual void DeSelectObject(const TQ::YString& path);
  virtual void InitializeHostTasks();
  virtual void StartHostTasks();
  virtual void StopHostTasks();
  virtual void ApplySelections();
  virtual YObjId GetJobObjectId();
  virtual YEntView GetDtbView();
  virtual YEntView GetOpenJobView();
  virtual YEntPath GetNormalizedPath(const YEntPath& path) const;
  virtual TQ::YConnection GetConnection(const YEntPath& path);
  virtual const ODS::YEntOdsTask* GetOdsTask(const YEntPath& path) const;
  virtual YObjId GetHostObjectId(const YEntPath& path);
  virtual bool HasPathBeenSelected(const TQ::YString& path);
  virtual bool HasPathBeenDeSelected(const TQ::YString& path);
  virtual void RemoveOdsAdvancedOption(uint32_t value);
  virtual void AddOdsAdvancedOption(uint32_t value);

 protected:
  virtual void Open();
  virtual void Close();
  virtual void SetJobSelections();
  virtual void SetJobDeSelections();
  virtual void AllocateOdsTasks();
  virtual void ReleaseOdsTasks();
  virtual ODS::YEntOdsTask* AllocateOdsTask(const TQ::YConnection& connection,
                                            const YObjId& hostId) const = 0;
  virtual void SnapVolumes();

  bool IsHostPresent(const YObjId& hostId) const;
  void ConnectToHost(const YObjId& hostId);
  ODS::YEntOdsTask* GetHostTask(const YEntPath& path) const;
  ODS::YEntOdsTask* GetHostTask(const YObjId& hostId) const;
  ODS::YEntOdsTask* GetHostTask(uint64_t handle) const;

  _tagDTBPRP_BVR_OPTIONS ReadOptions();
  void WriteOptions(const _tagDTBPRP_BVR_OPTIONS& options);
  // The class name that prefixes the job's trace lines.
  TQ::YString TracePrefix() const;

  TQ::YMutex m_lock;
  YEntView m_view;
  YEntOpenObject m_openObject;
  YObjId m_jobObjectId;
  uint32_t m_jobClass;
  bool m_findFlag;
  std::list<YEntPath> m_deSelections;
  std::list<YEntPath> m_selections;

 private:
  // Hosts compare by their object number alone.
  struct ByObjectNumber {
    bool operator()(const YObjId& a, const YObjId& b) const { return a->word[3] < b->word[3]; }
  };

  std::map<YObjId, std::unique_ptr<ODS::YEntOdsTask>, ByObjectNumber> m_hostTasks;
  bool m_hostTasksInitialized;
};

}  // namespace DTB
