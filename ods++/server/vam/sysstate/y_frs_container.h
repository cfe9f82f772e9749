// The FRS writer of a domain controller: one child, for the replica set of
// logical path "SYSVOL" (with case). The container itself binds no
// component.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YFrsContainer : public YVssContainer {
 public:
  YFrsContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YFrsContainer() override;

  bool IsBoundComponent(const std::shared_ptr<YComponent>& component) override;
  bool HandlesComponent(const std::shared_ptr<YComponent>& component) override;
};
