// The snapshot writer object as far as the object model needs it: a file
// object whose writer containers never make the records that no object is
// made for, served by its job's snapshot manager.
#pragma once

#include "ods++/server/vam/object/win/y_object.h"

class YVssManager;

class YVssObject : public YObject {
 public:
  YVssObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  ~YVssObject() override {}

  void InstantiateObjects() override { InstantiateChildren(OBJINFO_NEVER_INSTANTIATE); }
  // The job's manager; TQ::YError (CRITICAL, 36) when the context's job is
  // not a Windows job.
  virtual YVssManager& VssMgr(const Context& context);
};
