// The disaster-recovery object's per-job context: the machine's server-info
// model and the manager that fills and writes it. Constructing one is the
// first use of the disaster recovery manager library.
#pragma once

#include <memory>

#include "dr/drm/y_server_info_context.h"
#include "dr/drm/y_server_info_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"

class YDrObjectContext : public YObjectContext {
 public:
  YDrObjectContext(const std::shared_ptr<YObject>& object, YJobContextBase* jobContext)
      : YObjectContext(object, jobContext) {}
  ~YDrObjectContext() override {}

  TQ::DR::YServerInfoContext m_serverInfo;
  TQ::DR::YServerInfoManager m_serverInfoManager;
  // Set by a restore open; the close's own steps run once, and only then.
  bool m_restoreOpened = false;
};
