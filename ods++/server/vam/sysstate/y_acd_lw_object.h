// One lightweight directory (AD LDS) instance, bound to its writer
// instance. Its components go into backups only: a restore adds none.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YAcdLwObject : public YVssObject {
 public:
  YAcdLwObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YAcdLwObject() override;

  // In a backup job the writer's TQ::YError (VAM_EXC, 64) when the
  // instance has gone.
  void AddComponent(const Context& context, const std::shared_ptr<YComponent>& component) override;
};
