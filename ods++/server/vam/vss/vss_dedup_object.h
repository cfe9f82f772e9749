// The data-deduplication writer's object: never presented by a scan.
#pragma once

#include "ods++/server/vam/vss/vss_object.h"

class YDedupObject : public YVssObject {
 public:
  YDedupObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YVssObject(parent, info) {}
  ~YDedupObject() override {}

  // Always TQ::YError (VAM_EXC, 105).
  void PopulateObject(_tagDTBOBJECT& record) override;
};
