// The DFS Replication writer of a domain controller: one child, for the
// replicated folder captioned "SYSVOL Share" (with case). The container
// itself binds no component.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YDfsContainer : public YVssContainer {
 public:
  YDfsContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YDfsContainer() override;

  bool IsBoundComponent(const std::shared_ptr<YComponent>& component) override;
  bool HandlesComponent(const std::shared_ptr<YComponent>& component) override;
  // The component's full path when its logical path is set, else its
  // name, with "%", "/" and "\" escaped: a scan name is one path element.
  TQ::YString GetChildObjectName(const std::shared_ptr<YComponent>& component) override;
};
