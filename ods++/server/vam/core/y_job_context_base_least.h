// A job as far as the object model needs it: its init level, its catalog
// view and the lookup among its selected objects.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

class YObject;
namespace DTB {
class YEntView;
}

class YJobContextBase {
 public:
  enum INIT_LEVEL : uint32_t { INIT_LEVEL_BACKUP = 0, INIT_LEVEL_RESTORE = 1 };

  explicit YJobContextBase(INIT_LEVEL level, DTB::YEntView* view = nullptr)
      : m_initLevel(level), m_view(view) {}
  virtual ~YJobContextBase() {}

  INIT_LEVEL GetInitLevel() const { return m_initLevel; }
  DTB::YEntView* GetJobView() const { return m_view; }
  // No object is selected yet: TQ::YError 12016.
  virtual std::shared_ptr<YObject> FindSelectedObject(const std::shared_ptr<YObject>& object) {
    TQ::YRaise(VAM_EXC, 12016, 0, __LINE__, __FILE__, "YJobContextBase::FindSelectedObject");
  }

 private:
  INIT_LEVEL m_initLevel;
  DTB::YEntView* m_view;
};
