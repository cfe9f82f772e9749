// The event-log writer's object: its writer's exclude files are backed up
// with it.
#pragma once

#include "ods++/server/vam/vss/vss_object.h"

class YVssEvtObject : public YVssObject {
 public:
  YVssEvtObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YVssObject(parent, info) {}
  ~YVssEvtObject() override {}

  void AddComponentExcludes(const Context&, const std::shared_ptr<YWriter>&) override {}
};
