// The disaster-recovery object: carries the machine's server-info model in
// its object XML, so that a bare-metal recovery can rebuild the disks.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object.h"

class YDrObject : public YObject {
 public:
  YDrObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  ~YDrObject() override {}

  Context CreateObjectContext(YJobContextBase* job) override;
  // Collects the model and the driver files, then the generic step.
  void BackupInitialize(const Context& context) override;
  // The generic object XML, then the serverInfo element as the root's last
  // child.
  void PopulateObjectXml(const Context& context) override;
};
