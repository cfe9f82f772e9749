// One backup or restore job: which objects of the tree take part (the
// selected list), one object context per selected object, the begin and end
// broadcasts to those objects, the cancel flag and the job's warnings.
// Trace lines name the context "Context <n>", numbered from 1 per process.
//
// The job lock (recursive) guards the selected list, the object contexts
// and the cancel flag. The list changes only while Initialize runs, before
// the context is shared, so the broadcasts and FindSelectedObject walk it
// without the lock. Failures throw TQ::YError.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "dtb++/client/y_ent_view.h"
#include "dtb/client/commands.h"
#include "ods++/server/vam/core/y_job_warning_queue.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_resource.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

class YObject;
class YObjectContext;
struct _tagODSTSK;
namespace DTB {
class YEntPath;
}
namespace TQ {
class YVolume;
}

class YJobContextBase : public TQ::YBase {
 public:
  enum INIT_LEVEL : uint32_t { INIT_LEVEL_BACKUP = 0, INIT_LEVEL_RESTORE = 1 };
  enum : uint32_t {
    TASK_HANDLE_TYPE = 0x70004,
    AUTHORITATIVE_RESTORE = 0x40000,  // option flags
    LEAVE_UNFINALIZED = 0x1000000,    // option flags
  };
  using ObjectList = std::list<std::shared_ptr<YObject>>;
  using Descriptors = std::list<std::shared_ptr<TQ::YFileDescriptor>>;

  // The task may be null: such a context selects every object.
  YJobContextBase(_tagODSTSK* task, INIT_LEVEL level);
  ~YJobContextBase() override;

  // Backup: the selected list, the object contexts, the initialise
  // broadcast. Restore: the restore tree and the restore begin broadcast.
  virtual void Initialize();
  // Once after Initialize: cancels and runs the level's end broadcast.
  virtual void Deinitialize();
  virtual bool IsVolumeSupported(const TQ::YVolume& volume) { return true; }
  virtual void RestoreBegin();
  virtual void RestoreEnd();
  virtual void BackupInitialize();
  virtual void BackupBegin();
  virtual void BackupEnd();
  virtual void BuildSelectedObjectList();
  // Nothing from level 500 on or while the level is off.
  virtual void LogDump(int level);
  virtual void InitializeVariables();
  virtual void InitializeForBackup();
  virtual void InitializeForListing();
  virtual void InitializeForRestore();
  virtual void SnapVolumes() {}

  static const char* GetInitLevelDescription(uint32_t level);
  bool IsModeBackup() const { return m_initLevel == INIT_LEVEL_BACKUP; }
  bool IsModeRestore() const { return m_initLevel == INIT_LEVEL_RESTORE; }
  INIT_LEVEL GetMode() const { return m_initLevel; }
  uint32_t GetContextNumber() const { return m_contextNumber; }

  bool IsTaskPresent() const { return m_task.GetResourceValue() != 0; }
  uint64_t GetTaskResource() const { return m_task.GetResourceValue(); }
  // The task's catalog view, not owned; only for a context with a task.
  DTB::YEntView GetJobView() const;
  bool ShouldFinalizeDatabase() const;
  bool ShouldAuthoritativeRestore() const;

  // The caller holds the job lock.
  void AddSelectedObject(const std::shared_ptr<YObject>& object);
  void RemoveSelectedObject(const std::shared_ptr<YObject>& object);
  // Selects the path's object and every object above it, outermost first;
  // for a path the tree lacks, the restore tree's match or a new object.
  std::shared_ptr<YObject> AddSelectedObjectPath(const DTB::YEntView& view,
                                                 const DTB::YEntPath& path);
  bool IsObjectSelected(const std::shared_ptr<YObject>& object);
  bool IsObjectSelected(uint32_t classId, uint32_t subClassId);
  // 12016 when no selected object matches.
  std::shared_ptr<YObject> FindSelectedObject(const _tagDTBCOMP& component);
  std::shared_ptr<YObject> FindSelectedObject(const std::shared_ptr<YObject>& parent,
                                              const TQ::YString& name);
  std::shared_ptr<YObject> FindSelectedObject(const YObject* object);
  ObjectList GetSelectedObjectList();
  uint32_t GetSelectedObjectCount();

  void CreateObjectContext();
  // 36 for an object that has a context; the first one stays.
  void StoreObjectContext(const std::shared_ptr<YObjectContext>& context);
  // 64 when the object has none.
  std::shared_ptr<YObjectContext> GetObjectContext(const std::shared_ptr<YObject>& object);
  void RemoveObjectContext(const std::shared_ptr<YObject>& object);
  void GetFileDescriptors(Descriptors& includes, Descriptors& excludes);

  void Cancel();
  bool IsCancelled() const { return __atomic_load_n(&m_cancelled, __ATOMIC_ACQUIRE); }
  // 66 once cancelled.
  void CheckCancel() const;

  YJobWarningQueue m_warningQueue;

 protected:
  // Writes "Context <n>: " and the text under the dynamic class name.
  void Trace(uint32_t level, const TQ::YString& text) const;
  // The same without the context's name.
  void TraceBare(uint32_t level, const TQ::YString& text) const;
  // The option flags word of the task's backup options.
  uint32_t OptionFlags() const;
  // The job flags word (the first) of the task's backup options.
  uint32_t JobFlags() const;

  INIT_LEVEL m_initLevel;
  TQ::YMutex m_jobLock;
  ObjectList m_selectedObjects;
  // Pinned on first use, unpinned at destruction.
  mutable TQ::YResourcePtr<_tagODSTSK> m_task;
  std::map<std::shared_ptr<YObject>, std::shared_ptr<YObjectContext>> m_objectContexts;
  bool m_cancelled;
  bool m_initialized;
  uint32_t m_contextNumber;

  static volatile uint32_t m_nextContextSequenceNumber;

 private:
  // One object of the level's end broadcast; errors are ignored.
  void EndObject(const std::shared_ptr<YObject>& object, bool backup);
};
