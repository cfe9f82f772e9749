// The object context of every snapshot writer object: a Windows object
// context with a snapshot manager of its own, which serves the VSS
// containers in restore jobs and the objects that take a snapshot of
// their own.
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
