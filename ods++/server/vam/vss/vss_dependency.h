// One dependency of a writer's component: the component it depends on,
// named by its writer's class id, logical path and name.
#pragma once

#include "platform/vss_requester.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_win_guid.h"

class YComponent;

class YDependency : public TQ::YBase {
 public:
  YDependency() : TQ::YBase("YDependency", true) {}
  ~YDependency() override {}

  // Reads the writer id, logical path and component name, in that order.
  // The owner is not used. Throws TQ::YError (CRITICAL, the HRESULT, COM).
  void Initialize(const YComponent& owner, platform::IVssWMDependency* dependency);

  TQ::YWinUtil::YWinGuid m_writerId;
  TQ::YString m_logicalPath;
  TQ::YString m_componentName;
};
