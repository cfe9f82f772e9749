// The COM+ registration database of the system state: the generic object
// of its writer.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YComObject : public YVssObject {
 public:
  YComObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YComObject() override;
};
