// The Windows file object as far as the object model needs it: the base
// behaviour and its four further operations, which do nothing yet.
#pragma once

#include "ods++/server/vam/object/y_object_base.h"

class YObject : public YObjectBase {
 public:
  YObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObjectBase(parent, info) {}
  YObject(const YObject& other) = default;
  ~YObject() override {}

  virtual void RemoveTemporaryPathsAtReboot(const Context& context) {}
  virtual void CommitPendingOperations(const Context& context) {}
  virtual void LogRestoreSuccessful(const Context& context) {}
  virtual void CheckRestoreSuccessful(const Context& context) {}
};
