// The object context of the snapshot writer objects as far as the backup
// data road needs it: a Windows object context with a snapshot manager of
// its own, whose mode is the one it was initialised with.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"

class YVssObjectContext : public YObjectContext {
 public:
  YVssObjectContext(const std::shared_ptr<YObject>& object, YJobContextBase* jobContext)
      : YObjectContext(object, jobContext) {}
  ~YVssObjectContext() override {}

  YVssManager& VssMgr() { return m_vssManager; }

  YVssManager m_vssManager;
};
