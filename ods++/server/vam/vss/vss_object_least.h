// The snapshot writer object as far as the object model needs it: a file
// object whose writer containers never make the records that no object is
// made for.
#pragma once

#include "ods++/server/vam/object/win/y_object_least.h"

class YVssObject : public YObject {
 public:
  YVssObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  ~YVssObject() override {}

  void InstantiateObjects() override { InstantiateChildren(OBJINFO_NEVER_INSTANTIATE); }
};
