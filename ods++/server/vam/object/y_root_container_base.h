// The base of the object tree's root: a file object whose own pointer is
// the manager's root container.
#pragma once

#include "ods++/server/vam/object/win/y_object.h"

class YRootContainerBase : public YObject {
 public:
  YRootContainerBase(const std::shared_ptr<YObject>& parent,
                     const std::shared_ptr<YObjectInfo>& info);
  ~YRootContainerBase() override;

  std::shared_ptr<YObject> GetObjectPtr(YJobContextBase* job) override;
};
