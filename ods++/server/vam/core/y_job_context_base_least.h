// A job as far as the object model and the Windows job need it: its init
// level, its catalog view and job flags, its cancel flag, its selected
// objects with their object contexts, and the broadcasts of a backup.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_raise.h"
#include "sup++/thread/y_mutex.h"
#include "sup/trace/trace.h"

class YObject;
class YObjectContext;
namespace DTB {
class YEntView;
}

class YJobContextBase {
 public:
  enum INIT_LEVEL : uint32_t { INIT_LEVEL_BACKUP = 0, INIT_LEVEL_RESTORE = 1 };

  // A view stands for the task: a context without one has no task.
  explicit YJobContextBase(INIT_LEVEL level, DTB::YEntView* view = nullptr, uint32_t jobFlags = 0);
  virtual ~YJobContextBase() {}

  INIT_LEVEL GetInitLevel() const { return m_initLevel; }
  DTB::YEntView* GetJobView() const { return m_view; }
  bool IsTaskPresent() const { return m_view != nullptr; }
  // The task's job flags (the first word of its backup options).
  uint32_t GetJobFlags() const { return m_jobFlags; }
  uint32_t GetContextNumber() const { return m_contextNumber; }
  TQ::YMutex& GetJobLock() { return m_jobLock; }

  // Sets initialised; a backup runs InitializeForBackup.
  virtual void Initialize();
  // Once after Initialize: a backup ends through BackupEnd.
  virtual void Deinitialize();
  // Each selected object's step with its context, in list order.
  virtual void BackupInitialize();
  virtual void BackupBegin();
  // Each selected object's BackupEnd, then the removal of every context.
  virtual void BackupEnd();
  // The list stays as AddSelectedObject made it.
  virtual void BuildSelectedObjectList() {}
  virtual void LogDump(int level);
  virtual void InitializeForBackup();
  virtual void SnapVolumes() {}

  void AddSelectedObject(const std::shared_ptr<YObject>& object);
  std::list<std::shared_ptr<YObject>> GetSelectedObjectList();
  // Each selected object makes and stores its context for this job.
  void CreateObjectContext();

  void Cancel() { m_cancelled = true; }
  bool IsCancelled() const { return m_cancelled; }
  // TQ::YError 66 (VAM_EXC) once cancelled.
  void CheckCancel();

  void StoreObjectContext(const std::shared_ptr<YObject>& object,
                          const std::shared_ptr<YObjectContext>& context);
  // TQ::YError 64 (VAM_EXC) for an object without a context.
  std::shared_ptr<YObjectContext> GetObjectContext(const std::shared_ptr<YObject>& object);
  // Deinitializes the object's context and forgets it; its error 64 when
  // there is none.
  void RemoveObjectContext(const std::shared_ptr<YObject>& object);

  // No object is selected yet: TQ::YError 12016.
  virtual std::shared_ptr<YObject> FindSelectedObject(const std::shared_ptr<YObject>& object) {
    TQ::YRaise(VAM_EXC, 12016, 0, __LINE__, __FILE__, "YJobContextBase::FindSelectedObject");
  }

 private:
  INIT_LEVEL m_initLevel;
  TQ::YMutex m_jobLock;
  std::list<std::shared_ptr<YObject>> m_selectedObjects;
  DTB::YEntView* m_view;
  uint32_t m_jobFlags;
  std::map<std::shared_ptr<YObject>, std::shared_ptr<YObjectContext>> m_objectContexts;
  bool m_cancelled;
  bool m_initialized;
  uint32_t m_contextNumber;
};
