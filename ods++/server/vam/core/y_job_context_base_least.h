// A job as far as the object model needs it: its init level, its catalog
// view, its cancel flag, the object contexts it keeps and the lookup among
// its selected objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_raise.h"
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
  explicit YJobContextBase(INIT_LEVEL level, DTB::YEntView* view = nullptr, uint32_t jobFlags = 0)
      : m_initLevel(level), m_view(view), m_jobFlags(jobFlags), m_cancelled(false) {}
  virtual ~YJobContextBase() {}

  INIT_LEVEL GetInitLevel() const { return m_initLevel; }
  DTB::YEntView* GetJobView() const { return m_view; }
  bool IsTaskPresent() const { return m_view != nullptr; }
  // The task's job flags (the first word of its backup options).
  uint32_t GetJobFlags() const { return m_jobFlags; }

  void Cancel() { m_cancelled = true; }
  bool IsCancelled() const { return m_cancelled; }
  // TQ::YError 66 (VAM_EXC) once cancelled.
  void CheckCancel() {
    if (m_cancelled)
      TQ::YRaise(VAM_EXC, 66, 0, __LINE__, __FILE__, "YJobContextBase::CheckCancel", VamDriver());
  }

  void StoreObjectContext(const std::shared_ptr<YObject>& object,
                          const std::shared_ptr<YObjectContext>& context) {
    m_objectContexts[object] = context;
  }
  // TQ::YError 64 (VAM_EXC) for an object without a context.
  std::shared_ptr<YObjectContext> GetObjectContext(const std::shared_ptr<YObject>& object) {
    auto found = m_objectContexts.find(object);
    if (found == m_objectContexts.end())
      TQ::YRaise(VAM_EXC, 64, 0, __LINE__, __FILE__, "YJobContextBase::GetObjectContext",
                 VamDriver());
    return found->second;
  }
  void RemoveObjectContext(const std::shared_ptr<YObject>& object) {
    m_objectContexts.erase(object);
  }

  // No object is selected yet: TQ::YError 12016.
  virtual std::shared_ptr<YObject> FindSelectedObject(const std::shared_ptr<YObject>& object) {
    TQ::YRaise(VAM_EXC, 12016, 0, __LINE__, __FILE__, "YJobContextBase::FindSelectedObject");
  }

 private:
  INIT_LEVEL m_initLevel;
  DTB::YEntView* m_view;
  uint32_t m_jobFlags;
  bool m_cancelled;
  std::map<std::shared_ptr<YObject>, std::shared_ptr<YObjectContext>> m_objectContexts;
};
